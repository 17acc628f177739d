#!/usr/bin/env bash
# Runs the Windows unit and scenario tests under Wine, with simulated TAs on
# pseudo-terminals behind the COM ports that the device tests use.
# usage: unit.sh WINE_DIR TAV_TESTS_EXE TA_SIM
set -euo pipefail
dir="${1:?}" exe="${2:?}" sim="${3:?}"
[ -x "$sim" ] || { echo "unit.sh: no ta-sim at $sim" >&2; exit 1; }
[ -f "$exe" ] || { echo "unit.sh: no Windows test program at $exe" >&2; exit 1; }
ports="$dir/ports"
log="$(mktemp -d "${TMPDIR:-/tmp}/tav-wine-unit.XXXXXX")"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$log"
}
trap cleanup EXIT

start_sim() {  # COM-number, ta-sim options...
  local n="$1"
  shift
  rm -f "$ports/com$n"
  "$sim" --link "$ports/com$n" "$@" >"$log/sim$n.log" 2>&1 &
  pids+=($!)
}
# COM10 and above, in the form a program opens them by: COM5..COM9 and
# COM12 are left to the whole-run tests.
start_sim 10 --areas 2 --restart usb
start_sim 11 --fault 'mode-init:nuls,count=0'
start_sim 15 --fault 'mode-init:oversize:6000,count=0'
start_sim 13 --areas 2 --restart usb --restart-time 600000
for n in 10 11 15 13; do
  for _ in $(seq 200); do [ -e "$ports/com$n" ] && break; sleep 0.05; done
  [ -e "$ports/com$n" ] || { echo "unit.sh: ta-sim on COM$n did not start" >&2; cat "$log/sim$n.log" >&2; exit 1; }
done
rm -f "$ports/com14"

export TAV_TEST_COM_TA='\\.\COM10' TAV_TEST_COM_NULS='\\.\COM11' TAV_TEST_COM_LONG='\\.\COM15'
export TAV_TEST_COM_VANISH='\\.\COM13' TAV_TEST_COM_MISSING='\\.\COM14'
# The status alone is not enough: a program that crashes under Wine may end
# with 0. The run counts only with GoogleTest's own closing lines.
set +e
"$(dirname "$0")/run.sh" "$dir" "$exe" --gtest_brief=1 2>&1 | tee "$log/out"
status=${PIPESTATUS[0]}
set -e
grep -q '^\[  PASSED  \] [0-9]* test' "$log/out" || { echo "unit.sh: the test program did not finish" >&2; exit 1; }
grep -q '^\[  FAILED  \]' "$log/out" && exit 1
exit "$status"
