#!/usr/bin/env bash
# The hardening suites, run by scripts/test.sh after the release build:
#  1. the whole test suite and the fuzz corpus replays built with
#     AddressSanitizer and UndefinedBehaviorSanitizer, every check on
#     (float-cast-overflow and float-divide-by-zero too), no recovery;
#  2. ThreadSanitizer over the threaded parts: the core's many-thread and
#     parallel-decode tests, the CLI batch on four threads over a mixed list
#     and the folder comparison on four threads (each also with every
#     rendering-noise option), and the Python binding's many-thread and
#     folder tests (Debian's interpreter with the sanitizer's runtime
#     preloaded; the compiled module is instrumented);
#  3. the release test binaries (the core tests in three shards, the PNG
#     decode tests, the engine's C API test) and corpus replays under
#     Valgrind memcheck, one job per core at once, any error or leak failing
#     the run.
# The Python binding, the install test, the Node package and the Pillow check
# of the PNG writer (which loads the module through ctypes) are left out of
# the address sanitizer build: an uninstrumented interpreter cannot load a
# module built with it (and the Node addon is built by node-gyp without them).
# So are the report pages in the browser, which test the pages' scripts: the
# reports and pages they open are written by the hosts' other tests too.
# What makes the stb code defined under every check is beside the library's
# compile options (CMakeLists.txt: -fwrapv) and its includes (src/codec.cpp);
# the one check left out, for Clang only, is in cmake/ubsan-ignorelist.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "hardening: sanitizer build (asan preset)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs" >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 RANVIQUE_SIMILAR_TEST_HASHES=5000 \
  ctest --preset asan --output-on-failure | tail -n 3

echo "hardening: thread sanitizer (tsan preset), after ${SECONDS} s"
cmake --preset tsan >/dev/null
tsan_targets=(ranvique_core_tests ranvique_similar_tests ranvique_cli)
cmake --build --preset tsan -j "$jobs" --target "${tsan_targets[@]}" >/dev/null
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
build/tsan/tests/ranvique_core_tests --gtest_brief=1 --gtest_filter='Core.ManyThreads*:Core.ParallelDecode*'
# The look-alike search on its own threads, over fewer hashes than in release.
RANVIQUE_SIMILAR_TEST_HASHES=4000 build/tsan/tests/ranvique_similar_tests --gtest_brief=1
tsan_dir=$(mktemp -d)
trap 'rm -rf "$tsan_dir"' EXIT
seeds=fuzz/corpus/similarity
# A mixed list: same files, other formats and sizes (resampled), a diff
# output each, a mask, a damaged file, a missing file and a malformed line.
head -c 60 "$seeds/seed-png-rgba" >"$tsan_dir/damaged.png"
{
  for f in png-rgba bmp-24bit jpeg-q95 gif-one-frame ppm-8bit psd-rgb8 tga-rle hdr-rle; do
    printf '%s\t%s\t%s\n' "$seeds/seed-$f" "$seeds/seed-png-rgba" "$tsan_dir/diff-$f.png"
    printf '%s\t%s\t\t%s\n' "$seeds/seed-$f" "$seeds/seed-$f" "$seeds/seed-$f"
  done
  printf '%s\t%s\n' "$tsan_dir/damaged.png" "$seeds/seed-png-rgba"
  printf '%s\t%s\n' "$seeds/seed-png-rgba" "$tsan_dir/missing.png"
  printf 'one field only\n'
} >"$tsan_dir/list"
status=0
build/tsan/cli/ranvique batch --jobs 4 "$tsan_dir/list" >"$tsan_dir/out" 2>"$tsan_dir/err" || status=$?
# 2: some lines failed (the damaged, missing and malformed ones); a race aborts otherwise.
if [ "$status" -ne 2 ] || [ "$(wc -l <"$tsan_dir/out")" -ne 19 ] || [ -s "$tsan_dir/err" ]; then
  echo "tsan: batch exited $status"; cat "$tsan_dir/err"; exit 1
fi
echo "  tsan: batch --jobs 4 over 19 lines"
# The same with every noise option: the threshold, anti-aliasing, shifts,
# padding and regions (with a region gate), difference images drawn from them.
status=0
build/tsan/cli/ranvique batch --jobs 4 --threshold 0.1 --antialiasing --shift 2 --regions --size-policy pad \
  --max-region-pixels 50 "$tsan_dir/list" >"$tsan_dir/out" 2>"$tsan_dir/err" || status=$?
if [ "$status" -ne 2 ] || [ "$(wc -l <"$tsan_dir/out")" -ne 19 ] || [ -s "$tsan_dir/err" ] ||
   ! grep -q '"antialiased_pixels"' "$tsan_dir/out"; then
  echo "tsan: batch with the noise options exited $status"; cat "$tsan_dir/err"; exit 1
fi
echo "  tsan: batch --jobs 4 with the noise options"
# The folder comparison: passed, changed (resampled), new, deleted and damaged
# paths in nested folders, with a report.
mkdir -p "$tsan_dir/base/sub" "$tsan_dir/act/sub"
for f in png-rgba bmp-24bit jpeg-q95 gif-one-frame ppm-8bit psd-rgb8 tga-rle hdr-rle; do
  cp "$seeds/seed-$f" "$tsan_dir/base/$f.img.png"
  cp "$seeds/seed-$f" "$tsan_dir/act/$f.img.png"
  cp "$seeds/seed-$f" "$tsan_dir/base/sub/$f.png"
  cp "$seeds/seed-png-rgba" "$tsan_dir/act/sub/$f.png"
done
cp "$seeds/seed-png-rgba" "$tsan_dir/act/new.png"
cp "$seeds/seed-png-rgba" "$tsan_dir/base/deleted.png"
cp "$tsan_dir/damaged.png" "$tsan_dir/act/png-rgba.img.png"
status=0
build/tsan/cli/ranvique dirs "$tsan_dir/base" "$tsan_dir/act" --jobs 4 --report "$tsan_dir/report" \
  >"$tsan_dir/out" 2>"$tsan_dir/err" || status=$?
if [ "$status" -ne 2 ] || [ "$(grep -o '"path"' "$tsan_dir/report/report.json" | wc -l)" -ne 18 ]; then
  echo "tsan: dirs exited $status"; cat "$tsan_dir/out" "$tsan_dir/err"; exit 1
fi
echo "  tsan: dirs --jobs 4 over 18 paths, with a report"
status=0
build/tsan/cli/ranvique dirs "$tsan_dir/base" "$tsan_dir/act" --jobs 4 --threshold 0.05 --antialiasing --shift 1 \
  --regions --report "$tsan_dir/report-noise" >"$tsan_dir/out" 2>"$tsan_dir/err" || status=$?
if [ "$status" -ne 2 ] || ! grep -q '"region_count"' "$tsan_dir/report-noise/report.json"; then
  echo "tsan: dirs with the noise options exited $status"; cat "$tsan_dir/out" "$tsan_dir/err"; exit 1
fi
echo "  tsan: dirs --jobs 4 with the noise options"
# The Python module from many threads: the thread sanitizer's runtime can be
# preloaded into Debian's own interpreter, which then loads the instrumented
# module; -s keeps the report on the terminal when a race stops the process.
# The module is a target only where pybind11 was found; a failing build of it fails the step.
if cmake --build --preset tsan --target help | grep '\branvique_python\b' >/dev/null; then
  cmake --build --preset tsan -j "$jobs" --target ranvique_python >/dev/null
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/tsan/CMakeCache.txt)
  (cd python/tests &&
   LD_PRELOAD=$("$cxx" -print-file-name=libtsan.so) PYTHONPATH="$PWD/../../build/tsan/python:." \
   RANVIQUE_LIBRARY="$PWD/../../build/release/libquillmar-ranvique.so" \
   /usr/bin/python3 -m pytest -s -q -p no:cacheprovider test_threads.py test_dirs.py | tail -n 1)
  echo "  tsan: Python module, 8 threads over 200 pairs and the folder comparison"
else
  echo "  tsan: Python module not built (pybind11 missing)"
fi
unset TSAN_OPTIONS

echo "hardening: valgrind memcheck of the release build, after ${SECONDS} s"
vg=(valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect
    --errors-for-leak-kinds=definite,indirect --track-fds=no)
# Every memcheck run is a job of its own with its own log (printed when it
# fails), one per core at once, the longest first: the core tests in three
# shards, the other test binaries, and the corpus replays. Memcheck replays
# every seed and regression file and every third other corpus file (by
# name), and of the four corpus slices of the core tests (compared from
# memory, most of their time) and of the PNG decode tests the first; the
# sanitizer suite above takes the whole corpora. RANVIQUE_MEMCHECK_EVERY=1
# takes every file and every slice here too.
every=${RANVIQUE_MEMCHECK_EVERY:-3}
slice=Memory/MemorySlices.BytesInMemoryGiveTheFilesAnswersAndMessages
core_filter="-$slice/1:$slice/2:$slice/3"
png_slice=Slices/PngDecodeCorpus.WholeAndCut
png_filter="-$png_slice/1:$png_slice/2:$png_slice/3"
if [ "$every" = 1 ]; then core_filter='*' png_filter='*'; fi
mc_dir=$(mktemp -d)
trap 'rm -rf "$tsan_dir" "$mc_dir"' EXIT
running=0
failed=0
# memcheck NAME COMMAND...: one job, its log named after it.
memcheck() {
  local name=$1
  local log="$mc_dir/${name//[^A-Za-z0-9._-]/_}.log"
  shift
  local began=$SECONDS
  if "$@" >"$log" 2>&1; then
    echo "  memcheck: $name ($((SECONDS - began)) s)"
  else
    echo "  memcheck: $name failed"
    cat "$log"
    return 1
  fi
}
replay_files() {
  local i=0 f
  for f in "fuzz/corpus/$1"/*; do
    case "${f##*/}" in
      seed-*) printf '%s\n' "$f" ;;
      *) if [ $((i % every)) -eq 0 ]; then printf '%s\n' "$f"; fi; i=$((i + 1)) ;;
    esac
  done
}
start() {
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  memcheck "$@" &
  running=$((running + 1))
}
# One test pins the state of a freshly loaded module, so it runs in a process of its own.
fresh=State.LastErrorIsEmptyAndStableRightAfterLoading
for shard in 0 1 2; do
  start "core tests $((shard + 1))/3" env GTEST_TOTAL_SHARDS=3 GTEST_SHARD_INDEX=$shard \
    "${vg[@]}" build/release/tests/ranvique_core_tests --gtest_brief=1 --gtest_filter="$core_filter"
done
start "exports tests" "${vg[@]}" build/release/tests/ranvique_tests --gtest_brief=1 --gtest_filter="-$fresh"
# The fast PNG path against stb: every valid PNG of the table cases and the
# writers, and the first of the four corpus slices (the other three, a minute
# under memcheck, run whole under the sanitizers above).
start "PNG decode tests" "${vg[@]}" build/release/tests/ranvique_png_decode_tests --gtest_brief=1 \
  --gtest_filter="$png_filter"
for t in similarity diff core pair perceptual report batch_list engine; do
  mapfile -t files < <(replay_files "$t")
  start "replay $t" "${vg[@]}" "build/release/fuzz/ranvique_replay_$t" "${files[@]}" "fuzz/regressions/$t"
done
start "exports test $fresh" "${vg[@]}" build/release/tests/ranvique_tests --gtest_brief=1 --gtest_filter="$fresh"
start "hash tests" "${vg[@]}" build/release/tests/ranvique_hash_tests --gtest_brief=1
# The engine's C API test in its own folder (its fixtures are relative paths).
start "engine C API test" bash -c 'cd build/release/engine-test && exec "$@"' engine "${vg[@]}" ../ranvique_engine_test
start "similar tests" env RANVIQUE_SIMILAR_TEST_HASHES=2000 "${vg[@]}" build/release/tests/ranvique_similar_tests --gtest_brief=1
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ "$failed" -eq 0 ] || exit 1
echo "hardening: sanitizer and memcheck suites passed in ${SECONDS} s"
