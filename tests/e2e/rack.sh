#!/usr/bin/env bash
# A rack of TAs updated at once, each against its own ta-sim, as the README
# shows it:
#   xargs  four TAs, one ta-verup-cli per port started by xargs -P. Every run
#          must end as if it were alone: each TA gets the image and its own
#          settings back, each run keeps its own backup, none waits for another.
#   one    four TAs of two versions and one port whose TA is silent, updated
#          by one ta-verup-cli on a pipe: the four get the image and their own
#          settings back, every run's line carries its port, the summary names
#          the silent port, and the exit status is the failure's.
#   table  the same on a terminal (a pseudo-terminal of script(1)): one row
#          per port redrawn in place, each row ending with its result.
#   json   the same with --json on a pipe: every object of a run names its
#          port, the versions come as one object, the last holds every port's.
#
#   rack.sh xargs|one|table|json   (TA_SIM, TA_MKIMAGE and TA_VERUP_CLI name the programs)
set -uo pipefail
mode=${1:-xargs}

label="rack $mode"
. "$(dirname "$0")/lib.sh"
e2e_work tav-e2e-rack
e2e_own_state
on_fail() { show_tails 30 "$work"/*.log "$work"/out "$work"/err; }

image=$work/RM620.bin
"$TA_MKIMAGE" --payload 20000 "$image" >/dev/null || fail "ta-mkimage failed"

# The TAs, each with settings of its own (its S7 tells it apart).
tas=(1 2 3 4)
[ "$mode" != xargs ] && tas=(1 2 3 4 5)
links=()
for n in "${tas[@]}"; do
  extra=()
  if [ "$mode" != xargs ]; then
    case $n in
      1 | 2) extra=(--version 1.00) ;;
      3 | 4) extra=(--version 0.98) ;;
      5) extra=(--fault mode-init:silence) ;;
    esac
  fi
  start_sim "$work/tty$n" "$work/sim$n.log" --pace --areas 2 --erase-time 1500 --restart-time 3000 "${extra[@]}" \
    --listing-text "ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=6$n\r\n" \
    --transcript "$work/ta$n.transcript" --payload-out "$work/payload$n"
  links+=("$work/tty$n")
done
wait_for_paths "${links[@]}"
tail -c +25 "$image" >"$work/expected-payload"

# Each of the four TAs that answer got the image and its own settings back.
check_tas() {
  for n in 1 2 3 4; do
    cmp -s "$work/expected-payload" "$work/payload$n" || fail "TA $n received another payload"
    host_bytes "$work/ta$n.transcript" >"$work/host$n"
    grep -qF "ATS0=0S7=6$n\\r" "$work/host$n" || fail "TA $n did not get its own settings back"
    for m in 1 2 3 4; do
      [ "$m" = "$n" ] && continue
      ! grep -qF "S7=6$m\\r" "$work/host$n" || fail "TA $n got the settings of TA $m"
    done
  done
  # Each run kept its own backup.
  [ "$(ls "$XDG_STATE_HOME"/ta-verup/settings-* | wc -l)" = 4 ] || fail "expected 4 backups: $(ls "$XDG_STATE_HOME/ta-verup")"
  for n in 1 2 3 4; do
    grep -lq "S7=6$n" "$XDG_STATE_HOME"/ta-verup/settings-* || fail "no backup holds the settings of TA $n"
  done
}

ports="$work/tty1,$work/tty2,$work/tty3,$work/tty4,$work/tty5"
if [ "$mode" = table ]; then
  command -v script >/dev/null || fail "script(1) is missing (util-linux)"
  started=$(date +%s)
  # A terminal 100 columns wide: the rows fit with their bars.
  script -qefc "stty cols 100; exec \"$TA_VERUP_CLI\" --yes --ports \"$ports\" \"$image\"" /dev/null \
    >"$work/out" 2>"$work/err" </dev/null
  status=$?
  elapsed=$(($(date +%s) - started))
  [ "$status" = 1 ] || fail "exit status $status, expected 1 (the silent port failed)"
  check_tas
  tr -d '\r' <"$work/out" >"$work/screen"
  # Redrawn in place: the cursor goes back up over the rows, many times.
  [ "$(grep -c $'\x1b\\[[0-9]*F' "$work/screen")" -ge 5 ] || fail "the rows were not redrawn in place"
  # The last drawing of the rows, above the summary: each port's result.
  last=$(sed -n '/^\[まとめ\]$/q;p' "$work/screen" | sed 's/\x1b\[[0-9]*F\x1b\[J/\n/g' | tail -n 5)
  for n in 1 2 3 4; do
    printf '%s\n' "$last" | grep -q "^$work/tty$n .*完了" || fail "row $n does not end with its result: $last"
  done
  printf '%s\n' "$last" | grep -q "^$work/tty5 .*失敗" || fail "the silent port's row does not say it failed: $last"
  grep -qF "失敗したポート: $work/tty5" "$work/screen" || fail "the summary does not name the silent port"
  echo "ok [rack table] four TAs and a silent port on a terminal in $elapsed s"
  exit 0
fi
if [ "$mode" = json ]; then
  started=$(date +%s)
  "$TA_VERUP_CLI" --yes --json --ports "$ports" "$image" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  elapsed=$(($(date +%s) - started))
  [ "$status" = 1 ] || fail "exit status $status, expected 1 (the silent port failed)"
  check_tas
  python3 - "$work/out" "$work" <<'PY' || fail "the JSON objects are not as expected"
import json, sys
objects = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
work = sys.argv[2]
ports = [f"{work}/tty{n}" for n in range(1, 6)]
versions = [o for o in objects if o.get("event") == "versions"]
assert len(versions) == 1 and sorted(t["port"] for t in versions[0]["tas"]) == ports[:4], versions
last = objects[-1]
assert last["event"] == "result" and last["exit_status"] == 1, last
assert [p["port"] for p in last["ports"]] == ports, last
assert [p["result"] for p in last["ports"]] == ["updated"] * 4 + ["failed"], last
# Every run's object names its port; the rest are the questions asked once
# for all (the start-up question, the versions' table and question).
for o in objects[:-1]:
    assert o.get("port") in ports or o["event"] == "versions" or o.get("caption") in ("ご確認下さい", "バージョンの確認"), o
PY
  echo "ok [rack json] four TAs and a silent port with --json in $elapsed s"
  exit 0
fi
if [ "$mode" = one ]; then
  started=$(date +%s)
  "$TA_VERUP_CLI" --yes --ports "$ports" "$image" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  elapsed=$(($(date +%s) - started))
  [ "$status" = 1 ] || fail "exit status $status, expected 1 (the silent port failed)"
  check_tas
  for n in 1 2 3 4; do
    grep -qF "[$work/tty$n] 本機のバージョンアップが完了しました。" "$work/out" || fail "run $n did not say it ended well"
  done
  [ ! -s "$work/payload5" ] || fail "the silent TA was sent a payload"
  grep -qF "[$work/tty5] [エラー]" "$work/err" || fail "the silent port's error is not on standard error"
  # Asked once, as one table of the four that answered.
  [ "$(grep -c '^\[バージョンの確認\]$' "$work/out")" = 1 ] || fail "the versions were not asked once"
  grep -qF "$work/tty3  620  RM620  領域 2  0.98 → 1.01" "$work/out" || fail "no version line for TA 3"
  # Between the questions and the summary, every line is a port's.
  sed -n '/^\[\//,/^\[まとめ\]$/p' "$work/out" | sed '$d' | grep -v "^\[$work/tty[1-5]\] " &&
    fail "a run's line without its port"
  grep -qF "[まとめ]" "$work/out" || fail "no summary"
  for n in 1 2 3 4; do grep -qF "$work/tty$n  620  " "$work/out" || fail "no summary line for TA $n"; done
  grep -qF "失敗したポート: $work/tty5" "$work/out" || fail "the summary does not name the silent port"
  # One record per port.
  [ "$(ls "$XDG_STATE_HOME"/ta-verup/logs/ | wc -l)" = 5 ] || fail "expected 5 records"
  echo "ok [rack one] four TAs and a silent port in one command in $elapsed s"
  exit 0
fi

# The README's line, with each run's output kept apart.
started=$(date +%s)
printf '%s\n' "$work"/tty1 "$work"/tty2 "$work"/tty3 "$work"/tty4 |
  xargs -P 4 -I{} sh -c '"$1" --yes --port "$2" "$3" >"$2.log" 2>&1; echo $? >"$2.status"' sh \
    "$TA_VERUP_CLI" {} "$image"
elapsed=$(($(date +%s) - started))

for n in 1 2 3 4; do
  cp "$work/tty$n.log" "$work/cli$n.log" 2>/dev/null
  [ "$(cat "$work/tty$n.status" 2>/dev/null)" = 0 ] || fail "run $n ended with status $(cat "$work/tty$n.status")"
done
check_tas
echo "ok [rack xargs] four TAs in $elapsed s"
