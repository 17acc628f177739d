#!/usr/bin/env bash
# What the Debian package holds and declares: its name, the program's own
# version, dependencies worked out from the programs, the four programs
# stripped in /usr/bin, the manual pages as written, the menu entry (valid,
# in Japanese and English) with its icon at every size (the logo's round
# mark: blue in the middle, clear in the corners), the README, the
# copyright and a changelog whose entry is this version.
#
#   contents.sh DIST_DIR VERSION
set -uo pipefail
dist=$1 version=$2
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-package-contents.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

deb=$(find "$dist" -maxdepth 1 -name 'ta-verup_*.deb' -print -quit)
[ -n "$deb" ] || { echo "FAIL: no package in $dist"; exit 1; }
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "ta-verup_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ta-verup ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for lib in libc6 libqt6widgets6 libqt6dbus6 libqt6network6; do
  grep -qE "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

dpkg-deb -x "$deb" "$work/root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
r="$work/root"
for p in ta-verup ta-verup-cli ta-sim ta-mkimage; do
  f="$r/usr/bin/$p"
  [ -x "$f" ] || { fail "no /usr/bin/$p"; continue; }
  file -b "$f" | grep -q 'ELF.*, stripped' || fail "/usr/bin/$p is not a stripped ELF program: $(file -b "$f")"
done
[ "$("$r/usr/bin/ta-verup-cli" --version)" = "ta-verup-cli $version" ] || fail "ta-verup-cli --version disagrees"

# The pages as written (compressed without name or time).
for page in ta-verup-cli ta-sim ta-mkimage ta-verup; do
  gz="$r/usr/share/man/man1/$page.1.gz"
  [ -f "$gz" ] || { fail "no manual page $page(1)"; continue; }
  zcat "$gz" | cmp -s - "$root/packaging/man/$page.1" || fail "$page.1.gz is not packaging/man/$page.1"
done
zcat "$r/usr/share/man/ja/man1/ta-verup-cli.1.gz" | cmp -s - "$root/packaging/man/ta-verup-cli.ja.1" ||
  fail "the Japanese page of ta-verup-cli is not packaging/man/ta-verup-cli.ja.1"

doc="$r/usr/share/doc/ta-verup"
zcat "$doc/README.md.gz" | cmp -s - "$root/README.md" || fail "README.md.gz is not the README"
[ -s "$doc/copyright" ] || fail "no copyright file"
changelog_version=$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l- -S Version 2>/dev/null)
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's latest entry is ${changelog_version:-unreadable}, the package $version (packaging/changelog)"

desktop="$r/usr/share/applications/ta-verup.desktop"
if [ -f "$desktop" ]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
  else
    fail "desktop-file-validate is not installed (scripts/deps installs desktop-file-utils)"
  fi
  for line in 'Exec=ta-verup %f' 'Icon=ta-verup' 'Terminal=false' 'Name[ja]=バージョンアップユーティリティ'; do
    grep -qxF "$line" "$desktop" || fail "the menu entry lacks $line"
  done
  grep -q '^Name=' "$desktop" && grep -q '^Comment\[ja\]=' "$desktop" && grep -q '^Comment=' "$desktop" ||
    fail "the menu entry lacks a name or comment in English or Japanese"
else
  fail "no menu entry"
fi

python3 - "$r/usr/share/icons/hicolor" <<'EOF' || failed=1
# Each icon decoded (8-bit RGBA, as the generator writes them): its size is
# its folder's, its corners are clear and its middle is the mark's blue.
import os, struct, sys, zlib
base = sys.argv[1]
sizes = (16, 24, 32, 48, 64, 128, 256)
bad = False
for n in sizes:
    path = os.path.join(base, f"{n}x{n}", "apps", "ta-verup.png")
    if not os.path.exists(path):
        print(f"FAIL: no icon {n}x{n}"); bad = True; continue
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR": ihdr = struct.unpack(">IIBBBBB", body)
        if kind == b"IDAT": idat += body
        pos += 12 + length
    w, h, depth, colour, _, _, interlace = ihdr
    if (w, h) != (n, n) or depth != 8 or colour != 6 or interlace:
        print(f"FAIL: {path}: {w}x{h}, depth {depth}, colour type {colour}, interlace {interlace}"); bad = True; continue
    raw, stride, rows, prev = zlib.decompress(idat), w * 4, [], bytearray(w * 4)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    px = lambda x, y: tuple(rows[y][x * 4:x * 4 + 4])
    corners = [px(0, 0), px(w - 1, 0), px(0, h - 1), px(w - 1, h - 1)]
    if any(c[3] != 0 for c in corners):
        print(f"FAIL: {n}x{n}: a corner is not clear: {corners}"); bad = True
    # Left of the middle, below the wave: the mark's ground.
    r_, g_, b_, a_ = px(w // 4, h * 3 // 4 - 1)
    if not (a_ == 255 and b_ > 90 and b_ > r_ + 40 and b_ > g_ + 20):
        print(f"FAIL: {n}x{n}: the mark's ground is not blue: {(r_, g_, b_, a_)}"); bad = True
sys.exit(1 if bad else 0)
EOF

[ "$failed" = 0 ] || exit 1
echo "PASS: $(basename "$deb"): fields, programs, pages, menu entry, icons, documentation"
