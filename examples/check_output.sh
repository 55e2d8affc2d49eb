#!/usr/bin/env bash
# Runs an example and checks its standard output and exit status.
# usage: check_output.sh EXPECTED_FILE EXIT_STATUS PROGRAM [ARG...]
set -uo pipefail
expected=$1 status=$2; shift 2
# (A Windows program under Wine ends its lines with CR LF.)
out=$("$@" | tr -d '\r'; exit "${PIPESTATUS[0]}"); got=$?
if [ "$got" != "$status" ]; then echo "exit status $got, expected $status"; echo "$out"; exit 1; fi
diff <(printf '%s\n' "$out") "$expected" || { echo "output differs from $expected"; exit 1; }
echo "$out"
