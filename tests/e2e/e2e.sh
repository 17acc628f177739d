#!/usr/bin/env bash
# One end-to-end case: ta-sim on a real pseudo-terminal, ta-verup-cli
# against it, then the exit status, the messages and what the TA received.
#
#   e2e.sh CASE     (TA_SIM, TA_MKIMAGE and TA_VERUP_CLI name the programs)
set -uo pipefail

case_name=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-e2e-$case_name.XXXXXX")
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill -INT "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  if [ "${KEEP_E2E:-}" = "" ]; then rm -rf "$work"; else echo "kept $work"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL [$case_name]: $*"
  echo "--- stdout"; cat "$work/out" 2>/dev/null
  echo "--- stderr (last 40 lines)"; tail -n 40 "$work/err" 2>/dev/null
  echo "--- transcript (last 30 lines)"; tail -n 30 "$work/transcript" 2>/dev/null
  exit 1
}

link=$work/ttyTA
image=$work/RM620.bin
mkimage_args=()
sim_args=(--erase-time 1500 --restart-time 3000)
expect_status=0
expect_out=""
expect_err=""
check_payload=yes
check_restore=no

success="本機のバージョンアップが完了しました。"
restore_failed="本機のバージョンアップは完了しましたが、"
verup_failed="バージョンアップに失敗しました。"
no_response="TAからの応答がありません。"
wrong_file="製品IDが異なっています。正しいファイルを選択して下さい。"

case $case_name in
  two_area_usb)
    sim_args+=(--areas 2 --restart usb)
    expect_out=$success; check_restore=yes ;;
  one_area)
    sim_args+=(--areas 1 --restart uart)
    expect_out=$success; check_restore=yes ;;
  loaderr)
    sim_args+=(--areas 1 --fault verdict:refuse)
    expect_status=1; expect_err=$verup_failed ;;
  silent_ta)
    # Echo off as well: an echoing TA has said something after all.
    sim_args+=(--power-on-modes E0Q0V1 --fault mode-init:silence)
    expect_status=1; expect_err=$no_response; check_payload=no ;;
  wrong_image)
    mkimage_args+=(--id RM999)
    expect_status=1; expect_err=$wrong_file; check_payload=no ;;
  restore_error)
    sim_args+=(--areas 1 --fault restore:error,match=ATS0)
    expect_status=4; expect_err=$restore_failed ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac

"$TA_MKIMAGE" "${mkimage_args[@]}" --payload 3000 "$image" >/dev/null || fail "ta-mkimage failed"

"$TA_SIM" --link "$link" --pace --transcript "$work/transcript" --payload-out "$work/payload" \
  "${sim_args[@]}" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$link" ] && break; sleep 0.05; done
[ -e "$link" ] || fail "ta-sim did not publish $link"

"$TA_VERUP_CLI" --port "$link" --yes "$image" >"$work/out" 2>"$work/err" </dev/null
status=$?

kill -INT "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; sim_pid=

[ "$status" -eq "$expect_status" ] || fail "exit status $status, expected $expect_status"
if [ -n "$expect_out" ]; then grep -qF -- "$expect_out" "$work/out" || fail "stdout lacks: $expect_out"; fi
if [ -n "$expect_err" ]; then grep -qF -- "$expect_err" "$work/err" || fail "stderr lacks: $expect_err"; fi
if [ "$expect_status" -ne 0 ]; then
  ! grep -qF -- "$success" "$work/out" || fail "the success text was shown on a failed run"
fi

if [ "$check_payload" = yes ]; then
  tail -c +25 "$image" >"$work/expected-payload"
  [ -f "$work/payload" ] || fail "the TA received no payload"
  cmp -s "$work/expected-payload" "$work/payload" || fail "the payload the TA received differs from the image"
fi

if [ "$check_restore" = yes ]; then
  # Everything the host sent, escaped, in one line (the transcript has a
  # line per piece, and a paced line delivers small pieces).
  sed -n 's/^[0-9.]* H> "\(.*\)"$/\1/p' "$work/transcript" | tr -d '\n' >"$work/host"
  # The recorded lines come back last, the settings stored and the TA's
  # closing command after them.
  grep -qF 'ATS0=0S7=60\r' "$work/host" || fail "the recorded settings were not played back"
  [ "$(tail -c 15 "$work/host")" = 'AT&W\rAT\\T99\r' ] || fail "the restore did not end with AT&W and AT\\T99"
fi

echo "ok [$case_name]"
