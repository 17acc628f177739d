#!/usr/bin/env bash
# The record every run of ta-verup-cli keeps in logs/ beside the backups,
# against ta-sim on a real pseudo-terminal:
#   update               a whole update, from the program's name to its result
#   failure_after_erase  the TA refuses the image after the erase: the box
#                        tells where the backup is, and so does the record
#   killed_in_transfer   the program killed (SIGKILL) while the image goes
#                        out: the record is readable up to then
#
#   record.sh CASE     (TA_SIM, TA_MKIMAGE and TA_VERUP_CLI name the programs)
set -uo pipefail

case_name=$1
label="record $case_name"
. "$(dirname "$0")/lib.sh"
e2e_work "tav-e2e-record-$case_name"
e2e_own_state
backups=$XDG_STATE_HOME/ta-verup
logs=$backups/logs
cli_pid=
before_cleanup() {
  [ -n "$cli_pid" ] && kill -KILL "$cli_pid" 2>/dev/null && wait "$cli_pid" 2>/dev/null
  return 0
}
on_fail() { show_tails 30 "$work"/*.out "$work"/*.err "$logs"/*; }

link=$work/ttyTA
image=$work/RM620.bin
payload=3000
[ "$case_name" = killed_in_transfer ] && payload=400000  # some 35 s on the line
"$TA_MKIMAGE" --version 1.05 --payload "$payload" "$image" >/dev/null || fail "ta-mkimage failed"

sim_args=(--areas 1 --erase-time 1000 --restart-time 2000)
[ "$case_name" = failure_after_erase ] && sim_args+=(--fault verdict:error)
start_sim "$link" "$work/sim.log" --pace "${sim_args[@]}"
wait_for_paths "$link"

# The one record of the run, and its text.
the_record() {
  local n
  n=$(ls "$logs" 2>/dev/null | wc -l)
  [ "$n" = 1 ] || fail "expected one record in $logs, found $n"
  ls "$logs"/run-*-ttyTA.log 2>/dev/null | head -n 1
}
# Each of the given texts in the record, in this order.
in_order() {
  python3 - "$1" "${@:2}" <<'PY' || fail "the record is not as expected"
import sys
text = open(sys.argv[1], encoding="utf-8").read()
at = 0
for want in sys.argv[2:]:
    found = text.find(want, at)
    if found < 0:
        print("missing after %d: %r" % (at, want)); sys.exit(1)
    at = found + 1
PY
}
head_lines=("ta-verup-cli 3.01
開始: " "
動作: バージョンアップ
ポート: $link、115200 bit/s
ファイル: $image
" "
ファイルのヘッダ: バージョン 1.05、製品ID RM620" " ms open $link 115200
" ' ms > "ATE0Q0V1\\Q3\r"
' "
TA: 製品コード 620、製品ID RM620、ファームウェア領域 1、バージョン 1.00
")

case $case_name in
  update)
    timeout 200 "$TA_VERUP_CLI" --yes --port "$link" "$image" >"$work/cli.out" 2>"$work/cli.err" </dev/null
    [ $? = 0 ] || fail "exit status not 0"
    record=$(the_record)
    [ "$(stat -c %a "$record")" = 600 ] || fail "record mode $(stat -c %a "$record")"
    [ "$(stat -c %a "$logs")" = 700 ] || fail "logs folder mode $(stat -c %a "$logs")"
    in_order "$record" "${head_lines[@]}" "
  答え: はい (--yes)
" "
設定値を保存しました: $backups/settings-" "
状態: [バージョンアップ中] ファームウェアファイルを転送中です。" ' ms < "\r\nLOADCOM' "
表示: [完了]
  本機のバージョンアップが完了しました。" "
結果: updated (終了ステータス 0)
"
    # The terminal said what it always said.
    ! grep -q "記録" "$work/cli.out" "$work/cli.err" || fail "the terminal mentions the record"
    # The image in short: its stretches from its first byte to its last, and
    # the SHA-256 of what went out beside the image's, which sha256sum agrees with.
    sum=$(tail -c +25 "$image" | sha256sum | cut -d' ' -f1)
    grep -q ' ms > image 0\.\.[0-9]*: [0-9]* bytes in [0-9]* writes, [0-9]* ms$' "$record" || fail "no first stretch"
    grep -q " ms > image [0-9]*\.\.$((payload - 1)): " "$record" || fail "no stretch ends at the image's last byte"
    grep -qF "image sent: $payload bytes, SHA-256 $sum; the image's payload: $payload bytes, SHA-256 $sum (the same)" \
      "$record" || fail "no digest of what went out beside the image's ($sum)"
    ! grep -q ' ms > "\\x' "$record" || fail "the record keeps payload bytes one by one"
    ;;
  failure_after_erase)
    timeout 200 "$TA_VERUP_CLI" --yes --port "$link" "$image" >"$work/cli.out" 2>"$work/cli.err" </dev/null
    [ $? = 1 ] || fail "exit status not 1"
    backup=$(ls "$backups"/settings-*.txt)
    [ -f "$backup" ] || fail "no backup"
    # The box's own text, then where the backup is and how it goes back.
    python3 - "$work/cli.err" "$backup" <<'PY' || fail "the box does not end with the backup's place"
import sys
err = open(sys.argv[1], encoding="utf-8").read()
b = sys.argv[2]
want = ("[エラー]\nバージョンアップに失敗しました。\n設定値のバックアップ: " + b +
        "\nta-verup-cli --restore-settings " + b + " で書き戻せます。\n")
if want not in err:
    print(err); sys.exit(1)
PY
    in_order "$(the_record)" "${head_lines[@]}" ' ms < "\r\nLOADERR' "
エラー表示: [エラー]
  バージョンアップに失敗しました。
  設定値のバックアップ: $backup
  ta-verup-cli --restore-settings $backup で書き戻せます。
結果: failed (終了ステータス 1)
"
    ;;
  killed_in_transfer)
    "$TA_VERUP_CLI" --yes --port "$link" "$image" >"$work/cli.out" 2>"$work/cli.err" </dev/null &
    cli_pid=$!
    # Until the record has the transfer going, then until it has grown
    # again while the image still goes out: the bytes are written as they go.
    record=
    for _ in $(seq 1200); do
      record=$(ls "$logs"/run-*.log 2>/dev/null | head -n 1)
      [ -n "$record" ] && grep -q '^進行: 10 %' "$record" 2>/dev/null && break
      sleep 0.1
    done
    grep -q '^進行: 10 %' "$record" 2>/dev/null || fail "the transfer never showed in the record"
    size=$(stat -c %s "$record")
    for _ in $(seq 600); do [ "$(stat -c %s "$record")" -gt "$size" ] && break; sleep 0.1; done
    kill -KILL "$cli_pid"
    wait "$cli_pid" 2>/dev/null
    cli_pid=
    in_order "$record" "${head_lines[@]}" "
状態: [バージョンアップ中] ファームウェアファイルを転送中です。" "
進行: 10 %" ' ms > image '
    ! grep -q '^結果: ' "$record" || fail "a killed run has a result"
    [ "$(tail -c 1 "$record" | od -An -c | tr -d ' ')" = '\n' ] || fail "the record ends in the middle of a line"
    # The payload is told up to the kill: the transfer's stretches go past
    # the gauge's 10 %.
    python3 - "$record" <<'PY' || fail "no stretch of the image recorded after the gauge's 10 %"
import sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
at = max(i for i, l in enumerate(lines) if l.startswith("進行: 10 %"))
sent = [l for l in lines[at:] if " ms > image " in l]
sys.exit(0 if sent else 1)
PY
    ;;
  *) fail "no such case" ;;
esac
echo "ok [record $case_name]"
