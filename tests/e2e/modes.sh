#!/usr/bin/env bash
# End-to-end cases of ta-verup-cli's ways to run besides a plain update:
# --json, --check, the settings' backup with --settings-out, and
# --restore-settings, each with ta-sim on a real pseudo-terminal.
#
#   modes.sh CASE     (TA_SIM, TA_MKIMAGE and TA_VERUP_CLI name the programs)
set -uo pipefail

case_name=$1
label=$case_name
. "$(dirname "$0")/lib.sh"
e2e_work "tav-e2e-modes-$case_name"
e2e_own_state
backups=$XDG_STATE_HOME/ta-verup
on_fail() { show_tails 30 "$work"/*.out "$work"/*.err; }

success="本機のバージョンアップが完了しました。"
fits="判定: このファイルはこの TA に適合します。"
does_not_fit="判定: このファイルはこの TA に適合しません。"
restored="保存された設定値を本器に戻しました。"

link=$work/ttyTA
image=$work/RM620.bin
"$TA_MKIMAGE" --payload 3000 "$image" >/dev/null || fail "ta-mkimage failed"

# Starts a fresh ta-sim with a transcript of its own: fresh_sim NAME [ARGS...]
fresh_sim() {
  local name=$1; shift
  start_sim "$link" "$work/$name.sim" --pace --transcript "$work/$name.transcript" --erase-time 1500 --restart-time 3000 "$@"
  wait_for_paths "$link"
}

# Runs ta-verup-cli NAME EXPECTED_STATUS [ARGS...] against the running ta-sim.
run_cli() {
  local name=$1 want=$2; shift 2
  timeout 240 "$TA_VERUP_CLI" --port "$link" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
  local status=$?
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, expected $want"
}

case $case_name in
  json_update)
    fresh_sim ta --areas 1
    run_cli json 0 --json --yes "$image"
    stop_sims
    # Every line one JSON object; the last the result.
    python3 - "$work/json.out" <<'EOF' || fail "standard output is not one JSON object per line"
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
objs = [json.loads(l) for l in lines]
assert all(isinstance(o, dict) and "event" in o for o in objs)
events = [o["event"] for o in objs]
assert objs[-1] == {"event": "result", "result": "updated", "exit_status": 0}, objs[-1]
for e in ("status", "progress", "question", "box", "settings_saved", "hidden"):
    assert e in events, e
rates = [o for o in objs if o["event"] == "progress" and "bytes_per_second" in o]
assert rates and all(o["bytes_per_second"] > 0 for o in rates)
assert any(o["event"] == "box" and o["caption"] == "完了" for o in objs)
EOF
    [ ! -s "$work/json.err" ] || fail "standard error not empty"
    ;;

  check_fits)
    fresh_sim ta --areas 2
    run_cli check 0 --check --yes "$image"
    stop_sims
    grep -qF -- "$fits" "$work/check.out" || fail "no verdict"
    grep -qF -- "TA のファームウェア領域: 2" "$work/check.out" || fail "no areas"
    # Nothing beyond what a declined run sends: the settings are never asked for.
    ! grep -qF 'AT&Vset' "$work/ta.transcript" || fail "the settings were asked for"
    [ ! -d "$backups" ] || fail "a backup was written"
    ;;

  check_wrong_image)
    "$TA_MKIMAGE" --id RM999 --payload 3000 "$image" >/dev/null || fail "ta-mkimage failed"
    fresh_sim ta --areas 1
    run_cli check 1 --check --yes "$image"
    stop_sims
    grep -qF -- "$does_not_fit" "$work/check.out" || fail "no verdict"
    grep -qF -- "製品IDが異なっています。正しいファイルを選択して下さい。" "$work/check.err" || fail "no error box"
    ;;

  restore_after_failed_update)
    # What a successful update plays back after its version check.
    fresh_sim good --areas 1
    run_cli good 0 --yes "$image"
    stop_sims
    host_bytes "$work/good.transcript" | sed 's/.*AT\\\\I\\r//' >"$work/good.restore"
    grep -qF 'AT&W\r' "$work/good.restore" || fail "the successful run restored nothing"
    rm -rf "$backups"

    # An update that fails after the erase: the TA has lost its settings,
    # the backup and the file asked for keep them.
    fresh_sim failed --areas 1 --fault verdict:refuse
    run_cli failed 1 --yes --settings-out "$work/mine.txt" "$image"
    stop_sims
    grep -q -- "-- erase begins" "$work/failed.transcript" || fail "the failed run never erased"
    backup=$(ls "$backups"/* 2>/dev/null | head -n 1)
    [ -n "$backup" ] || fail "no backup in $backups"
    grep -qF -- "設定値を保存しました: $backup" "$work/failed.out" || fail "the backup's path was not printed"
    cmp -s "$backup" "$work/mine.txt" || fail "--settings-out differs from the backup"
    [ "$(stat -c %a "$backup")" = 600 ] || fail "the backup is readable by others"

    # Played back to a fresh TA in its normal mode: the same lines.
    fresh_sim fresh --areas 1
    run_cli restore 0 --restore-settings "$backup"
    stop_sims
    grep -qF -- "$restored" "$work/restore.out" || fail "no completion"
    host_bytes "$work/fresh.transcript" | sed 's/^ATE0Q0V1\\\\Q3\\r//' >"$work/fresh.restore"
    cmp -s "$work/good.restore" "$work/fresh.restore" ||
      fail "the restore sent other lines: $(cat "$work/fresh.restore") instead of $(cat "$work/good.restore")"
    ;;

  restore_refused_line)
    printf 'ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=60\r\nAT\\N3&K3\r\n\r\nOK\r\n' >"$work/saved.txt"
    fresh_sim ta --areas 1 --fault restore:error,match=ATS0
    run_cli restore 4 --restore-settings "$work/saved.txt"
    stop_sims
    grep -qF -- "[エラー]" "$work/restore.err" || fail "no error box"
    ;;

  restore_not_a_listing)
    printf 'AT\0\1\2\377\r\n\r\nOK\r\n' >"$work/saved.txt"
    fresh_sim ta --areas 1
    run_cli restore 1 --restore-settings "$work/saved.txt"
    stop_sims
    grep -qF -- "ta-verup-cli: $work/saved.txt: " "$work/restore.err" || fail "no reason given"
    ! grep -q -- " H> " "$work/ta.transcript" || fail "the TA was sent something"
    ;;

  restore_update_dialogue)
    # A file of the update's own dialogue: played back, it would restart
    # the TA into its loader and have it erase. Refused before the port
    # is opened; the TA hears nothing.
    printf 'AT&Vlup\r\nY\r\nY\r\n\r\nOK\r\n' >"$work/saved.txt"
    fresh_sim ta --areas 1
    run_cli restore 1 --restore-settings "$work/saved.txt"
    stop_sims
    grep -qF -- "ta-verup-cli: $work/saved.txt: 1 行目 \"AT&Vlup\" はバージョンアップの手順のコマンドです" "$work/restore.err" ||
      fail "no reason given"
    ! grep -q -- " H> " "$work/ta.transcript" || fail "the TA was sent something"
    grep -qF -- "ta-sim: state command, version 1.00, not erased" "$work/ta.sim" || fail "the TA was left otherwise"
    ;;

  restore_from_fifo)
    # A named pipe nobody writes to must not hold the program in its open,
    # deaf to Ctrl-C: refused at once, its path said once.
    mkfifo "$work/saved.txt"
    fresh_sim ta --areas 1
    run_cli restore 1 --restore-settings "$work/saved.txt"
    stop_sims
    [ "$(cat "$work/restore.err")" = "ta-verup-cli: $work/saved.txt: 通常のファイルではありません (名前付きパイプ)。" ] ||
      fail "unexpected: $(cat "$work/restore.err")"
    ! grep -q -- " H> " "$work/ta.transcript" || fail "the TA was sent something"
    ;;

  json_usage_error)
    # Asked for JSON, a refused command line gets it too: one object per
    # line, the result last; people read the error on standard error.
    "$TA_VERUP_CLI" --json --port "$link" --speed 9600 "$image" >"$work/usage.out" 2>"$work/usage.err" </dev/null
    status=$?
    [ "$status" -eq 2 ] || fail "exit status $status, expected 2"
    python3 - "$work/usage.out" <<'EOF2' || fail "standard output is not the JSON ending"
import json, sys
objs = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8").read().splitlines()]
assert [o["event"] for o in objs] == ["usage_error", "result"], objs
assert objs[-1] == {"event": "result", "result": "none", "exit_status": 2}, objs[-1]
assert "9600" in objs[0]["error"], objs[0]
EOF2
    grep -qF -- "ta-verup-cli: " "$work/usage.err" || fail "no error for people"
    ;;

  settings_out_special)
    # --settings-out naming a special file: a named pipe is written in
    # place to its reader, a link leads to the file it names and stays, a
    # device is never replaced (nor written); the run goes on. Each TA
    # refuses the update mode, so that each run ends right after writing.
    refusing=(--areas 1 --fault update-request:error)
    mkfifo "$work/pipe"
    cat "$work/pipe" >"$work/from-pipe" &
    reader=$!
    fresh_sim pipe "${refusing[@]}"
    run_cli pipe 1 --yes --settings-out "$work/pipe" "$image"
    stop_sims
    wait "$reader"
    [ -p "$work/pipe" ] || fail "the named pipe was replaced"
    backup=$(ls "$backups"/* | head -n 1)
    [ -n "$backup" ] || fail "no backup"
    cmp -s "$backup" "$work/from-pipe" || fail "the pipe's reader did not get the listing"
    grep -qF -- "ta-sim: state command, version 1.00, not erased" "$work/pipe.sim" || fail "the TA was left otherwise"

    printf 'old' >"$work/target.txt"
    ln -s target.txt "$work/link.txt"
    fresh_sim link "${refusing[@]}"
    run_cli link 1 --yes --settings-out "$work/link.txt" "$image"
    stop_sims
    [ -L "$work/link.txt" ] || fail "the link was replaced"
    cmp -s "$backup" "$work/target.txt" || fail "the file the link names did not get the listing"

    # A node of the null device of our own (never the system's /dev/null).
    if mknod "$work/null" c 1 3 2>/dev/null; then
      fresh_sim device "${refusing[@]}"
      run_cli device 1 --yes --settings-out "$work/null" "$image"
      stop_sims
      [ -c "$work/null" ] || fail "the device was replaced by a file"
      grep -qF -- "--settings-out で指定されたファイルに設定値を書き込めませんでした。" "$work/device.err" ||
        fail "the refusal does not say it was the file asked for: $(cat "$work/device.err")"
      grep -qF -- "$work/null: 通常のファイルでも名前付きパイプでもないため、書き込みません (デバイス)" "$work/device.err" ||
        fail "the refusal was not told: $(cat "$work/device.err")"
      grep -qF -- "AT&Vlup" "$work/device.transcript" || fail "the run did not go on after the refusal"
    fi
    ;;

  *) echo "unknown case $case_name"; exit 2 ;;
esac
echo "ok [$case_name]"
