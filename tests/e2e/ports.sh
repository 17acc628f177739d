#!/usr/bin/env bash
# A run follows its TA, not its port's name; the hold on the port never
# fails silently; a scan survives what it finds. Real processes on real
# pseudo-terminals; the USB TAs are ta-sim published into a sysfs and dev
# tree of the case's own (TA_VERUP_SYS_ROOT, TA_VERUP_DEV_ROOT).
#
#   ports.sh CASE     (TA_SIM, TA_MKIMAGE and TA_VERUP_CLI name the programs)
#
#   follow_usb     two USB TAs updated at once restart and come back on
#                  each other's nodes: each run follows its own TA (neither
#                  run is refused the node the other TA left), both
#                  complete, each TA gets its own settings back, and a run
#                  on a TA's new node is refused meanwhile
#   hold_refused   no place for the hold (no XDG_RUNTIME_DIR, the fallback
#                  a link): an update, --check, --restore-settings and
#                  --scan are refused with the reason, the TA hears nothing
#   scan_vanish    a TA that vanishes while the scan asks it gets its
#                  port_error line, and the next one is asked
#   scan_signal    SIGTERM, then Ctrl-C (SIGINT), while a port is asked:
#                  the scan ends at once (no later port hears a byte),
#                  exit 3, the result last
#   auto_usb       three USB TAs, one of another device ID: --port auto
#                  refuses the two that fit with the scan's table and
#                  touches neither; --ports auto updates both, the other
#                  TA hears the scan's commands alone
set -uo pipefail

case_name=$1
label=ports.$case_name
. "$(dirname "$0")/lib.sh"
e2e_work "tav-e2e-ports-$case_name"
e2e_own_state
on_fail() { show_tails 25 "$work"/*.out "$work"/*.err "$work"/*.log "$work"/*.transcript; }

success="本機のバージョンアップが完了しました。"
"$TA_MKIMAGE" --payload 3000 "$work/RM620.bin" >/dev/null || fail "ta-mkimage failed"

case $case_name in
  follow_usb)
    # Two TAs with two areas each, A on ttyUSB0 and B on ttyUSB1, updated at
    # once; both restart into their loaders, B is back first and takes the
    # lowest node (A's), A comes back on B's.
    tree=$work/tree
    export TA_VERUP_SYS_ROOT=$tree/sys TA_VERUP_DEV_ROOT=$tree/dev
    sim_common=(--usb-tree "$tree" --pace --areas 2 --erase-time 1500)
    node0=$tree/dev/ttyUSB0
    node1=$tree/dev/ttyUSB1
    "$TA_SIM" "${sim_common[@]}" --usb-port 1-1.3 --usb-serial TAA1 --restart-time 7000 \
      --transcript "$work/a.transcript" --payload-out "$work/a.payload" >"$work/a.log" 2>&1 &
    sims+=($!)
    wait_for "$work/a.log" "ready at $node0 "
    "$TA_SIM" "${sim_common[@]}" --usb-port 1-1.4 --usb-serial TAB2 --restart-time 3000 \
      --transcript "$work/b.transcript" --payload-out "$work/b.payload" >"$work/b.log" 2>&1 &
    sims+=($!)
    wait_for "$work/b.log" "ready at $node1 "
    # The stable names first, the nodes beside them.
    "$TA_VERUP_CLI" --list-ports >"$work/list.out" 2>&1 || fail "--list-ports failed"
    by_id_a=$tree/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_TAA1-if00-port0
    by_id_b=$tree/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_TAB2-if00-port0
    [ "$(cat "$work/list.out")" = "$by_id_a  $node0  FTDI FT232R USB UART, USB 0403:6001, S/N TAA1
$by_id_b  $node1  FTDI FT232R USB UART, USB 0403:6001, S/N TAB2" ] || fail "--list-ports: $(cat "$work/list.out")"

    "$TA_VERUP_CLI" --yes --trace --port "$node0" "$work/RM620.bin" >"$work/run1.out" 2>"$work/run1.err" </dev/null &
    run1=$!
    "$TA_VERUP_CLI" --yes --trace --port "$node1" "$work/RM620.bin" >"$work/run2.out" 2>"$work/run2.err" </dev/null &
    run2=$!
    wait_for "$work/b.log" "ready at $node0 "
    wait_for "$work/a.log" "ready at $node1 "
    # A back under B's old node, held by the first run whether or not it has
    # reopened it yet.
    timeout 60 "$TA_VERUP_CLI" --check --yes --port "$node1" "$work/RM620.bin" >"$work/run3.out" 2>"$work/run3.err" </dev/null
    status=$?
    [ "$status" = 1 ] || fail "a run on A's new node: exit status $status, expected 1 (refused)"
    grep -qF "原因: ポートは使用中です" "$work/run3.err" || fail "a run on A's new node was not refused as busy"

    wait "$run1"; status1=$?
    wait "$run2"; status2=$?
    [ "$status1" = 0 ] || fail "the run on A ended with $status1"
    [ "$status2" = 0 ] || fail "the run on B ended with $status2"
    grep -qF "$success" "$work/run1.out" || fail "the run on A did not succeed"
    grep -qF "$success" "$work/run2.out" || fail "the run on B did not succeed"
    # The trace (and each run's record) tells the TA and where it was followed.
    grep -qF "port $node0: USB 1-1.3:1.0, 0403:6001, S/N TAA1" "$work/run1.err" || fail "the trace does not tell A"
    grep -qF "follow USB 1-1.3:1.0, 0403:6001, S/N TAA1, $by_id_a: $node1 (was $node0)" "$work/run1.err" ||
      fail "the trace does not tell A's reopen under $node1"
    grep -qF "follow USB 1-1.4:1.0, 0403:6001, S/N TAB2, $by_id_b: $node0 (was $node1)" "$work/run2.err" ||
      fail "the trace does not tell B's reopen under $node0"
    grep -lF "follow USB 1-1.3:1.0" "$XDG_STATE_HOME"/ta-verup/logs/run-*.log >/dev/null ||
      fail "no record tells the reopen"
    # Each TA updated once, by its own run, with its own settings back: one
    # run's set-up line went to each, and the refused run sent nothing.
    tail -c +25 "$work/RM620.bin" >"$work/expected-payload"
    for ta in a b; do
      cmp -s "$work/expected-payload" "$work/$ta.payload" || fail "TA $ta did not receive the image"
      [ "$(grep -c -- "-- erase begins" "$work/$ta.transcript")" = 1 ] || fail "TA $ta was not erased exactly once"
      [ "$(host_bytes "$work/$ta.transcript" | grep -o 'ATE0Q0V1\\\\Q3' | wc -l)" = 1 ] ||
        fail "TA $ta heard more than one run begin: $(host_bytes "$work/$ta.transcript" | head -c 300)"
      [ "$(host_bytes "$work/$ta.transcript" | tail -c 15)" = 'AT&W\rAT\\T99\r' ] || fail "TA $ta's restore did not end"
    done
    echo "ok [ports.follow_usb]" ;;

  hold_refused)
    start_sim "$work/tty1" "$work/sim.log" --areas 1 --transcript "$work/ta.transcript"
    wait_for "$work/sim.log" "ready at $work/tty1"
    # No XDG_RUNTIME_DIR, and the fallback in TMPDIR a link to elsewhere.
    mkdir "$work/tmp" "$work/elsewhere"
    fallback=$work/tmp/runtime-$(id -un)
    ln -s "$work/elsewhere" "$fallback"
    printf 'ATS0=1\r\n\r\nOK\r\n' >"$work/settings.txt"
    reason="原因: ポートを確保できません"$'\n'"詳細: $work/tty1: XDG_RUNTIME_DIR がありません、$fallback: シンボリックリンクです"
    refused() {
      local name=$1; shift
      env -u XDG_RUNTIME_DIR TMPDIR="$work/tmp" timeout 60 "$TA_VERUP_CLI" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
      local status=$?
      [ "$status" = 1 ] || fail "$name: exit status $status, expected 1"
    }
    refused update --yes --port "$work/tty1" "$work/RM620.bin"
    [[ $(cat "$work/update.err") == *"[エラー]"$'\n'"指定されたポートは使用できません。"$'\n'"$reason"* ]] ||
      fail "update: the reason is not told: $(cat "$work/update.err")"
    refused check --check --yes --port "$work/tty1" "$work/RM620.bin"
    [[ $(cat "$work/check.err") == *"$reason"* ]] || fail "--check: the reason is not told"
    refused restore --restore-settings "$work/settings.txt" --port "$work/tty1"
    [[ $(cat "$work/restore.err") == *"$reason"* ]] || fail "--restore-settings: the reason is not told"
    refused scan --scan --json "$work/tty1"
    grep -qF "ポートを確保できないため、どのポートにも問い合わせていません。" "$work/scan.err" || fail "--scan: not refused"
    [ "$(tail -n 1 "$work/scan.out")" = '{"event":"result","result":"none","exit_status":1}' ] ||
      fail "--scan: the result is not last: $(cat "$work/scan.out")"
    [ ! -e "$work/elsewhere/"* ] 2>/dev/null || fail "a lock file was made through the link"
    ! grep -q " H> " "$work/ta.transcript" || fail "the TA was sent something"
    echo "ok [ports.hold_refused]" ;;

  scan_vanish|scan_signal)
    # A slow TA first (its answers 3 s late), then a quick one.
    "$TA_SIM" --link "$work/tty1" --reply-delay 3000 --transcript "$work/a.transcript" >"$work/a.log" 2>&1 &
    sim_a=$!
    sims+=($sim_a)
    start_sim "$work/tty2" "$work/b.log" --transcript "$work/b.transcript"
    wait_for "$work/a.log" "ready at $work/tty1"
    wait_for "$work/b.log" "ready at $work/tty2"
    if [ "$case_name" = scan_vanish ]; then
      "$TA_VERUP_CLI" --scan --json "$work/tty1" "$work/tty2" >"$work/scan.out" 2>"$work/scan.err" </dev/null &
      scan=$!
      wait_for "$work/a.transcript" ' H> "ATE0Q0V1'
      kill -KILL "$sim_a"   # its terminal goes with it
      wait "$scan"; status=$?
      [ "$status" = 1 ] || fail "exit status $status, expected 1"
      python3 - "$work/scan.out" "$work" <<'PY' || fail "the scan's JSON is not as expected"
import json, sys
objs = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8").read().splitlines()]
w = sys.argv[2]
assert len(objs) == 3, objs
a, b, result = objs
assert a["port"] == w + "/tty1" and a["found"] is False and a["why"] == "port_error", a
assert a["error"] and a["detail"].startswith(w + "/tty1"), a
assert b["port"] == w + "/tty2" and b["found"] is True and b["device_id"] == "RM620", b
assert result == {"event": "result", "result": "none", "exit_status": 1}, result
PY
      echo "ok [ports.scan_vanish]"
    else
      for signal in TERM INT; do
        before=$(grep -c ' H> "ATE0Q0V1' "$work/a.transcript" 2>/dev/null)
        "$TA_VERUP_CLI" --scan --json "$work/tty1" "$work/tty2" >"$work/scan-$signal.out" 2>"$work/scan-$signal.err" </dev/null &
        scan=$!
        # This scan's set-up line has reached the slow TA.
        for _ in $(seq 2400); do
          [ "$(grep -c ' H> "ATE0Q0V1' "$work/a.transcript" 2>/dev/null)" -gt "$before" ] && break
          sleep 0.05
        done
        sleep 0.3
        kill -"$signal" "$scan"
        wait "$scan"; status=$?
        [ "$status" = 3 ] || fail "SIG$signal: exit status $status, expected 3"
        [ "$(tail -n 1 "$work/scan-$signal.out")" = '{"event":"result","result":"aborted","exit_status":3}' ] ||
          fail "SIG$signal: the result is not last: $(cat "$work/scan-$signal.out")"
        ! grep -q '"event":"scan"' "$work/scan-$signal.out" || fail "SIG$signal: a port's line after the signal"
        ! grep -q " H> " "$work/b.transcript" || fail "SIG$signal: the second TA was sent something"
        sleep 3.5   # the slow TA's late answer to this scan passes
      done
      echo "ok [ports.scan_signal]"
    fi ;;

  auto_usb)
    # Only the case's own tree is listed: no port of this machine is asked.
    tree=$work/tree
    export TA_VERUP_SYS_ROOT=$tree/sys TA_VERUP_DEV_ROOT=$tree/dev
    n=0
    for ta in a b c; do
      id=RM620
      [ "$ta" = b ] && id=RM999
      "$TA_SIM" --usb-tree "$tree" --usb-port "1-1.$((n + 1))" --usb-serial "TA$ta" --pace --areas 2 --id "$id" \
        --erase-time 1500 --restart-time 3000 \
        --transcript "$work/$ta.transcript" --payload-out "$work/$ta.payload" >"$work/$ta.log" 2>&1 &
      sims+=($!)
      wait_for "$work/$ta.log" "ready at $tree/dev/ttyUSB$n "
      n=$((n + 1))
    done
    by_id() { echo "$tree/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_TA$1-if00-port0"; }

    timeout 120 "$TA_VERUP_CLI" --yes --port auto "$work/RM620.bin" >"$work/one.out" 2>"$work/one.err" </dev/null
    status=$?
    [ "$status" = 1 ] || fail "--port auto with two that fit: exit status $status, expected 1"
    [ "$(cat "$work/one.out")" = "$(by_id a): 製品コード 620、製品ID RM620、ファームウェア領域 2、バージョン 1.00
$(by_id b): 製品コード 620、製品ID RM999、ファームウェア領域 2、バージョン 1.00
$(by_id c): 製品コード 620、製品ID RM620、ファームウェア領域 2、バージョン 1.00" ] ||
      fail "--port auto: not the scan's table: $(cat "$work/one.out")"
    grep -qF "このファイルに適合する TA が複数のポートにあります: $(by_id a) $(by_id c)" "$work/one.err" ||
      fail "--port auto does not name the two that fit"

    timeout 200 "$TA_VERUP_CLI" --yes --ports auto "$work/RM620.bin" >"$work/all.out" 2>"$work/all.err" </dev/null
    status=$?
    [ "$status" = 0 ] || fail "--ports auto: exit status $status, expected 0"
    [ "$(head -n 1 "$work/all.out")" = "このファイルに適合する TA のポート: $(by_id a) $(by_id c)" ] ||
      fail "--ports auto does not name the two first: $(head -n 1 "$work/all.out")"
    tail -c +25 "$work/RM620.bin" >"$work/expected-payload"
    for ta in a c; do
      cmp -s "$work/expected-payload" "$work/$ta.payload" || fail "TA $ta did not receive the image"
      grep -qF "[$(by_id $ta)] $success" "$work/all.out" || fail "the run on TA $ta did not succeed"
    done
    [ ! -s "$work/b.payload" ] || fail "the TA of another device ID was sent a payload"
    # B heard the two scans' three commands, nothing else.
    asked='ATE0Q0V1\\Q3\rATI3\\I1\rAT\\I\r'
    [ "$(host_bytes "$work/b.transcript")" = "$asked$asked" ] ||
      fail "TA b heard more than the scans: $(host_bytes "$work/b.transcript")"
    echo "ok [ports.auto_usb]" ;;

  *) echo "unknown case $case_name"; exit 2 ;;
esac
