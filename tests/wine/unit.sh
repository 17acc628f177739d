#!/usr/bin/env bash
# Runs the Windows unit and scenario tests under Wine, with simulated TAs on
# pseudo-terminals behind the COM ports that the device tests use.
# usage: unit.sh WINE_DIR TAV_TESTS_EXE TA_SIM
set -euo pipefail
dir="${1:?}" exe="${2:?}" sim="${3:?}"
[ -x "$sim" ] || { echo "unit.sh: no ta-sim at $sim" >&2; exit 1; }
[ -f "$exe" ] || { echo "unit.sh: no Windows test program at $exe" >&2; exit 1; }
ports="$dir/ports"
label="wine unit"
. "$(dirname "$0")/../e2e/lib.sh"
e2e_work tav-wine-unit
on_fail() { show_tails 40 "$work"/sim*.log >&2; }
TA_SIM=$sim
links=()
sim_on() {  # COM-number, ta-sim options...
  local n="$1"
  shift
  start_sim "$ports/com$n" "$work/sim$n.log" "$@"
  links+=("$ports/com$n")
}
# COM10 and above, in the form a program opens them by: COM5..COM9 and
# COM12 are left to the whole-run tests.
sim_on 10 --areas 2 --restart usb
sim_on 11 --fault 'mode-init:nuls,count=0'
sim_on 15 --fault 'mode-init:oversize:6000,count=0'
sim_on 13 --areas 2 --restart usb --restart-time 600000
wait_for_paths "${links[@]}"
rm -f "$ports/com14"

export TAV_TEST_COM_TA='\\.\COM10' TAV_TEST_COM_NULS='\\.\COM11' TAV_TEST_COM_LONG='\\.\COM15'
export TAV_TEST_COM_VANISH='\\.\COM13' TAV_TEST_COM_MISSING='\\.\COM14'
# The status alone is not enough: a program that crashes under Wine may end
# with 0. The run counts only with GoogleTest's own closing lines.
set +e
"$(dirname "$0")/run.sh" "$dir" "$exe" --gtest_brief=1 2>&1 | tee "$work/out"
status=${PIPESTATUS[0]}
set -e
grep -q '^\[  PASSED  \] [0-9]* test' "$work/out" || { echo "unit.sh: the test program did not finish" >&2; exit 1; }
grep -q '^\[  FAILED  \]' "$work/out" && exit 1
exit "$status"
