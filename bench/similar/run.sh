#!/usr/bin/env bash
# Benchmarks of the look-alike search:
#   bash bench/similar/run.sh [search|hashing]   (both when none is named)
#  1. search (bench/results/similar-search.md): one million synthetic hashes, 1% of them near-copies, searched within 4
#     and within 8 bits by one process (on 1 thread and on all): wall time and
#     peak memory (/usr/bin/time -v), against the rate of comparing every pair
#     measured on 40,000 of them and extrapolated to all 5 * 10^11;
#  2. hashing (bench/results/similar-hashing.md): real 1280x800 PNGs (bench/similar/make_pngs.py):
#     `ranvique similar FILES` against `ranvique hash FILES`, and the search
#     of `ranvique hash`'s output (`ranvique similar --hashes`).
# RANVIQUE_SIMILAR_HASHES (default 1000000) and RANVIQUE_SIMILAR_PNGS (default
# 10000) set the sizes. The PNGs stay in build/bench-data/similar-pngs.
set -euo pipefail
cd "$(dirname "$0")/../.."
RANVIQUE_EXTRA_PACKAGES="libbenchmark-dev libpng-dev python3-numpy ${RANVIQUE_EXTRA_PACKAGES:-}" bash scripts/deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j 2 --target ranvique_bench_similar ranvique_cli >/dev/null
bench=build/bench/bench/ranvique_bench_similar
cli=build/bench/cli/ranvique
n=${RANVIQUE_SIMILAR_HASHES:-1000000}
pngs=${RANVIQUE_SIMILAR_PNGS:-10000}
what=${1:-all}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# peak KiB and wall time of a command, from GNU time (whatever its exit status)
measure() {
  /usr/bin/time -v "$@" >"$tmp/out" 2>"$tmp/time" || true
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$tmp/time")
}

machine="Machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load average $(cut -d' ' -f1-3 /proc/loadavg) at the start."

if [ "$what" = all ] || [ "$what" = search ]; then
out=bench/results/similar-search.md
{
  echo "# Look-alike search"
  echo
  echo "$machine"
  echo
  echo "## $n synthetic hashes (1% near-copies), one process"
  echo
  echo "Brute force: every pair of the first 40,000 hashes on one thread with the hardware popcount, its rate extrapolated to all pairs. Peak RSS is the whole process's, the 8 MiB of input hashes included."
  echo
  echo "| hashes | D | method | pairs | search s | brute force pairs/s | brute force s (extrapolated) | speed-up | threads | peak RSS MiB | process wall |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
} >"$out"
for d in 4 8; do
  for threads in 1 0; do
    echo "bench: $n hashes, D=$d, threads=${threads/#0/all}"
    measure "$bench" "$n" "$d" "$threads"
    row=$(cat "$tmp/out")
    echo "${row} ${threads/#0/$(nproc)} | $((peak / 1024)) | $wall |" >>"$out"
  done
done

echo "bench: wrote $out"
fi

if [ "$what" = all ] || [ "$what" = hashing ]; then
out=bench/results/similar-hashing.md
echo "bench: making $pngs PNGs (once)"
/usr/bin/python3 bench/similar/make_pngs.py build/bench-data/similar-pngs "$pngs"
folder=build/bench-data/similar-pngs
mapfile -t files < <(ls "$folder" | sort | head -n "$pngs" | sed "s|^|$folder/|")
{
  echo "# Hashing for the look-alike search"
  echo
  echo "$machine"
  echo
  echo "## Hashing ${#files[@]} PNGs of 1280x800 ($(du -sh "$folder" | cut -f1) on disk), $(nproc) jobs"
  echo
  echo "| command | wall | peak RSS MiB | output |"
  echo "|---|---|---|---|"
} >"$out"
# Warm the page cache first, so that both commands read from memory.
cat "${files[@]}" >/dev/null
echo "bench: ranvique hash"
measure "$cli" hash "${files[@]}"
echo "| \`ranvique hash FILES\` | $wall | $((peak / 1024)) | $(wc -l <"$tmp/out") lines |" >>"$out"
cp "$tmp/out" "$tmp/hashes.txt"
echo "bench: ranvique similar"
measure "$cli" similar "${files[@]}"
echo "| \`ranvique similar FILES\` | $wall | $((peak / 1024)) | $(grep -o 'ranvique: [0-9]* images.*' "$tmp/time" | head -1) |" >>"$out"
measure "$cli" similar --hashes "$tmp/hashes.txt"
echo "| \`ranvique similar --hashes FILE\` | $wall | $((peak / 1024)) | $(grep -o 'ranvique: [0-9]* images.*' "$tmp/time" | head -1) |" >>"$out"
echo "bench: wrote $out"
fi
