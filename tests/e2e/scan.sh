#!/usr/bin/env bash
# --scan of a rack in one run: four ta-sim of different kinds and versions
# and one pseudo-terminal where nothing answers, each named on the command
# line, with --json. Each TA is told, the silent port ends within the
# identification's limits, and nothing beyond the identification is sent.
#
#   scan.sh     (TA_SIM and TA_VERUP_CLI name the programs)
set -uo pipefail

label=scan
. "$(dirname "$0")/lib.sh"
e2e_work tav-e2e-scan
e2e_own_state
on_fail() { show_tails 30 "$work"/*.out "$work"/*.err "$work"/*.log; }

# The four TAs: two areas, one area with the other product code, a TA
# whose restart keeps its port, a TA that does not echo.
start_sim "$work/tty1" "$work/sim1.log" --areas 2 --id RM620 --version 1.00 --transcript "$work/ta1.transcript"
start_sim "$work/tty2" "$work/sim2.log" --areas 1 --product 597 --id RM597 --version 2.10 --transcript "$work/ta2.transcript"
start_sim "$work/tty3" "$work/sim3.log" --areas 2 --restart uart --id XRM620 --version 1.0a --transcript "$work/ta3.transcript"
start_sim "$work/tty4" "$work/sim4.log" --areas 1 --id RM630 --version 3.01 --power-on-modes E0Q0V1 \
  --transcript "$work/ta4.transcript"
# Nothing behind the fifth: a pseudo-terminal whose other side only keeps
# what it is sent.
python3 - "$work/silent" "$work/silent.got" <<'PY' >"$work/silent.log" 2>&1 &
import os, pty, signal, sys, select
master, slave = pty.openpty()
os.symlink(os.ttyname(slave), sys.argv[1])
got = open(sys.argv[2], "wb", buffering=0)
signal.signal(signal.SIGINT, lambda *a: (os.unlink(sys.argv[1]), sys.exit(0)))
while True:
    r, _, _ = select.select([master], [], [], 1)
    if r:
        try:
            got.write(os.read(master, 4096))
        except OSError:
            pass
PY
sims+=($!)
wait_for_paths "$work/tty1" "$work/tty2" "$work/tty3" "$work/tty4" "$work/silent"

timeout 120 "$TA_VERUP_CLI" --scan --json "$work/tty1" "$work/tty2" "$work/silent" "$work/tty3" "$work/tty4" \
  >"$work/scan.out" 2>"$work/scan.err" </dev/null
status=$?
[ "$status" = 1 ] || fail "exit status $status, expected 1 (one port without a TA)"

python3 - "$work/scan.out" "$work" <<'PY' || fail "the scan's JSON is not as expected"
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
objs = [json.loads(l) for l in lines]
w = sys.argv[2]
def ta(port, product, id, areas, version):
    return {"event": "scan", "port": w + "/" + port, "found": True, "product": product, "device_id": id,
            "areas": areas, "version": version, "error": None, "why": None, "detail": None}
expected = [
    ta("tty1", "620", "RM620", 2, "1.00"),
    ta("tty2", "597", "RM597", 1, "2.10"),
    {"event": "scan", "port": w + "/silent", "found": False, "product": None, "device_id": None, "areas": None,
     "version": None, "error": "応答がありません", "why": "silent", "detail": None},
    ta("tty3", "620", "XRM620", 2, "1.0a"),
    ta("tty4", "620", "RM630", 1, "3.01"),
    {"event": "result", "result": "none", "exit_status": 1},
]
if objs != expected:
    for got, want in zip(objs + [None] * 9, expected):
        if got != want:
            print("got ", got); print("want", want)
    sys.exit(1)
PY
[ ! -s "$work/scan.err" ] || fail "standard error is not empty"

# Only the identification went to each TA, and to the silent port only the
# set-up line it never answered.
for n in 1 2 3 4; do
  sent=$(host_bytes "$work/ta$n.transcript")
  [ "$sent" = 'ATE0Q0V1\\Q3\rATI3\\I1\rAT\\I\r' ] || fail "TA $n was sent: $sent"
done
printf 'ATE0Q0V1\\Q3\r' | cmp -s - "$work/silent.got" || fail "the silent port was sent: $(od -c "$work/silent.got" | head -3)"

# The same in words, for people, and every port let go: a second scan of
# the first TA finds it again.
timeout 60 "$TA_VERUP_CLI" --scan "$work/tty2" >"$work/words.out" 2>&1 </dev/null || fail "second scan failed"
[ "$(cat "$work/words.out")" = "$work/tty2: 製品コード 597、製品ID RM597、ファームウェア領域 1、バージョン 2.10" ] ||
  fail "the line for people: $(cat "$work/words.out")"
echo "ok [scan] four TAs and a silent port"
