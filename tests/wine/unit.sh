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
start_sim 5 --areas 2 --restart usb
start_sim 6 --fault 'mode-init:nuls,count=0'
start_sim 7 --fault 'mode-init:oversize:6000,count=0'
start_sim 8 --areas 2 --restart usb --restart-time 600000
for n in 5 6 7 8; do
  for _ in $(seq 200); do [ -e "$ports/com$n" ] && break; sleep 0.05; done
  [ -e "$ports/com$n" ] || { echo "unit.sh: ta-sim on COM$n did not start" >&2; cat "$log/sim$n.log" >&2; exit 1; }
done
rm -f "$ports/com14"

export TAV_TEST_COM_TA=COM5 TAV_TEST_COM_NULS=COM6 TAV_TEST_COM_LONG=COM7 TAV_TEST_COM_VANISH=COM8
export TAV_TEST_COM_MISSING=COM14
"$(dirname "$0")/run.sh" "$dir" "$exe" --gtest_brief=1
