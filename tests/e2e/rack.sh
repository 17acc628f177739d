#!/usr/bin/env bash
# A rack of four TAs updated at once, as the README shows it: one
# ta-verup-cli per port started by xargs -P, each against its own ta-sim.
# Every run must end as if it were alone: each TA gets the image and its
# own settings back, each run keeps its own backup, and none waits for
# another.
#
#   rack.sh     (TA_SIM, TA_MKIMAGE and TA_VERUP_CLI name the programs)
set -uo pipefail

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
  echo "FAIL [rack]: $*"
  for f in "$work"/*.log; do [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 20 "$f"; }; done
  exit 1
}

image=$work/RM620.bin
"$TA_MKIMAGE" --payload 20000 "$image" >/dev/null || fail "ta-mkimage failed"

# Four TAs, each with settings of its own (its S7 tells it apart).
for n in 1 2 3 4; do
  "$TA_SIM" --link "$work/tty$n" --pace --areas 2 --erase-time 1500 --restart-time 3000 \
    --listing-text "ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=6$n\r\n" \
    --transcript "$work/ta$n.transcript" --payload-out "$work/payload$n" >"$work/sim$n.log" 2>&1 &
  sims+=($!)
done
for n in 1 2 3 4; do
  for _ in $(seq 100); do [ -e "$work/tty$n" ] && break; sleep 0.05; done
  [ -e "$work/tty$n" ] || fail "ta-sim $n did not publish its link"
done

# The README's line, with each run's output kept apart.
started=$(date +%s)
printf '%s\n' "$work"/tty1 "$work"/tty2 "$work"/tty3 "$work"/tty4 |
  xargs -P 4 -I{} sh -c '"$1" --yes --port "$2" "$3" >"$2.log" 2>&1; echo $? >"$2.status"' sh \
    "$TA_VERUP_CLI" {} "$image"
elapsed=$(($(date +%s) - started))

tail -c +25 "$image" >"$work/expected-payload"
for n in 1 2 3 4; do
  cp "$work/tty$n.log" "$work/cli$n.log" 2>/dev/null
  [ "$(cat "$work/tty$n.status" 2>/dev/null)" = 0 ] || fail "run $n ended with status $(cat "$work/tty$n.status")"
  cmp -s "$work/expected-payload" "$work/payload$n" || fail "TA $n received another payload"
  sed -n 's/^[0-9.]* H> "\(.*\)"$/\1/p' "$work/ta$n.transcript" | tr -d '\n' >"$work/host$n"
  grep -qF "ATS0=0S7=6$n\\r" "$work/host$n" || fail "TA $n did not get its own settings back"
  for m in 1 2 3 4; do
    [ "$m" = "$n" ] && continue
    ! grep -qF "S7=6$m\\r" "$work/host$n" || fail "TA $n got the settings of TA $m"
  done
done
# Each run kept its own backup.
# (Beside them, logs/ holds the runs' records.)
[ "$(ls "$XDG_STATE_HOME"/ta-verup/settings-* | wc -l)" = 4 ] || fail "expected 4 backups: $(ls "$XDG_STATE_HOME/ta-verup")"
for n in 1 2 3 4; do
  grep -lq "S7=6$n" "$XDG_STATE_HOME"/ta-verup/settings-* || fail "no backup holds the settings of TA $n"
done
echo "ok [rack] four TAs in $elapsed s"
