#!/usr/bin/env bash
# Prints the shell lines of one marked block of the README: the lines of the
# code fence between "<!-- NAME -->" and "<!-- /NAME -->", so that the install
# tests run the README's own commands.
# usage: readme-lines.sh README NAME
set -euo pipefail
readme=$1 name=$2
lines=$(awk -v begin="<!-- $name -->" -v end="<!-- /$name -->" '
  $0 == begin { inside = 1; next }
  $0 == end { inside = 0; next }
  inside && /^```/ { fence = !fence; next }
  inside && fence { print }
' "$readme")
[ -n "$lines" ] || { echo "readme-lines: no block '$name' in $readme" >&2; exit 1; }
printf '%s\n' "$lines"
