#!/usr/bin/env bash
# Makes a fresh Wine prefix in DIR for the Windows tests of one run, 64-bit
# unless ARCH is win32 (usage: prefix.sh DIR [win64|win32]):
# - COM5..COM20 mapped (HKLM\Software\Wine\Ports) to DIR/ports/comN, where a
#   test puts the simulator's pseudo-terminal link; nothing maps to the
#   machine's own serial devices beyond what Wine does by itself for COM1-4;
# - Japanese font faces replaced by the installed IPA Gothic faces;
# - a Japanese locale in DIR/locale, for LANG=ja_JP.UTF-8 (code page 932).
set -euo pipefail
dir="${1:?usage: prefix.sh DIR [win64|win32]}"
arch="${2:-win64}"
command -v wine >/dev/null || { echo "prefix.sh: wine is not installed (scripts/deps installs it)" >&2; exit 1; }

rm -rf "$dir"
mkdir -p "$dir/ports" "$dir/locale"
dir="$(cd "$dir" && pwd)"
echo "$arch" >"$dir/arch"  # for run.sh
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEARCH="$arch"
# No Mono or Gecko: the programs need neither, and the installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

localedef -i ja_JP -f UTF-8 "$dir/locale/ja_JP.UTF-8" 2>/dev/null || true
[ -d "$dir/locale/ja_JP.UTF-8" ] || { echo "prefix.sh: localedef could not make ja_JP.UTF-8" >&2; exit 1; }

# Each server of the prefix is started on a session of its own with its
# output in a log: one that a program started would hold that program's
# output open (and a test runner waiting on it) for as long as it lives.
server() { setsid wineserver -p 30 </dev/null >>"$dir/wineserver.log" 2>&1 || true; }
server
wineboot -i >/dev/null 2>&1

reg="$dir/setup.reg"
{
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
  for n in $(seq 5 20); do printf '"COM%d"="%s"\n' "$n" "$dir/ports/com$n"; done
  printf '\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\n'
  for face in "MS UI Gothic" "ＭＳ Ｐゴシック" "MS PGothic"; do printf '"%s"="IPAPGothic"\n' "$face"; done
  for face in "ＭＳ ゴシック" "MS Gothic"; do printf '"%s"="IPAGothic"\n' "$face"; done
  # A crashing program ends with its exception code instead of starting
  # Wine's debugger.
  printf '\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\n"Debugger"="false"\n'
} | iconv -f UTF-8 -t UTF-16LE >"$dir/setup.utf16"
# regedit takes UTF-16 files with a byte-order mark.
{ printf '\xff\xfe'; cat "$dir/setup.utf16"; } >"$reg"
wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1
# The port mapping is read when the server starts.
wineserver -k || true
wineserver -w || true
server
wine reg query 'HKLM\Software\Wine\Ports' /v COM5 >"$dir/ports.txt" 2>/dev/null </dev/null
grep -q "ports/com5" "$dir/ports.txt" ||
  { echo "prefix.sh: the port mapping did not reach the registry" >&2; exit 1; }
echo "Wine prefix ready in $dir"
