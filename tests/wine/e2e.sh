#!/usr/bin/env bash
# One whole run of the Windows terminal front end under Wine against ta-sim
# on a pseudo-terminal behind a COM port of the tests' Wine prefix: the exit
# status, the texts, and what the TA received.
#
#   e2e.sh CASE WINE_DIR TA_VERUP_CLI_EXE TA_SIM TA_MKIMAGE
set -uo pipefail
case_name=$1 dir=$2 cli=$3 sim=$4 mkimage=$5
dir="$(cd "$dir" && pwd)"
TA_SIM=$sim
label=$case_name
. "$(dirname "$0")/../e2e/lib.sh"
e2e_work "tav-wine-e2e-$case_name"
on_fail() {
  echo "--- stdout"; cat "$work/out" 2>/dev/null
  echo "--- stderr (last 40 lines)"; tail -n 40 "$work/err" 2>/dev/null
  for log in "$work"/sim*.log; do echo "--- ta-sim ($log)"; tail -n 20 "$log" 2>/dev/null; done
}

success="本機のバージョンアップが完了しました。"
port_refused="指定されたポートは使用できません。"
image_name="RM620.bin"
sim_args=(--areas 2 --restart usb --erase-time 1500 --restart-time 3000)
com=5
port=COM5
ports=()  # several: one ta-sim behind each COMn, one command for them all
with_sim=yes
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
  rack)  # two TAs, two firmware areas each, updated by one command
    ports=(9 13) expect_out=("[COM9] $success" "[COM13] $success")
    ;;
  missing_port)  # mapped, but nothing behind it: refused before anything is sent
    com=7 port=COM7 with_sim=no expect_status=1 expect_out=() expect_err=("$port_refused") check_payload=no
    ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac

image="$work/$image_name"
mkdir -p "$(dirname "$image")"
"$mkimage" --version 1.01 --payload 20000 "$image" >/dev/null || fail "ta-mkimage failed"
[ ${#ports[@]} -gt 0 ] || ports=("$com")
if [ "$with_sim" = yes ]; then
  links=()
  for n in "${ports[@]}"; do
    start_sim "$dir/ports/com$n" "$work/sim.$n.log" --pace "${sim_args[@]}" --payload-out "$work/payload.$n"
    links+=("$dir/ports/com$n")
  done
  wait_for_paths "${links[@]}"
else
  rm -f "$dir/ports/com$com"
fi
port_args=(--port "$port")
if [ "${#ports[@]}" -gt 1 ]; then
  port_args=()
  for n in "${ports[@]}"; do port_args+=(--port "COM$n"); done
fi

win_image="$(WINEPREFIX="$dir/prefix" WINEDEBUG=-all winepath -w "$image" 2>/dev/null)"
start=$(date +%s)
"$(dirname "$0")/run.sh" "$dir" "$cli" "${port_args[@]}" --yes "$win_image" >"$work/out" 2>"$work/err" </dev/null
status=$?
echo "[$case_name] exit status $status after $(( $(date +%s) - start )) s"

[ "$status" = "$expect_status" ] || fail "exit status $status, expected $expect_status"
for text in "${expect_out[@]}"; do grep -qF -- "$text" "$work/out" || fail "standard output lacks: $text"; done
for text in "${expect_err[@]}"; do grep -qF -- "$text" "$work/err" || fail "standard error lacks: $text"; done
if [ "$check_payload" = yes ]; then
  # The settings' backup: in the tests' own prefix (Wine sets LOCALAPPDATA
  # from the prefix, so it never reaches the user's folders); removed here.
  # Several ports' lines come prefixed by the port.
  backups=$(sed -n 's/^\(\[COM[0-9]*\] \)\{0,1\}設定値を保存しました: //p' "$work/out" | tr -d '\r')
  [ "$(printf '%s\n' "$backups" | grep -c .)" = "${#ports[@]}" ] || fail "not every port's backup was reported"
  while IFS= read -r backup; do
    unix_backup="$(WINEPREFIX="$dir/prefix" WINEDEBUG=-all winepath -u "$backup" 2>/dev/null)"
    case "$unix_backup" in "$dir/prefix/"*) ;; *) fail "the backup is outside the tests' prefix: $unix_backup" ;; esac
    [ -s "$unix_backup" ] || fail "the backup $backup is missing or empty"
    rm -f "$unix_backup"
  done <<<"$backups"

  for n in "${ports[@]}"; do
    [ -f "$work/payload.$n" ] || fail "the TA on COM$n received no payload"
    cmp -s <(tail -c +25 "$image") "$work/payload.$n" || fail "the TA on COM$n received other bytes than the image's payload"
  done
fi
echo "PASS [$case_name]"
