#!/usr/bin/env bash
# Installs what the library and the ranvique program need (deps.sh --core),
# builds only them and the sample maker, makes the sample images and compares
# them with ranvique. The tests, the bindings and their packages are left to
# the test command (scripts/test.sh), which installs and builds the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --core
# Without the tests: GoogleTest is not needed to configure (scripts/test.sh turns them on again).
cmake --preset release -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset release -j "$(nproc)" --target quillmar-ranvique ranvique_cli ranvique_make_samples ranvique_compare
samples=build/release/samples
mkdir -p "$samples"
build/release/ranvique_make_samples "$samples"
ranvique=build/release/cli/ranvique
compare() {
  echo "$1 vs $2"
  echo "  similarity $("$ranvique" similarity "$1" "$2")"
  echo "  stats      $("$ranvique" stats "$1" "$2")"
  echo "  perceptual $("$ranvique" perceptual "$1" "$2")"
  if [ $# -gt 2 ]; then
    "$ranvique" diff "$1" "$2" "$3" >/dev/null
    echo "  diff       $3"
  fi
}
compare "$samples/scene.png" "$samples/scene.png"
compare "$samples/scene.png" "$samples/scene-moved.png" "$samples/diff.png"
compare "$samples/scene.png" "$samples/scene.jpg"
compare "$samples/scene.png" "$samples/scene-half.png"

# A gate as a test pipeline uses it: the exit status says pass (0) or fail (1).
status=0
"$ranvique" similarity --min-similarity 99 "$samples/scene.png" "$samples/scene-moved.png" >/dev/null || status=$?
echo "gate --min-similarity 99 on scene-moved.png: exit status $status"

# All pairs at once, one JSON line each.
echo "batch:"
printf '%s\t%s\n' "$samples/scene.png" "$samples/scene-moved.png" \
                  "$samples/scene.png" "$samples/scene.jpg" \
                  "$samples/scene.png" "$samples/scene-half.png" |
  "$ranvique" batch --jobs 2

# A small screenshot suite, as a test pipeline has it: the approved baseline
# and what this run produced. One page changed, one is new, one was removed.
suite="$samples/suite"
rm -rf "$suite"
mkdir -p "$suite/baseline/pages" "$suite/actual/pages"
cp "$samples/scene.png" "$suite/baseline/pages/home.png"
cp "$samples/scene.png" "$suite/actual/pages/home.png"
cp "$samples/scene.png" "$suite/baseline/pages/about.png"
cp "$samples/scene-moved.png" "$suite/actual/pages/about.png"
cp "$samples/scene.jpg" "$suite/baseline/photo.jpg"
cp "$samples/scene.jpg" "$suite/actual/photo.jpg"
cp "$samples/scene.png" "$suite/baseline/login.png"
cp "$samples/scene-half.png" "$suite/actual/signup.png"
echo "dirs (folder comparison, report in $suite/report/index.html):"
status=0
"$ranvique" dirs "$suite/baseline" "$suite/actual" --report "$suite/report" || status=$?
echo "dirs exit status $status (1: something changed, appeared or vanished)"
