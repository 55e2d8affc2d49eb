#!/usr/bin/env bash
# Checks that a Windows program imports only DLLs that every Windows system
# has (no toolchain DLL such as libwinpthread-1.dll, libstdc++-6.dll or
# libgcc_s_seh-1.dll), read with objdump -p: the program runs where it is
# copied, without the toolchain's runtimes.
# usage: check_program_imports.sh OBJDUMP PROGRAM
set -euo pipefail
objdump=$1 program=$2
system_dlls='^(kernel32|msvcrt|ntdll|user32|advapi32)\.dll$'
dlls=$("$objdump" -p "$program" | awk '/DLL Name:/ {print $3}')
[ -n "$dlls" ] || { echo "no import table in $program"; exit 1; }
fail=0
for d in $dlls; do
  if ! [[ ${d,,} =~ $system_dlls ]]; then
    echo "$(basename "$program") imports from a DLL that is not part of Windows: $d"; fail=1
  fi
done
[ $fail -eq 0 ] || exit 1
echo "$(basename "$program") imports: $(echo $dlls)"
