#!/usr/bin/env bash
# The Windows zip as a user gets it: unpacked, its readme read as Notepad
# reads it, and the terminal program run from the unpacked folder under Wine
# (--version, then a whole update of ta-sim behind COM16 of the tests'
# prefix, named as the readme says ports above COM9 are named).
#
#   zip.sh DIST_DIR VERSION WINE_DIR x86|no-x86   (TA_SIM and TA_MKIMAGE name the programs)
set -uo pipefail
dist=$1 version=$2 dir=$3 x86=${4:-x86}
here="$(cd "$(dirname "$0")" && pwd)"
wine_tools="$here/../wine"
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-package-zip.XXXXXX")
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill -INT "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out "$work"/*.err "$work"/sim.log; do [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 30 "$f"; }; done
  exit 1
}

zip="$dist/ta-verup-$version-windows.zip"
[ -f "$zip" ] || fail "no $zip"
folder="ta-verup-$version"
readme="はじめにお読みください.txt"

# What is in it, and how the names are stored: the readme's name flagged as
# UTF-8 (else Explorer reads it in the ANSI code page).
python3 - "$zip" "$work/unpacked" "$folder" "$readme" "$x86" <<'EOF' || fail "the zip's entries"
import sys, zipfile
path, dest, folder, readme, x86 = sys.argv[1:]
z = zipfile.ZipFile(path)
files = sorted(i.filename for i in z.infolist() if not i.is_dir())
names = ["ta-verup.exe", "ta-verup-cli.exe", readme]
if x86 == "x86":
    names += ["x86/ta-verup.exe", "x86/ta-verup-cli.exe"]
want = sorted(f"{folder}/{n}" for n in names)
assert files == want, f"entries {files}, expected {want}"
for i in z.infolist():
    if not i.filename.isascii():
        assert i.flag_bits & 0x800, f"{i.filename} is not flagged as UTF-8"
z.extractall(dest)
EOF
unpacked="$work/unpacked/$folder"

# The readme: UTF-8 with a byte-order mark, CR LF throughout, the version
# filled in, and what it promises to tell.
python3 - "$unpacked/$readme" "$version" <<'EOF' || fail "the readme"
import sys
raw = open(sys.argv[1], "rb").read()
version = sys.argv[2]
assert raw.startswith(b"\xef\xbb\xbf"), "no byte-order mark"
text = raw[3:].decode("utf-8")
assert "\n" not in text.replace("\r\n", ""), "a line end that is not CR LF"
assert "@" + "VERSION@" not in text and f"ta-verup {version}" in text, "the version is not filled in"
for needed in ("ta-verup.exe", "ta-verup-cli.exe", "■ 始め方", "■ 設定値のバックアップ", "■ 設定値の戻し方",
               "%LOCALAPPDATA%\\ta-verup", "--restore-settings", "--port COM12"):
    assert needed in text, f"it does not tell {needed!r}"
EOF

# No DLL beside the programs is needed; each is built for its processor.
programs=("$unpacked/ta-verup.exe" "$unpacked/ta-verup-cli.exe")
[ "$x86" = x86 ] && programs+=("$unpacked/x86/ta-verup.exe" "$unpacked/x86/ta-verup-cli.exe")
"$wine_tools/static.sh" "${programs[@]}" || fail "a program needs a DLL"
for exe in ta-verup.exe ta-verup-cli.exe; do
  x86_64-w64-mingw32-objdump -f "$unpacked/$exe" | grep -q "file format pei-x86-64" || fail "$exe is not 64-bit"
  [ "$x86" = x86 ] || continue
  x86_64-w64-mingw32-objdump -f "$unpacked/x86/$exe" | grep -q "file format pei-i386" || fail "x86/$exe is not 32-bit"
done

cli="$unpacked/ta-verup-cli.exe"
"$wine_tools/run.sh" "$dir" "$cli" --version >"$work/version.out" 2>"$work/version.err" </dev/null ||
  fail "ta-verup-cli.exe --version failed"
[ "$(tr -d '\r' <"$work/version.out")" = "ta-verup-cli $version" ] || fail "--version told: $(cat "$work/version.out")"

# A whole update from the unpacked folder.
image="$work/RM620.bin"
"$TA_MKIMAGE" --version 1.01 --payload 20000 "$image" >/dev/null || fail "ta-mkimage failed"
link="$dir/ports/com16"
rm -f "$link"
"$TA_SIM" --link "$link" --pace --areas 2 --restart usb --erase-time 1500 --restart-time 3000 \
  --payload-out "$work/payload" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do [ -e "$link" ] && break; sleep 0.05; done
[ -e "$link" ] || fail "ta-sim did not start"
win_image="$(WINEPREFIX="$dir/prefix" WINEDEBUG=-all winepath -w "$image" 2>/dev/null)"
"$wine_tools/run.sh" "$dir" "$cli" --port COM16 --yes "$win_image" >"$work/update.out" 2>"$work/update.err" </dev/null
status=$?
[ "$status" = 0 ] || fail "the update ended with status $status"
grep -qF "本機のバージョンアップが完了しました。" "$work/update.out" || fail "no success text"
cmp -s <(tail -c +25 "$image") "$work/payload" || fail "the TA received other bytes than the image's payload"
# The backup lands in the tests' prefix; it goes with the run.
backup=$(sed -n 's/^設定値を保存しました: //p' "$work/update.out" | tr -d '\r' | head -n 1)
[ -n "$backup" ] || fail "no backup was reported"
unix_backup="$(WINEPREFIX="$dir/prefix" WINEDEBUG=-all winepath -u "$backup" 2>/dev/null)"
case "$unix_backup" in "$dir/prefix/"*) rm -f "$unix_backup" ;; *) fail "the backup is outside the tests' prefix: $unix_backup" ;; esac
echo "PASS: $(basename "$zip"): unpacked, readme, --version and a whole update under Wine"
