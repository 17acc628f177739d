#!/usr/bin/env bash
# Runs the tests of the Windows window under Wine: the simulated TA on a
# pseudo-terminal that the prefix maps to COM9, a test image, then the
# test programs of the Windows build. Run it on an X server (xvfb-run).
# usage: wine_tests.sh PREFIX_DIR WINDOWS_BUILD SCREENSHOT_DIR TA_SIM TA_MKIMAGE
set -euo pipefail
mkdir -p "${1:?prefix dir}"
dir="$(cd "$1" && pwd)"
win="$(cd "${2:?windows build}" && pwd)"
shots="${3:?screenshot dir}"
sim="${4:?ta-sim}"
mkimage="${5:?ta-mkimage}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
run="$root/tests/wine/run.sh"
mkdir -p "$shots"
shots="$(cd "$shots" && pwd)"

# A prefix of the window tests' own, whose server and desktop start on this
# display: a desktop that Wine set up without one (the console tests'
# prefix, or prefix.sh itself) gives no windows for as long as it lives.
"$root/tests/wine/prefix.sh" "$dir" >/dev/null
WINEPREFIX="$dir/prefix" wineserver -k 2>/dev/null || true
WINEPREFIX="$dir/prefix" wineserver -w 2>/dev/null || true

# The window's port list ends at COM9: the whole update uses it.
port=COM9
link="$dir/ports/com9"
work="$(mktemp -d)"
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
  rm -f "$link"
  WINEPREFIX="$dir/prefix" wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

# A Windows path for a file of this machine (Wine's drive Z: is /).
winpath() { local p="$1"; printf 'Z:%s' "${p//\//\\}"; }

"$mkimage" --version 2.10 --payload 3000 "$work/RM620.V21" >/dev/null
rm -f "$link"
"$sim" --link "$link" --pace --areas 2 --restart usb --version 1.05 --erase-time 1500 --restart-time 3000 \
  --transcript "$work/transcript" --payload-out "$work/payload" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$link" ] && break; sleep 0.1; done
[ -e "$link" ] || { echo "ta-sim did not make $link" >&2; cat "$work/sim.log" >&2; exit 1; }

export TAV_VERUP_EXE="$(winpath "$win/src/app/win32/ta-verup.exe")"
export TAV_SCREENSHOT_DIR="$(winpath "$shots")"
export TAV_IMAGE="$(winpath "$work/RM620.V21")"
export TAV_PAYLOAD="$(winpath "$work/payload")"
export TAV_PORT="$port"

# The first programs on a display after the prefix was made may get no
# windows at all while Wine sets its display up: a short window test is
# tried until windows come (at most three times) before the tests proper.
for attempt in 1 2 3; do
  if "$run" "$dir" "$win/tests/win32/tav_win32_window_test.exe" \
    --gtest_filter='Answers/StartUpQuestion.AnsweredInTheSystemsBox/1' >"$work/warm-up.log" 2>&1; then
    break
  fi
  echo "Wine gave no windows yet (attempt $attempt)" >&2
  sleep 2
done

status=0
for program in "$win"/tests/win32/tav_win32_*_test.exe; do
  echo "== $(basename "$program")"
  "$run" "$dir" "$program" || status=1
done
# Once more at 144 dpi (150 %), where the system draws its own parts (the
# frames, the drop-down arrows) half as large again: every control must
# still hold its text, inside its box.
echo "== tav_win32_window_test.exe at 144 dpi"
WINEPREFIX="$dir/prefix" WINEDEBUG=-all wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f \
  >/dev/null 2>&1 </dev/null || status=1
TAV_EXPECT_DPI=144 "$run" "$dir" "$win/tests/win32/tav_win32_window_test.exe" --gtest_filter='*InsideItsBox*' || status=1

if [ "$status" -ne 0 ]; then
  echo "== simulator transcript (end)" >&2
  tail -c 3000 "$work/transcript" >&2 || true
fi
exit "$status"
