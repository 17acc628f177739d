#!/usr/bin/env bash
# One whole run of the Windows terminal front end under Wine against ta-sim
# on a pseudo-terminal behind a COM port of the tests' Wine prefix: the exit
# status, the texts, and what the TA received.
#
#   e2e.sh CASE WINE_DIR TA_VERUP_CLI_EXE TA_SIM TA_MKIMAGE
set -uo pipefail
case_name=$1 dir=$2 cli=$3 sim=$4 mkimage=$5
dir="$(cd "$dir" && pwd)"
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-wine-e2e-$case_name.XXXXXX")
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill -INT "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL [$case_name]: $*"
  echo "--- stdout"; cat "$work/out" 2>/dev/null
  echo "--- stderr (last 40 lines)"; tail -n 40 "$work/err" 2>/dev/null
  echo "--- ta-sim"; tail -n 20 "$work/sim.log" 2>/dev/null
  exit 1
}

success="本機のバージョンアップが完了しました。"
port_refused="指定されたポートは使用できません。"
image_name="RM620.bin"
sim_args=(--areas 2 --restart usb --erase-time 1500 --restart-time 3000)
com=5
port=COM5
start_sim=yes
expect_status=0
expect_out=("$success")
expect_err=()
check_payload=yes

case "$case_name" in
  update)  # two firmware areas, a TA that restarts like a USB device
    ;;
  one_area_uart)  # one firmware area, the terminal stays while the TA restarts
    com=8 port='\\.\COM8' sim_args=(--areas 1 --restart uart --erase-time 1500 --restart-time 3000)
    ;;
  japanese_path)  # the image's path holds characters outside the ANSI code page
    com=6 port=COM6 image_name="ファーム 更新 ✓/RM620.bin"
    ;;
  com12)  # a port above COM9 named as Device Manager shows it (USB adapters land there)
    com=12 port=COM12
    ;;
  missing_port)  # mapped, but nothing behind it: refused before anything is sent
    com=7 port=COM7 start_sim=no expect_status=1 expect_out=() expect_err=("$port_refused") check_payload=no
    ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac

image="$work/$image_name"
mkdir -p "$(dirname "$image")"
"$mkimage" --version 1.01 --payload 20000 "$image" >/dev/null || fail "ta-mkimage failed"
link="$dir/ports/com$com"
rm -f "$link"
if [ "$start_sim" = yes ]; then
  "$sim" --link "$link" --pace "${sim_args[@]}" --payload-out "$work/payload" >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 200); do [ -e "$link" ] && break; sleep 0.05; done
  [ -e "$link" ] || fail "ta-sim did not start"
fi

win_image="$(WINEPREFIX="$dir/prefix" WINEDEBUG=-all winepath -w "$image" 2>/dev/null)"
start=$(date +%s)
"$(dirname "$0")/run.sh" "$dir" "$cli" --port "$port" --yes "$win_image" >"$work/out" 2>"$work/err" </dev/null
status=$?
echo "[$case_name] exit status $status after $(( $(date +%s) - start )) s"

[ "$status" = "$expect_status" ] || fail "exit status $status, expected $expect_status"
for text in "${expect_out[@]}"; do grep -qF -- "$text" "$work/out" || fail "standard output lacks: $text"; done
for text in "${expect_err[@]}"; do grep -qF -- "$text" "$work/err" || fail "standard error lacks: $text"; done
if [ "$check_payload" = yes ]; then
  # The settings' backup: in the tests' own prefix (Wine sets LOCALAPPDATA
  # from the prefix, so it never reaches the user's folders); removed here.
  backup=$(sed -n 's/^設定値を保存しました: //p' "$work/out" | tr -d '\r' | head -n 1)
  [ -n "$backup" ] || fail "no backup was reported"
  unix_backup="$(WINEPREFIX="$dir/prefix" WINEDEBUG=-all winepath -u "$backup" 2>/dev/null)"
  case "$unix_backup" in "$dir/prefix/"*) ;; *) fail "the backup is outside the tests' prefix: $unix_backup" ;; esac
  [ -s "$unix_backup" ] || fail "the backup $backup is missing or empty"
  rm -f "$unix_backup"

  [ -f "$work/payload" ] || fail "the TA received no payload"
  cmp -s <(tail -c +25 "$image") "$work/payload" || fail "the TA received other bytes than the image's payload"
fi
echo "PASS [$case_name]"
