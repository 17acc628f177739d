#!/usr/bin/env bash
# The 32-bit edition's unit and scenario tests in a 32-bit Wine prefix of
# their own, with simulated TAs behind COM ports as unit.sh has them.
# 32-bit Wine (Debian's wine32, from the i386 architecture) runs only on a
# kernel that runs 32-bit programs: without it the test is skipped (77).
# usage: x86.sh WINE_DIR TAV_TESTS_EXE TA_SIM
set -uo pipefail
dir="${1:?}" exe="${2:?}" sim="${3:?}"
here="$(cd "$(dirname "$0")" && pwd)"
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "x86.sh: skipped: no 32-bit Wine runs here (apt-get install wine32:i386 after dpkg --add-architecture i386," \
    "on a kernel that runs 32-bit programs)"
  exit 77
fi
"$here/prefix.sh" "$dir" win32 || exit 1
status=0
"$here/unit.sh" "$dir" "$exe" "$sim" || status=1
WINEPREFIX="$dir/prefix" wineserver -k 2>/dev/null || true
exit "$status"
