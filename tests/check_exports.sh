#!/usr/bin/env bash
# Checks what a shared object exports: nothing of the code compiled into it.
# usage: check_exports.sh LIBRARY NAME...
#   exactly the named functions;
# usage: check_exports.sh --prefix PREFIX LIBRARY NAME...
#   only functions whose names start with PREFIX, at least one, and none of
#   the named ones.
set -euo pipefail
prefix=""
if [ "${1:-}" = "--prefix" ]; then
  prefix=$2; shift 2
fi
lib=$1; shift
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWiV]$/ {print $3}' | sed 's/@.*//' | sort -u)
if [ -n "$prefix" ]; then
  foreign=$(echo "$actual" | grep -v "^$prefix" || true)
  if [ -z "$actual" ] || [ -n "$foreign" ]; then
    echo "exported functions not starting with $prefix (or none at all):"; echo "$foreign"; exit 1
  fi
  for name in "$@"; do
    if echo "$actual" | grep -qx "$name"; then echo "$name must not be exported"; exit 1; fi
  done
else
  expected=$(printf '%s\n' "$@" | sort -u)
  if [ "$actual" != "$expected" ]; then
    echo "exported functions differ from the expected list"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
  fi
fi
others=$(nm -D --defined-only "$lib" | awk '$2 !~ /^[TtWiV]$/ {print $3}' | grep -v -E '^(_init|_fini)$' || true)
if [ -n "$others" ]; then
  echo "unexpected defined symbols:"; echo "$others"; exit 1
fi
echo "exports: $(echo $actual)"
