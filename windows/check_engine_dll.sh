#!/usr/bin/env bash
# Checks the engine DLL's tables with objdump -p: it exports only ranvique_
# functions (at least one, and none of the seven module's), imports only DLLs
# that every Windows system has, and its import library names the same.
# usage: check_engine_dll.sh OBJDUMP DLL [IMPORT_LIBRARY]
set -euo pipefail
objdump=$1 dll=$2 implib=${3:-}
system_dlls='^(kernel32|msvcrt|ntdll|user32|advapi32)\.dll$'
seven='^(ranvique_init|ranvique_cleanup|ranvique_last_error|ranvique_similarity|ranvique_stats|ranvique_diff|ranvique_perceptual)$'
fail=0
[ "$(basename "$dll")" = ranvique-engine.dll ] || { echo "unexpected file name: $(basename "$dll")"; fail=1; }
dump=$("$objdump" -p "$dll")
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[[:space:]]*\[/ {print $NF; next} on {on=0}' <<<"$dump" | sort)
[ -n "$exports" ] || { echo "no exports"; fail=1; }
foreign=$(grep -v '^ranvique_' <<<"$exports" || true)
[ -z "$foreign" ] || { echo "exports without the ranvique_ prefix:"; echo "$foreign"; fail=1; }
module=$(grep -E "$seven" <<<"$exports" || true)
[ -z "$module" ] || { echo "exports the module's functions:"; echo "$module"; fail=1; }
for d in $(awk '/DLL Name:/ {print $3}' <<<"$dump"); do
  [[ ${d,,} =~ $system_dlls ]] || { echo "imports from a DLL that is not part of Windows: $d"; fail=1; }
done
if [ -n "$implib" ]; then
  names=$( ("${objdump/objdump/nm}" "$implib" 2>/dev/null || true) | awk '$2 == "T" && $3 !~ /^__/ {print $3}' | sort -u)
  [ "$names" = "$exports" ] || { echo "import library $implib names:"; echo "$names"; fail=1; }
fi
[ $fail -eq 0 ] || exit 1
echo "exports: $(echo $exports)"
