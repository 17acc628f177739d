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
#
#   rack.sh xargs|one     (TA_SIM, TA_MKIMAGE and TA_VERUP_CLI name the programs)
set -uo pipefail
mode=${1:-xargs}

work=$(mktemp -d "${TMPDIR:-/tmp}/tav-e2e-rack.XXXXXX")
export XDG_STATE_HOME=$work/state   # never the user's own
# The runs' port locks too: in a runtime folder of the case's own.
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill -INT "$pid" 2>/dev/null; done
  for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null; done
  if [ "${KEEP_E2E:-}" = "" ]; then rm -rf "$work"; else echo "kept $work"; fi
}
trap cleanup EXIT
fail() {
  echo "FAIL [rack $mode]: $*"
  for f in "$work"/*.log "$work"/out "$work"/err; do [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 30 "$f"; }; done
  exit 1
}

image=$work/RM620.bin
"$TA_MKIMAGE" --payload 20000 "$image" >/dev/null || fail "ta-mkimage failed"

# The TAs, each with settings of its own (its S7 tells it apart).
tas=(1 2 3 4)
[ "$mode" = one ] && tas=(1 2 3 4 5)
for n in "${tas[@]}"; do
  extra=()
  if [ "$mode" = one ]; then
    case $n in
      1 | 2) extra=(--version 1.00) ;;
      3 | 4) extra=(--version 0.98) ;;
      5) extra=(--fault mode-init:silence) ;;
    esac
  fi
  "$TA_SIM" --link "$work/tty$n" --pace --areas 2 --erase-time 1500 --restart-time 3000 "${extra[@]}" \
    --listing-text "ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=6$n\r\n" \
    --transcript "$work/ta$n.transcript" --payload-out "$work/payload$n" >"$work/sim$n.log" 2>&1 &
  sims+=($!)
done
for n in "${tas[@]}"; do
  for _ in $(seq 100); do [ -e "$work/tty$n" ] && break; sleep 0.05; done
  [ -e "$work/tty$n" ] || fail "ta-sim $n did not publish its link"
done
tail -c +25 "$image" >"$work/expected-payload"

# Each of the four TAs that answer got the image and its own settings back.
check_tas() {
  for n in 1 2 3 4; do
    cmp -s "$work/expected-payload" "$work/payload$n" || fail "TA $n received another payload"
    sed -n 's/^[0-9.]* H> "\(.*\)"$/\1/p' "$work/ta$n.transcript" | tr -d '\n' >"$work/host$n"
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

if [ "$mode" = one ]; then
  started=$(date +%s)
  "$TA_VERUP_CLI" --yes --ports "$work/tty1,$work/tty2,$work/tty3,$work/tty4,$work/tty5" "$image" \
    >"$work/out" 2>"$work/err" </dev/null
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
