#!/usr/bin/env bash
# The fleet recipe (contrib/ansible/update.yml) run by Debian's Ansible
# against two sites on this machine (ansible_connection=local), each with
# its own ta-sim on a pseudo-terminal; the TA of site-bad refuses the image
# after its erase. Three plays:
#   1. batches of one, site-bad first: it fails, its events and its settings
#      backup come back, and the play ends there: site-good's TA never hears
#      a byte;
#   2. both sites in one batch: both checked, both updated side by side;
#      site-good updated, site-bad failed, each with its events and backup;
#   3. both in one batch, site-bad's TA another model: its check fails, so
#      neither TA of the batch is updated.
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

# start_sim SITE PLAY [ARGS...]: a fresh TA for the site, with a transcript.
start_sim() {
  local site=$1 name=$2; shift 2
  mkdir -p "$work/$site"
  rm -f "$work/$site/ttyTA"
  "$TA_SIM" --link "$work/$site/ttyTA" --pace --erase-time 1500 --restart-time 3000 \
    --transcript "$work/$site/$name.transcript" "$@" >"$work/$site/$name.sim" 2>&1 &
  sim_pid[$site]=$!
  for _ in $(seq 200); do [ -e "$work/$site/ttyTA" ] && break; sleep 0.05; done
  [ -e "$work/$site/ttyTA" ] || fail "ta-sim of $site did not start"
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
EOF
for site in site-bad site-good; do mkdir -p "$work/$site" && mkdir -m 700 "$work/$site/run"; done

# run_play NAME BATCH: the playbook, its results in $work/NAME.
run_play() {
  play=$1
  local start=$SECONDS
  timeout 400 ansible-playbook -i "$work/inventory.yml" "$recipe/update.yml" \
    -e "ta_image=$image" -e "ta_batch=$2" -e "ta_results=$work/$play" -e "ta_verup_cli=$TA_VERUP_CLI" \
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
host_bytes() { grep -c ' H> ' "$1" 2>/dev/null || true; }
# backup_matches SITE: the fetched backup is the listing the site's TA sent.
backup_matches() {
  local fetched
  fetched=$(find "$work/$play/$1" -name 'settings-*-RM620-1.00.txt' | head -n 1)
  [ -n "$fetched" ] || fail "no settings backup of $1 came back"
  local kept
  kept=$(find "$work/$1/state/ta-verup" -name "$(basename "$fetched")" | head -n 1)
  [ -n "$kept" ] && cmp -s "$fetched" "$kept" || fail "the backup of $1 that came back is not the one the site keeps"
}

# ---- 1. batches of one; site-bad's TA fails after its erase; the play ends.
start_sim site-bad one --areas 2 --restart usb --fault verdict:refuse
start_sim site-good one --areas 2 --restart usb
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
grep -q -- '-- erase begins' "$work/site-bad/one.transcript" || fail "site-bad's TA never erased"

# ---- 2. one batch of both: both checked and updated; one fails.
start_sim site-bad two --areas 2 --restart usb --fault verdict:refuse
start_sim site-good two --areas 1
run_play two 2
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

# ---- 3. one batch of both; site-bad's TA is another model: nobody updates.
start_sim site-bad three --areas 2 --id RM597
start_sim site-good three --areas 2
run_play three 2
[ "$status" = 2 ] || fail "status $status, expected 2 (a site failed)"
[[ "$(recap site-bad)" == *"failed=1"* ]] || fail "site-bad's recap: $(recap site-bad)"
[ "$(result site-bad check.jsonl)" = "failed 1" ] || fail "site-bad's check: $(result site-bad check.jsonl)"
[ ! -s "$work/three/site-good/update.jsonl" ] || fail "site-good was updated"
said "site-good: not updated: a TA of the batch failed its check"
said "site-bad: not updated: check failed (exit status 1)"
for site in site-bad site-good; do
  ! grep -q -- '-- erase begins' "$work/$site/three.transcript" || fail "$site's TA erased"
done
echo "PASS: a failed site ends the play with its batch; events and backups come back; a failed check holds its batch back"
