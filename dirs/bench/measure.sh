#!/usr/bin/env bash
# Times the folder comparison on a generated suite (dirs/bench/make_suite.py):
# `ranvique dirs` without and with --report, `ranvique batch --diff-only-changed`
# on the same pairs, and headless Chromium opening the report until its first
# screen is built (the page records performance.now() then in data-render-ms).
#
#   bash dirs/bench/measure.sh [RANVIQUE] [SUITE] [JOBS]
# Defaults: build/release/cli/ranvique, /tmp/ranvique-dirs-suite (made when
# missing), 2 jobs.
set -euo pipefail
cd "$(dirname "$0")/../.."
cli=${1:-build/release/cli/ranvique}
suite=${2:-/tmp/ranvique-dirs-suite}
jobs=${3:-2}
if [ ! -d "$suite/baseline" ]; then
  mkdir -p "$suite"
  python3 dirs/bench/make_suite.py "$suite"
fi
seconds() { local s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; echo "$(date +%s.%N) - $s" | bc; }
rm -rf "$suite/report"
echo "dirs, no report:       $(seconds "$cli" dirs "$suite/baseline" "$suite/actual" --jobs "$jobs") s"
echo "dirs --report:         $(seconds "$cli" dirs "$suite/baseline" "$suite/actual" --jobs "$jobs" --report "$suite/report") s"
echo "batch --diff-only-changed: $(seconds "$cli" batch --jobs "$jobs" --diff-only-changed "$suite/pairs.tsv") s"
browser=${RANVIQUE_CHROMIUM:-/usr/bin/chromium}
if [ -x "$browser" ]; then
  profile=$(mktemp -d)
  flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking
         --disable-component-update --disable-sync --user-data-dir="$profile")
  "$browser" "${flags[@]}" --dump-dom "about:blank" >/dev/null 2>&1 || true  # warm the profile and the disk cache
  start=$(date +%s.%N)
  dom=$("$browser" "${flags[@]}" --dump-dom "file://$(realpath "$suite/report")/index.html" 2>/dev/null)
  end=$(date +%s.%N)
  start2=$(date +%s.%N)
  "$browser" "${flags[@]}" --dump-dom "about:blank" >/dev/null 2>&1 || true
  end2=$(date +%s.%N)
  ms=$(printf '%s' "$dom" | grep -o 'data-render-ms="[0-9]*"' | head -1)
  echo "report page: first screen built at $ms (ms after navigation start)"
  echo "chromium --dump-dom of the report: $(echo "$end - $start" | bc) s wall (an empty page: $(echo "$end2 - $start2" | bc) s)"
  echo "items on the first screen: $(printf '%s' "$dom" | grep -o '<section class="item' | wc -l) of $(grep -o '"path":' "$suite/report/report.json" | wc -l)"
  rm -rf "$profile"
fi
