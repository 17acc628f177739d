# What the end-to-end scripts share (tests/e2e/*.sh and the Wine one,
# tests/wine/e2e.sh, source it): a work folder of the case's own, ta-sim
# started on pseudo-terminals and waited for, the helpers they assert
# with, and on exit the processes they started ended and the folder gone.
#
# A script sets `label` (what heads its failures) and may define on_fail
# (what a failure shows besides its words) and before_cleanup (processes
# of its own to end before the simulators). Every wait is generous: the
# suite runs under sanitizers, Wine and load. It works under set -e too.

sims=()   # ta-sim and the like, ended with SIGINT on exit

# Makes $work, a folder of the case's own (NAME.XXXXXX in TMPDIR), removed
# on exit (kept, and named, with KEEP_E2E=1).
e2e_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap e2e_cleanup EXIT
}

# The runs' settings' backups, records and port locks in $work: never in
# the user's own folders.
e2e_own_state() {
  export XDG_STATE_HOME=$work/state
  export XDG_RUNTIME_DIR=$work/run
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}

e2e_cleanup() {
  if declare -F before_cleanup >/dev/null; then before_cleanup; fi
  stop_sims
  if [ "${KEEP_E2E:-}" = "" ]; then rm -rf "$work"; else echo "kept $work"; fi
}

fail() {
  echo "FAIL [$label]: $*"
  if declare -F on_fail >/dev/null; then on_fail; fi
  exit 1
}

# The last N lines of each FILE that is not empty, under its name:
# show_tails N FILE...
show_tails() {
  local n=$1 f
  shift
  for f; do [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n "$n" "$f"; }; done
  return 0
}

# Starts ta-sim ($TA_SIM) on LINK, what it prints in LOG; `wait_for_paths
# LINK` waits until it is there: start_sim LINK LOG [ARGS...]
start_sim() {
  local link=$1 log=$2
  shift 2
  rm -f "$link"   # a link left by an earlier run would pass for this one's
  "$TA_SIM" --link "$link" "$@" >"$log" 2>&1 &
  sims+=($!)
}

# Ends every simulator started, and waits for each.
stop_sims() {
  local pid
  for pid in "${sims[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
  sims=()
}

# Waits until each PATH is there (a simulator's link, a pseudo-terminal).
wait_for_paths() {
  local path
  for path; do
    for _ in $(seq 400); do [ -e "$path" ] && break; sleep 0.05; done
    [ -e "$path" ] || fail "$path was not published"
  done
}

# Waits until FILE holds TEXT, N times or more (once unless given): up to
# `limit` seconds (120 unless the script sets it), and no longer than the
# process `watched` (when set) lives: wait_for FILE TEXT [N]
wait_for() {
  local file=$1 text=$2 n=${3:-1} count
  for _ in $(seq $((${limit:-120} * 20))); do
    count=$(grep -cF -- "$text" "$file" 2>/dev/null || true)
    [ "${count:-0}" -ge "$n" ] && return 0
    [ -n "${watched:-}" ] && ! kill -0 "$watched" 2>/dev/null && break
    sleep 0.05
  done
  [ "$n" = 1 ] && fail "never saw \"$text\" in $(basename "$file")"
  fail "never saw \"$text\" $n times in $(basename "$file")"
}

# Everything the host sent, escaped, in one line (a paced line delivers
# small pieces, a line each in the transcript): host_bytes TRANSCRIPT
host_bytes() { sed -n 's/^[0-9.]* H> "\(.*\)"$/\1/p' "$1" | tr -d '\n'; }
