#!/usr/bin/env bash
# One end-to-end case: ta-sim on a real pseudo-terminal, ta-verup-cli
# against it, then the exit status, the messages, how long the run took and
# what the TA received.
#
#   e2e.sh CASE     (TA_SIM, TA_MKIMAGE and TA_VERUP_CLI name the programs)
#
# The table below gives each case its TA, its image, what happens while the
# run goes on (a file replaced, a signal, a port held by someone else) and
# what the run must end with.
set -uo pipefail

case_name=$1
label=$case_name
. "$(dirname "$0")/lib.sh"
e2e_work "tav-e2e-$case_name"
# The settings' backups of these runs stay with the case, never in the
# user's own state folder; the runs' port locks too.
e2e_own_state
cli_pid=
holder_pid=
before_cleanup() {
  [ -n "$cli_pid" ] && kill -KILL "$cli_pid" 2>/dev/null && wait "$cli_pid" 2>/dev/null
  [ -n "$holder_pid" ] && kill -- -"$holder_pid" 2>/dev/null && wait "$holder_pid" 2>/dev/null
  return 0
}
on_fail() {
  echo "--- stdout"; cat "$work/out" 2>/dev/null
  echo "--- stderr (last 40 lines)"; tail -n 40 "$work/err" 2>/dev/null
  echo "--- transcript (last 30 lines)"; tail -n 30 "$work/transcript" 2>/dev/null
}

link=$work/ttyTA
image=$work/RM620.bin
other=$work/RM999.bin    # another product's image
original=$work/original.bin  # the image as it was when the run began
mkimage_args=()
sim_args=(--erase-time 1500 --restart-time 3000)
cli_args=()
run_cli=yes
expect_status=0
expect_out=()
expect_err=()
expect_err_count=()   # "TEXT=N": TEXT on standard error N times or more
check_payload=yes     # yes: the TA received the image's payload; no: not checked
check_restore=no
never_erased=no       # the TA was never told to erase
port_untouched=no     # the host sent the TA nothing at all
no_header=no          # the TA was never sent a transfer header
limit=240             # seconds the run may take before it counts as hung
during=none           # what happens while the run goes on (see act_during)
image_size=           # the image cut or extended (sparse) to this many bytes
image_kind=file       # or a directory or a FIFO in its place
payload=3000          # payload bytes of the image
hold_port=no          # another program holds the port during the run
partial_load=no       # the load began and was cut short
typed=()              # answers typed on a terminal (none: --yes, no terminal)
expect_state=         # how ta-sim says it left the TA ("command, version 1.01, not erased")
then_update=no        # yes: a second update, on the TA as the first run left it, must succeed

success="本機のバージョンアップが完了しました。"
restore_failed="本機のバージョンアップは完了しましたが、"
verup_failed="バージョンアップに失敗しました。"
version_failed="バージョンアップに失敗しました"$'\n'"一度切ってから"
no_response="TAからの応答がありません。"
bad_response="TAからの応答が不正です。"
wrong_file="製品IDが異なっています。正しいファイルを選択して下さい。"
must_finish="バージョンアップを最後まで行う必要があるため、中止できません。このままお待ち下さい。"
aborted="中止しました。"
aborted_erased="バージョンアップを中止しました。"$'\n'"機器のプログラムは消去されています。"
app_title="[ISDN TA バージョンアップ ユーティリティ]"
read_past_end="ファイルの末尾以降を読み取りました"
too_large="ファイルが大きすぎます"
image_changed="ファームウェアファイルが確認後に変更されたため、転送しませんでした。"
port_unusable="指定されたポートは使用できません。"
not_found="指定されたファイルが見つかりません。"
babble=$(printf '~%.0s' $(seq 64))   # 64 bytes every 5 ms: more than the line carries
switch_off="TAが応答しない場合は、TAの電源を一度切ってから入れ直して下さい。"
port_busy="[エラー]"$'\n'"$port_unusable"$'\n'"原因: ポートは使用中です"

case $case_name in
  two_area_usb)
    sim_args+=(--areas 2 --restart usb)
    expect_out=("$success"); check_restore=yes ;;
  one_area)
    sim_args+=(--areas 1 --restart uart)
    expect_out=("$success"); check_restore=yes ;;
  loaderr)
    sim_args+=(--areas 1 --fault verdict:refuse)
    expect_status=1; expect_err=("$verup_failed") ;;
  silent_ta)
    # Echo off as well: an echoing TA has said something after all.
    sim_args+=(--power-on-modes E0Q0V1 --fault mode-init:silence)
    expect_status=1; expect_err=("$no_response"); check_payload=no ;;
  wrong_image)
    mkimage_args+=(--id RM999)
    expect_status=1; expect_err=("$wrong_file"); check_payload=no ;;
  restore_error)
    sim_args+=(--areas 1 --fault restore:error,match=ATS0)
    expect_status=4; expect_err=("$restore_failed") ;;

  # A TA that never falls silent: each wait ends after ten of its silence
  # limits (30 s for these) as after a silence.
  babble_before_load)
    sim_args+=(--areas 1 --fault "identify:chatter:5:0:$babble")
    expect_status=1; expect_err=("$bad_response"); check_payload=no; never_erased=yes; limit=90 ;;
  trickle_before_load)
    sim_args+=(--areas 1 --fault version:chatter:1000)
    expect_status=1; expect_err=("$bad_response"); check_payload=no; never_erased=yes; limit=90 ;;
  babble_after_load)
    # The version check after the restart (which itself comes 30 s after the load).
    sim_args+=(--areas 1 --fault "version-after-load:chatter:5:0:$babble")
    expect_status=1; expect_err=("$version_failed"); limit=150 ;;
  trickle_after_load)
    # The first reconnect attempt is held for its 30 s; the next one is answered.
    sim_args+=(--areas 1 --restart uart --fault mode-after-load:chatter:1000:31000)
    expect_out=("$success"); check_restore=yes; limit=150 ;;

  # Images the TA cannot be sent are refused before the port is opened.
  image_24)
    image_size=24
    expect_status=1; expect_err=("$app_title"$'\n'"$read_past_end"); check_payload=no; port_untouched=yes ;;
  image_27)
    image_size=27
    expect_status=1; expect_err=("$app_title"$'\n'"$read_past_end"); check_payload=no; port_untouched=yes ;;
  image_28)
    # The trailer alone: a size of 0 announced, the TA erased for nothing.
    image_size=28
    expect_status=1; expect_err=("$app_title"$'\n'"$read_past_end"); check_payload=no; port_untouched=yes
    expect_state="command, version 1.00, not erased" ;;
  image_over_4g)
    image_size=$((4294967296 + 28))  # sparse: one byte more than the TA can be told
    expect_status=1; expect_err=("$app_title"$'\n'"$too_large"); check_payload=no; port_untouched=yes ;;
  info_large)
    # --info shows a day-long transfer before anything starts.
    image_size=$((1073741824 + 24)); cli_args=(--info)
    expect_out=("データ: 1073741824 バイト" "転送時間の目安: 約 25 時間 53 分 (1073741824 バイト、115200 bit/s)")
    check_payload=no; port_untouched=yes ;;

  # The image is held open from its check to the transfer.
  image_replaced_during_erase)
    # Another product's image renamed over it: the checked one is sent.
    sim_args+=(--areas 1 --erase-time 4000); during=replace_at_erase
    expect_out=("$success"); check_restore=yes ;;
  image_overwritten_during_erase)
    # Written over in place: nothing is sent.
    sim_args+=(--areas 1 --erase-time 4000); during=overwrite_at_erase
    expect_status=1; expect_err=("$verup_failed"$'\n'"$image_changed"); check_payload=no; no_header=yes ;;

  # SIGTERM and SIGHUP are taken as Ctrl-C: an abort while the transfer
  # runs; after the load, a refusal (again and again) and the run goes on
  # to the end of the restore.
  sigterm_transfer)
    # The TA is erased by now: the abort says so, and where its settings are.
    sim_args+=(--areas 1); payload=40000; during=signal_in_transfer:TERM
    expect_status=3; expect_out=("$aborted"); expect_err=("$aborted_erased" "--restore-settings ")
    check_payload=no; partial_load=yes ;;
  sighup_transfer)
    sim_args+=(--areas 1); payload=40000; during=signal_in_transfer:HUP
    expect_status=3; expect_out=("$aborted"); check_payload=no; partial_load=yes ;;
  sigterm_after_load)
    sim_args+=(--areas 1); during=signals_after_load:TERM:TERM
    expect_out=("$success"); expect_err_count=("$must_finish=2"); check_restore=yes ;;
  sighup_after_load)
    sim_args+=(--areas 1); during=signals_after_load:HUP:TERM
    expect_out=("$success"); expect_err_count=("$must_finish=2"); check_restore=yes ;;
  # Ctrl-\ (SIGQUIT) as well, whose default would end the run on the spot
  # with a core: an erased TA, or a new one without its settings.
  sigquit_transfer)
    sim_args+=(--areas 1); payload=40000; during=signal_in_transfer:QUIT
    expect_status=3; expect_out=("$aborted"); check_payload=no; partial_load=yes ;;
  # From the last block on the TA decides: Ctrl-C is refused, and the new
  # firmware gets its settings back.
  ctrl_c_after_last_block)
    sim_args+=(--areas 1 --verdict-delay 3000); during=signal_after_last_block:INT
    expect_out=("$success"); expect_err_count=("$must_finish=1"); check_restore=yes ;;
  sigquit_after_load)
    sim_args+=(--areas 1); during=signals_after_load:QUIT:QUIT
    expect_out=("$success"); expect_err_count=("$must_finish=2"); check_restore=yes
    expect_state="command, version 1.01, not erased" ;;

  # A run that ends while the TA waits at one of its Y/N prompts answers it
  # "N": the TA does not wait there for the next run.
  decline_at_update_prompt)
    # The first "Y" refused: the TA still shows its update prompt; "N"
    # takes it back to its normal mode, and the next update goes through.
    sim_args+=(--areas 1 --fault first-y:error)
    expect_status=1; expect_err=("$bad_response" "$switch_off"); check_payload=no; never_erased=yes
    expect_state="command, version 1.01, not erased"; then_update=yes ;;
  decline_at_erase_question)
    # The loader named the device but its line was lost: it waits for the
    # "Y" that starts the erase, gets "N" and idles with the program kept.
    sim_args+=(--areas 1 --fault first-y:silence)
    expect_status=1; expect_err=("$switch_off"); check_payload=no; never_erased=yes
    expect_state="loader-idle, version 1.00, not erased" ;;
  sigquit_at_erase_question)
    # Ctrl-\ while the loader's answer is slow to come: aborted, the TA
    # answered "N", the abort says it may need switching off and on.
    sim_args+=(--areas 1 --fault first-y:late:3000); during=signal_at_erase_question:QUIT
    expect_status=3; expect_out=("$aborted"$'\n'"$switch_off"); check_payload=no; never_erased=yes
    expect_state="loader-idle, version 1.00, not erased" ;;

  # A run holds its port from its start to its end: while it waits for the
  # TA to restart (the port closed), another update, a --check and a
  # --restore-settings on the same port are refused at once, and the first
  # run ends as if alone (one erase, one load, its settings back).
  second_runs_while_restarting)
    sim_args+=(--areas 2 --restart usb); during=second_runs_while_restarting
    expect_out=("$success"); check_restore=yes
    expect_state="command, version 1.01, not erased" ;;

  # The port: our own texts, the device and the system's words after them.
  vanishing_ta)
    sim_args+=(--areas 1 --vanish-at 1000)
    expect_status=1; expect_err=("[エラー]"$'\n'"デバイスとの接続が切れました"$'\n'"詳細: $link: ")
    check_payload=no ;;
  busy_port)
    # Another program holds the device itself.
    hold_port=yes
    expect_status=1
    expect_err=("[エラー]"$'\n'"$port_unusable"$'\n'"原因: ポートは使用中です"$'\n'"詳細: $link: ")
    check_payload=no; port_untouched=yes ;;

  # A name that is no file.
  image_directory)
    image_kind=directory
    expect_status=1; expect_err=("$not_found"$'\n'"原因: $image はファイルではありません (フォルダ)")
    check_payload=no; port_untouched=yes ;;
  image_fifo)
    image_kind=fifo
    expect_status=1; expect_err=("$not_found"$'\n'"原因: $image はファイルではありません (名前付きパイプ)")
    check_payload=no; port_untouched=yes ;;

  # On a terminal, an answer that is neither y nor n is asked again.
  answers_on_a_terminal)
    sim_args+=(--areas 1); typed=("maybe" "y" "x" "y")
    expect_out=("[y=OK / n=キャンセル]: maybe"$'\n'"y か n で答えて下さい。"$'\n'"[y=OK / n=キャンセル]: y"$'\n'
                "プログラムを転送しますか？ [y=はい / n=いいえ]: x"$'\n'"y か n で答えて下さい。"$'\n'"プログラムを転送しますか？ [y=はい / n=いいえ]: y"$'\n'
                "$success")
    check_restore=yes ;;

  *) echo "unknown case $case_name"; exit 2 ;;
esac

# Runs ta-verup-cli NAME [ARGS...] on the same port while the first run
# goes on; it must be refused at once, the port held by that run.
refused_run() {
  local name=$1; shift
  timeout 60 "$TA_VERUP_CLI" --port "$link" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
  local status=$?
  [ "$status" -eq 1 ] || fail "$name: exit status $status, expected 1 (refused)"
  [[ $(tr -d '\r' <"$work/$name.err") == *"$port_busy"* ]] || fail "$name: not refused as a busy port: $(cat "$work/$name.err")"
}

act_during() {
  case $during in
    none) ;;
    second_runs_while_restarting)
      # The restart into the loader: the port is closed, the TA away.
      wait_for "$work/out" "== 再起動中 =="
      refused_run second_update --yes "$other"
      # The restart after the load: the TA runs its new program, without
      # its settings yet.
      wait_for "$work/out" "== 再起動中 ==" 2
      refused_run second_check --check --yes "$image"
      printf 'ATS0=1\r\n\r\nOK\r\n' >"$work/other-settings.txt"
      refused_run second_restore --restore-settings "$work/other-settings.txt" ;;
    signal_at_erase_question:*)
      wait_for "$work/transcript" "-- fault on first-y"
      sleep 0.5
      kill -"${during#*:}" "$cli_pid" ;;
    replace_at_erase)
      wait_for "$work/transcript" "-- erase begins"
      mv "$other" "$image" ;;
    overwrite_at_erase)
      wait_for "$work/transcript" "-- erase begins"
      cat "$other" >"$image" ;;
    signal_in_transfer:*)
      wait_for "$work/transcript" "-- header:"
      sleep 0.5
      kill -"${during#*:}" "$cli_pid" ;;
    signal_after_last_block:*)
      # The TA has the whole image (its payload is written out) and has not
      # given its verdict yet.
      for _ in $(seq $((limit * 20))); do [ -s "$work/payload" ] && break; sleep 0.05; done
      [ -s "$work/payload" ] || fail "the TA never had the whole payload"
      kill -"${during#*:}" "$cli_pid" ;;
    signals_after_load:*)
      # After LOADCOM the status shows the restart; a second request a
      # second later is refused the same way.
      wait_for "$work/out" "== 再起動中 =="
      local signals=${during#*:}
      kill -"${signals%%:*}" "$cli_pid"
      sleep 1
      kill -"${signals#*:}" "$cli_pid" ;;
    *) fail "unknown action $during" ;;
  esac
}

"$TA_MKIMAGE" "${mkimage_args[@]}" --payload "$payload" "$image" >/dev/null || fail "ta-mkimage failed"
# Cut short, or made sparse beyond what was written (never gigabytes written).
if [ -n "$image_size" ]; then truncate -s "$image_size" "$image" || fail "truncate failed"; fi
cp --sparse=always "$image" "$original"
"$TA_MKIMAGE" --id RM999 --seed 7 --payload "$payload" "$other" >/dev/null || fail "ta-mkimage failed"
case $image_kind in
  file) ;;
  directory) rm "$image"; mkdir "$image" ;;
  fifo) rm "$image"; mkfifo "$image" ;;
esac

start_sim "$link" "$work/sim.out" --pace --transcript "$work/transcript" --payload-out "$work/payload" "${sim_args[@]}"
wait_for_paths "$link"
if [ "$hold_port" = yes ]; then
  # Another program holds the port, as the port's exclusive open does.
  setsid flock "$link" sleep 120 >/dev/null 2>&1 &
  holder_pid=$!
  sleep 0.3
fi

started=$(date +%s%N)
if [ ${#typed[@]} -eq 0 ]; then
  "$TA_VERUP_CLI" --port "$link" --yes "${cli_args[@]}" "$image" >"$work/out" 2>"$work/err" </dev/null &
  cli_pid=$!
else
  # On a pseudo-terminal of its own (script), each answer typed once its
  # question is on the screen; the terminal stays open until the run has
  # ended. Both streams arrive as the terminal's output.
  command=$(printf '%q ' "$TA_VERUP_CLI" --port "$link" "${cli_args[@]}" "$image")
  {
    asked=0
    for line in "${typed[@]}"; do
      asked=$((asked + 1))
      while [ -d "$work" ] && [ "$(grep -o ']: ' "$work/out" 2>/dev/null | wc -l)" -lt "$asked" ]; do sleep 0.1; done
      sleep 0.2
      printf '%s\n' "$line"
    done
    while [ -d "$work" ] && [ ! -e "$work/done" ]; do sleep 0.2; done
  } | script -qefc "$command" /dev/null >"$work/out" 2>"$work/err" &
  cli_pid=$!
fi
watched=$cli_pid   # the waits end with the run
act_during
# A run that does not end within its limit hangs: that is a failure too.
for _ in $(seq $((limit * 10))); do kill -0 "$cli_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$cli_pid" 2>/dev/null; then
  kill -KILL "$cli_pid"; wait "$cli_pid" 2>/dev/null; cli_pid=
  fail "the run did not end within $limit s"
fi
touch "$work/done"  # the typed answers' terminal may close now
wait "$cli_pid"
status=$?
cli_pid=
elapsed=$((($(date +%s%N) - started) / 1000000000))

if [ "$then_update" = yes ]; then
  # The TA as the first run left it, not switched off and on: first, it was
  # not erased; then an update of it goes through.
  if [ "$never_erased" = yes ]; then
    ! grep -q -- "-- erase begins" "$work/transcript" || fail "the TA was erased"
    never_erased=no
  fi
  timeout "$limit" "$TA_VERUP_CLI" --port "$link" --yes "$image" >"$work/then.out" 2>"$work/then.err" </dev/null
  then_status=$?
  [ "$then_status" -eq 0 ] || fail "the update after it ended with $then_status: $(tail -n 5 "$work/then.err")"
  grep -qF -- "$success" "$work/then.out" || fail "the update after it did not succeed"
fi

stop_sims

# A sanitizer's exit status can pass for an expected failure: its report
# on either program's output fails the case whatever the status.
sanitizer_report='ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer'
for f in err out sim.out; do
  if grep -qE -- "$sanitizer_report" "$work/$f" 2>/dev/null; then
    echo "--- $f (sanitizer report)"; grep -E -A 30 -- "$sanitizer_report" "$work/$f" | head -n 80
    fail "sanitizer report in $f"
  fi
done
[ "$status" -eq "$expect_status" ] || fail "exit status $status, expected $expect_status"
# Texts of several lines are looked for as a whole.
out_text=$(tr -d '\r' <"$work/out")
err_text=$(tr -d '\r' <"$work/err")
for text in "${expect_out[@]}"; do [[ $out_text == *"$text"* ]] || fail "stdout lacks: $text"; done
for text in "${expect_err[@]}"; do [[ $err_text == *"$text"* ]] || fail "stderr lacks: $text"; done
for pair in "${expect_err_count[@]}"; do
  text=${pair%=*}; want=${pair##*=}
  got=$(grep -cF -- "$text" "$work/err")
  [ "$got" -ge "$want" ] || fail "stderr has \"$text\" $got times, expected $want or more"
done
if [ "$expect_status" -ne 0 ]; then
  ! grep -qF -- "$success" "$work/out" || fail "the success text was shown on a failed run"
fi

if [ "$check_payload" = yes ]; then
  tail -c +25 "$original" >"$work/expected-payload"
  [ -f "$work/payload" ] || fail "the TA received no payload"
  cmp -s "$work/expected-payload" "$work/payload" || fail "the payload the TA received differs from the image"
fi

if [ "$never_erased" = yes ]; then
  ! grep -q -- "-- erase begins" "$work/transcript" || fail "the TA was erased"
fi
if [ "$partial_load" = yes ]; then
  grep -q -- "-- header:" "$work/transcript" || fail "the load never began"
  ! grep -q -- "-- payload complete" "$work/transcript" || fail "the load was not cut short"
fi
if [ "$no_header" = yes ]; then
  ! grep -q -- "-- header:" "$work/transcript" || fail "the TA was sent a transfer header"
fi
if [ "$port_untouched" = yes ]; then
  ! grep -q -- " H> " "$work/transcript" || fail "the TA was sent something"
fi

if [ -n "$expect_state" ]; then
  grep -qF -- "ta-sim: state $expect_state" "$work/sim.out" ||
    fail "the TA was left otherwise: $(grep -F 'ta-sim: state' "$work/sim.out") (expected $expect_state)"
fi
if [ "$case_name" = second_runs_while_restarting ]; then
  [ "$(grep -c -- "-- erase begins" "$work/transcript")" = 1 ] || fail "the TA was not erased exactly once"
  [ "$(grep -c -- "-- payload complete" "$work/transcript")" = 1 ] || fail "the TA was not loaded exactly once"
fi

if [ "$check_restore" = yes ]; then
  # Everything the host sent, escaped, in one line (the transcript has a
  # line per piece, and a paced line delivers small pieces).
  host_bytes "$work/transcript" >"$work/host"
  # The recorded lines come back last, the settings stored and the TA's
  # closing command after them.
  grep -qF 'ATS0=0S7=60\r' "$work/host" || fail "the recorded settings were not played back"
  [ "$(tail -c 15 "$work/host")" = 'AT&W\rAT\\T99\r' ] || fail "the restore did not end with AT&W and AT\\T99"
fi

echo "ok [$case_name] in $elapsed s"
