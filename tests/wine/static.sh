#!/usr/bin/env bash
# The Windows programs need no DLL beyond Windows' own: every DLL that
# objdump lists in their import tables is one that every Windows has.
# usage: static.sh PROGRAM.exe...
set -euo pipefail
system='^(kernel32|user32|gdi32|comdlg32|comctl32|shell32|advapi32|ole32|msvcrt|ws2_32|winmm|shlwapi|uxtheme|imm32|bcrypt)\.dll$'
status=0
for exe in "$@"; do
  [ -f "$exe" ] || { echo "static.sh: no program at $exe" >&2; exit 1; }
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  [ -n "$dlls" ] || { echo "static.sh: objdump found no imports in $exe" >&2; exit 1; }
  echo "$(basename "$exe"): $(echo $dlls)"
  for dll in $dlls; do
    if ! [[ "$dll" =~ $system ]]; then
      echo "static.sh: $(basename "$exe") needs $dll, which Windows does not have" >&2
      status=1
    fi
  done
done
exit $status
