#!/usr/bin/env bash
# The fleet recipe (contrib/ansible/update.yml) run by Debian's Ansible
# against three sites on this machine (ansible_connection=local), each TA a
# ta-sim on a pseudo-terminal: site-bad and site-good with one TA each
# (ta_port), site-rack with two (ta_ports, both in one command); the TA of
# site-bad refuses the image after its erase. Four plays:
#   1. batches of one, site-bad first: it fails, its events and its settings
#      backup come back, and the play ends there: the other sites' TAs never
#      hear a byte;
#   2. all sites in one batch: all checked, all updated side by side;
#      site-good updated, site-bad failed, and of site-rack's two TAs one
#      updated and one failed, which fails that site: each TA with its line
#      and its backup;
#   3. all in one batch, site-bad's TA and one of site-rack's another model:
#      their checks fail, so no TA of the batch is updated;
#   4. site-rack alone, both its TAs updated: the site passes.
#
#   fleet.sh CONTRIB_ANSIBLE_DIR      (TA_SIM, TA_MKIMAGE, TA_VERUP_CLI name the programs)
set -uo pipefail
recipe=$1
command -v ansible-playbook >/dev/null || { echo "fleet.sh: ansible-playbook is missing (scripts/deps installs ansible-core)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-fleet.XXXXXX")
declare -A sim_pid=()
stop_sims() {
  for s in "${!sim_pid[@]}"; do kill -INT "${sim_pid[$s]}" 2>/dev/null; wait "${sim_pid[$s]}" 2>/dev/null; done
  sim_pid=()
}
cleanup() {
  stop_sims
  if [ -z "${KEEP_FLEET:-}" ]; then rm -rf "$work"; else echo "kept $work"; fi
}
trap cleanup EXIT
fail() {
  echo "FAIL [$play]: $*"
  [ -f "$work/$play.log" ] && { echo "--- ansible-playbook"; tail -n 80 "$work/$play.log"; }
  for f in "$work"/*/"$play".sim; do [ -s "$f" ] && { echo "--- $f"; tail -n 5 "$f"; }; done
  exit 1
}

# Ansible's own files stay in the work folder; nothing of the user's
# configuration is read.
export HOME="$work/home" ANSIBLE_CONFIG="$work/ansible.cfg" ANSIBLE_LOCAL_TEMP="$work/home/.ansible/tmp"
export ANSIBLE_REMOTE_TEMP="$work/home/.ansible/tmp" ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_FORCE_COLOR=0 ANSIBLE_DEPRECATION_WARNINGS=0 ANSIBLE_LOCALHOST_WARNING=0
mkdir -p "$HOME"
printf '[defaults]\n' >"$ANSIBLE_CONFIG"

image="$work/RM620.bin"
"$TA_MKIMAGE" --version 1.01 --payload 3000 "$image" >/dev/null || { echo "ta-mkimage failed"; exit 1; }

# start_sim SITE[:N] PLAY [ARGS...]: a fresh TA for the site (its TA N of
# several, on ttyTAN), with a transcript: $work/SITE/PLAY[.N].transcript.
start_sim() {
  local site=${1%%:*} n=${1#*:} name=$2; shift 2
  [ "$n" != "$site" ] || n=""
  mkdir -p "$work/$site"
  rm -f "$work/$site/ttyTA$n"
  "$TA_SIM" --link "$work/$site/ttyTA$n" --pace --erase-time 1500 --restart-time 3000 \
    --transcript "$work/$site/$name${n:+.$n}.transcript" "$@" >"$work/$site/$name${n:+.$n}.sim" 2>&1 &
  sim_pid[$site$n]=$!
  for _ in $(seq 200); do [ -e "$work/$site/ttyTA$n" ] && break; sleep 0.05; done
  [ -e "$work/$site/ttyTA$n" ] || fail "ta-sim of $site${n:+ (TA $n)} did not start"
}

cat >"$work/inventory.yml" <<EOF
ta:
  vars:
    ansible_connection: local
    ansible_python_interpreter: $(command -v python3)
  hosts:
    site-bad:
      ta_port: $work/site-bad/ttyTA
      ta_environment: {XDG_STATE_HOME: $work/site-bad/state, XDG_RUNTIME_DIR: $work/site-bad/run}
    site-good:
      ta_port: $work/site-good/ttyTA
      ta_environment: {XDG_STATE_HOME: $work/site-good/state, XDG_RUNTIME_DIR: $work/site-good/run}
    site-rack:
      ta_ports: [$work/site-rack/ttyTA1, $work/site-rack/ttyTA2]
      ta_environment: {XDG_STATE_HOME: $work/site-rack/state, XDG_RUNTIME_DIR: $work/site-rack/run}
EOF
for site in site-bad site-good site-rack; do mkdir -p "$work/$site" && mkdir -m 700 "$work/$site/run"; done

rack1=$work/site-rack/ttyTA1
rack2=$work/site-rack/ttyTA2

# run_play NAME BATCH [ARGS...]: the playbook, its results in $work/NAME.
run_play() {
  play=$1
  local start=$SECONDS batch=$2
  shift 2
  timeout 500 ansible-playbook -i "$work/inventory.yml" "$recipe/update.yml" \
    -e "ta_image=$image" -e "ta_batch=$batch" -e "ta_results=$work/$play" -e "ta_verup_cli=$TA_VERUP_CLI" "$@" \
    >"$work/$play.log" 2>&1
  status=$?
  echo "[$play] ansible-playbook ended with status $status after $((SECONDS - start)) s"
  stop_sims
}
# recap SITE: the site's PLAY RECAP counters, "ok=N changed=N ... failed=N ...".
recap() { sed -n "s/^$1 *: //p" "$work/$play.log" | tr -s ' '; }
said() { grep -qF -- "\"msg\": \"$1" "$work/$play.log" || fail "the playbook did not report: $1"; }
# result SITE FILE: the result event's "result" in the site's events.
result() {
  python3 -c 'import json,sys
ev=[json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
r=[e for e in ev if e["event"]=="result"]
print(r[-1]["result"] + " " + str(r[-1]["exit_status"]) if r else "none")' "$work/$play/$1/$2" 2>/dev/null || echo missing
}
# port_result SITE FILE PORT: a port's "result" and "exit_status" in the
# last result event of a run of several ports.
port_result() {
  python3 -c 'import json,sys
ev=[json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
r=[p for p in ev[-1].get("ports", []) if p["port"]==sys.argv[2]] if ev and ev[-1]["event"]=="result" else []
print(r[0]["result"] + " " + str(r[0]["exit_status"]) if r else "none")' "$work/$play/$1/$2" "$3" 2>/dev/null || echo missing
}
host_bytes() { grep -c ' H> ' "$1" 2>/dev/null || true; }
# backup_matches SITE [COUNT]: COUNT backups (1 by default) came back, each
# the listing one of the site's TAs sent, as the site keeps it.
backup_matches() {
  local fetched kept n=0
  while IFS= read -r fetched; do
    n=$((n + 1))
    kept=$(find "$work/$1/state/ta-verup" -name "$(basename "$fetched")" | head -n 1)
    [ -n "$kept" ] && cmp -s "$fetched" "$kept" || fail "the backup of $1 that came back is not the one the site keeps"
  done < <(find "$work/$play/$1" -name 'settings-*-RM620-1.00.txt')
  [ "$n" = "${2:-1}" ] || fail "$n settings backups of $1 came back, expected ${2:-1}"
}
# backup_said LINE: the backup the playbook named on the line that begins
# with LINE (a TA's "SITE [PORT]:"), which must have come back.
backup_said() {
  local path
  path=$(grep -F -- "\"msg\": \"$1" "$work/$play.log" | sed -n 's/.*; settings backup: \([^"]*\)".*/\1/p' | head -n 1)
  [ -n "$path" ] && [ -f "$path" ] || fail "no backup came back for $1 (${path:-none named})"
  echo "$path"
}

# ---- 1. batches of one; site-bad's TA fails after its erase; the play ends.
start_sim site-bad one --areas 2 --restart usb --fault verdict:refuse
start_sim site-good one --areas 2 --restart usb
start_sim site-rack:1 one --areas 2
start_sim site-rack:2 one --areas 2
run_play one 1
[ "$status" = 2 ] || fail "status $status, expected 2 (a site failed)"
[[ "$(recap site-bad)" == *"failed=1"* ]] || fail "site-bad's recap: $(recap site-bad)"
[[ "$(recap site-good)" == "" || "$(recap site-good)" == *"ok=0"* ]] || fail "site-good ran: $(recap site-good)"
[ "$(result site-bad check.jsonl)" = "declined 0" ] || fail "site-bad's check: $(result site-bad check.jsonl)"
[ "$(result site-bad update.jsonl)" = "failed 1" ] || fail "site-bad's update: $(result site-bad update.jsonl)"
said "site-bad: failed (exit status 1); settings backup: $work/one/site-bad/settings-"
backup_matches site-bad
[ ! -e "$work/one/site-good" ] || fail "site-good has results"
[ "$(host_bytes "$work/site-good/one.transcript")" = 0 ] || fail "site-good's TA heard from the host"
[ ! -e "$work/one/site-rack" ] || fail "site-rack has results"
for n in 1 2; do
  [ "$(host_bytes "$work/site-rack/one.$n.transcript")" = 0 ] || fail "site-rack's TA $n heard from the host"
done
grep -q -- '-- erase begins' "$work/site-bad/one.transcript" || fail "site-bad's TA never erased"

# ---- 2. one batch of all: all checked and updated; site-bad and one of
# site-rack's TAs fail.
start_sim site-bad two --areas 2 --restart usb --fault verdict:refuse
start_sim site-good two --areas 1
start_sim site-rack:1 two --areas 2 --restart usb
start_sim site-rack:2 two --areas 1 --fault verdict:refuse
run_play two 3
[ "$status" = 2 ] || fail "status $status, expected 2 (a site failed)"
[[ "$(recap site-bad)" == *"failed=1"* ]] || fail "site-bad's recap: $(recap site-bad)"
[[ "$(recap site-good)" == *"failed=0"* && "$(recap site-good)" != *"ok=0"* ]] || fail "site-good's recap: $(recap site-good)"
[ "$(result site-good update.jsonl)" = "updated 0" ] || fail "site-good's update: $(result site-good update.jsonl)"
[ "$(result site-bad update.jsonl)" = "failed 1" ] || fail "site-bad's update: $(result site-bad update.jsonl)"
said "site-good: updated (exit status 0); settings backup: $work/two/site-good/settings-"
said "site-bad: failed (exit status 1); settings backup: $work/two/site-bad/settings-"
backup_matches site-good
backup_matches site-bad
grep -q 'ta-sim: state command, version 1.01' "$work/site-good/two.sim" || fail "site-good's TA is not on 1.01"
# site-rack: both TAs in one command, whose last event has each port's result.
[[ "$(recap site-rack)" == *"failed=1"* ]] || fail "site-rack's recap: $(recap site-rack)"
[[ "$(result site-rack update.jsonl)" == *" 1" ]] || fail "site-rack's update: $(result site-rack update.jsonl)"
[ "$(port_result site-rack update.jsonl "$rack1")" = "updated 0" ] || fail "site-rack's TA 1: $(port_result site-rack update.jsonl "$rack1")"
[ "$(port_result site-rack update.jsonl "$rack2")" = "failed 1" ] || fail "site-rack's TA 2: $(port_result site-rack update.jsonl "$rack2")"
[ "$(result site-rack check.jsonl)" = "declined 0" ] || fail "site-rack's check: $(result site-rack check.jsonl)"
for p in "$rack1" "$rack2"; do
  [ "$(port_result site-rack check.jsonl "$p")" = "declined 0" ] || fail "site-rack's check of $p: $(port_result site-rack check.jsonl "$p")"
done
said "site-rack [$rack1]: updated (exit status 0); settings backup: $work/two/site-rack/settings-"
said "site-rack [$rack2]: failed (exit status 1); settings backup: $work/two/site-rack/settings-"
backup_matches site-rack 2
[ "$(backup_said "site-rack [$rack1]:")" != "$(backup_said "site-rack [$rack2]:")" ] || fail "site-rack's TAs name one backup"
grep -q 'ta-sim: state command, version 1.01' "$work/site-rack/two.1.sim" || fail "site-rack's TA 1 is not on 1.01"
grep -q -- '-- erase begins' "$work/site-rack/two.2.transcript" || fail "site-rack's TA 2 never erased"

# ---- 3. one batch of all; site-bad's TA and site-rack's second another
# model: nobody updates.
start_sim site-bad three --areas 2 --id RM597
start_sim site-good three --areas 2
start_sim site-rack:1 three --areas 2
start_sim site-rack:2 three --areas 2 --id RM597
run_play three 3
[ "$status" = 2 ] || fail "status $status, expected 2 (a site failed)"
[[ "$(recap site-bad)" == *"failed=1"* ]] || fail "site-bad's recap: $(recap site-bad)"
[ "$(result site-bad check.jsonl)" = "failed 1" ] || fail "site-bad's check: $(result site-bad check.jsonl)"
[ ! -s "$work/three/site-good/update.jsonl" ] || fail "site-good was updated"
said "site-good: not updated: a TA of the batch failed its check"
said "site-bad: not updated: check failed (exit status 1)"
[[ "$(recap site-rack)" == *"failed=1"* ]] || fail "site-rack's recap: $(recap site-rack)"
[[ "$(result site-rack check.jsonl)" == *" 1" ]] || fail "site-rack's check: $(result site-rack check.jsonl)"
[ "$(port_result site-rack check.jsonl "$rack1")" = "declined 0" ] || fail "site-rack's check of TA 1: $(port_result site-rack check.jsonl "$rack1")"
[ "$(port_result site-rack check.jsonl "$rack2")" = "failed 1" ] || fail "site-rack's check of TA 2: $(port_result site-rack check.jsonl "$rack2")"
[ ! -s "$work/three/site-rack/update.jsonl" ] || fail "site-rack was updated"
said "site-rack [$rack1]: not updated: a TA of the batch failed its check"
said "site-rack [$rack2]: not updated: check failed (exit status 1)"
for t in site-bad/three site-good/three site-rack/three.1 site-rack/three.2; do
  ! grep -q -- '-- erase begins' "$work/$t.transcript" || fail "$t: the TA erased"
done

# ---- 4. site-rack alone, both TAs fine: one command updates both.
start_sim site-rack:1 four --areas 1
start_sim site-rack:2 four --areas 2 --restart usb
run_play four 5 -e ta_hosts=site-rack
[ "$status" = 0 ] || fail "status $status, expected 0"
[[ "$(recap site-rack)" == *"failed=0"* && "$(recap site-rack)" != *"ok=0"* ]] || fail "site-rack's recap: $(recap site-rack)"
[ "$(result site-rack update.jsonl)" = "updated 0" ] || fail "site-rack's update: $(result site-rack update.jsonl)"
for p in "$rack1" "$rack2"; do
  [ "$(port_result site-rack update.jsonl "$p")" = "updated 0" ] || fail "site-rack's $p: $(port_result site-rack update.jsonl "$p")"
  said "site-rack [$p]: updated (exit status 0); settings backup: $work/four/site-rack/settings-"
done
backup_matches site-rack 2
for n in 1 2; do
  grep -q 'ta-sim: state command, version 1.01' "$work/site-rack/four.$n.sim" || fail "site-rack's TA $n is not on 1.01"
done
echo "PASS: a failed site ends the play with its batch; events and backups come back, one per TA of a site of several; a failed check holds its batch back"
