#!/usr/bin/env bash
# A rack in one command: four TAs of two versions and one port whose TA is
# silent, updated by one ta-verup-cli on a pipe. The four get the image and
# their own settings back, every run's line carries its port, the summary
# names the silent port, and the exit status is the failure's.
#
#   rack_one.sh     (TA_SIM, TA_MKIMAGE and TA_VERUP_CLI name the programs)
set -uo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/tav-e2e-rack-one.XXXXXX")
export XDG_STATE_HOME=$work/state   # never the user's own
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
  echo "FAIL [rack_one]: $*"
  for f in "$work"/out "$work"/err; do [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 40 "$f"; }; done
  exit 1
}

image=$work/RM620.bin
"$TA_MKIMAGE" --payload 20000 "$image" >/dev/null || fail "ta-mkimage failed"

for n in 1 2 3 4 5; do
  case $n in
    1 | 2) extra=(--version 1.00) ;;
    3 | 4) extra=(--version 0.98) ;;
    5) extra=(--fault mode-init:silence) ;;
  esac
  "$TA_SIM" --link "$work/tty$n" --pace --areas 2 --erase-time 1500 --restart-time 3000 "${extra[@]}" \
    --listing-text "ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=6$n\r\n" \
    --transcript "$work/ta$n.transcript" --payload-out "$work/payload$n" >"$work/sim$n.log" 2>&1 &
  sims+=($!)
done
for n in 1 2 3 4 5; do
  for _ in $(seq 100); do [ -e "$work/tty$n" ] && break; sleep 0.05; done
  [ -e "$work/tty$n" ] || fail "ta-sim $n did not publish its link"
done

started=$(date +%s)
"$TA_VERUP_CLI" --yes --ports "$work/tty1,$work/tty2,$work/tty3,$work/tty4,$work/tty5" "$image" \
  >"$work/out" 2>"$work/err" </dev/null
status=$?
elapsed=$(($(date +%s) - started))
[ "$status" = 1 ] || fail "exit status $status, expected 1 (the silent port failed)"

tail -c +25 "$image" >"$work/expected-payload"
for n in 1 2 3 4; do
  cmp -s "$work/expected-payload" "$work/payload$n" || fail "TA $n received another payload"
  sed -n 's/^[0-9.]* H> "\(.*\)"$/\1/p' "$work/ta$n.transcript" | tr -d '\n' >"$work/host$n"
  grep -qF "ATS0=0S7=6$n\\r" "$work/host$n" || fail "TA $n did not get its own settings back"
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
# One record per port, one backup per TA that answered.
[ "$(ls "$XDG_STATE_HOME"/ta-verup/logs/ | wc -l)" = 5 ] || fail "expected 5 records"
[ "$(ls "$XDG_STATE_HOME"/ta-verup/settings-* | wc -l)" = 4 ] || fail "expected 4 backups"
echo "ok [rack_one] four TAs and a silent port in $elapsed s"
