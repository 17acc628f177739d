#!/usr/bin/env bash
# The Debian package installed on this machine as a user installs it
# (apt-get install ./ta-verup_….deb, as root), its programs run from where
# it put them: ta-verup-cli --version, the window's libraries all found, the
# manual page found by man, and a whole update of the installed ta-sim by
# the installed ta-verup-cli. Then it is removed again, whatever happened.
#
# The machine is left as it was found: where installing would change more
# than this package (not root, the package is installed already, one of its
# files is there already, or apt would install anything else with it), the
# package is unpacked into a scratch root instead and run from there. A run
# cut off before its removal (a killed test) leaves MARKER behind; the next
# run removes what that one installed before anything else.
#
#   install.sh DIST_DIR VERSION MARKER
set -uo pipefail
dist=$1 version=$2 marker=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tav-package-install.XXXXXX")
apt_opts=(-o DPkg::Lock::Timeout=120 -o APT::Sandbox::User=root)
installed=
sim_pid=

say() { echo "[install] ${SECONDS}s: $*"; }
# installed, not-installed, config-files, half-installed, ...; nothing when dpkg never heard of it
state_of() { dpkg-query -W -f='${db:Status-Status}' ta-verup 2>/dev/null; }
remove_package() {
  # Purge: the package has no configuration files, so nothing stays.
  timeout 300 dpkg --purge ta-verup >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log"; echo "[install] dpkg --purge ta-verup failed: remove it by hand"; return 1; }
  if [ -n "$(state_of)" ] && [ "$(state_of)" != not-installed ]; then
    echo "[install] ta-verup is still installed: remove it by hand"
    return 1
  fi
  rm -f "$marker"
  say "removed"
}
cleanup() {
  local rc=$?
  [ -n "$sim_pid" ] && kill -INT "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  if [ -n "$installed" ]; then
    remove_package || rc=1
    for p in ta-verup ta-verup-cli ta-sim ta-mkimage; do
      [ ! -e "/usr/bin/$p" ] || { echo "[install] /usr/bin/$p is still there"; rc=1; }
    done
  fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out "$work"/*.err "$work"/*.log; do [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 30 "$f"; }; done
  exit 1
}

deb=$(find "$dist" -maxdepth 1 -name "ta-verup_${version}_*.deb" -print -quit)
[ -n "$deb" ] || fail "no ta-verup_${version} package in $dist"
deb="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"

# A run before this one was cut off after installing: undo that first.
if [ -f "$marker" ] && [ "$(id -u)" -eq 0 ] && [ -n "$(state_of)" ] && [ "$(state_of)" != not-installed ]; then
  say "an earlier run left the package installed; removing it"
  remove_package || exit 1
fi

# Install, or unpack?
root=""
why=""
if [ "$(id -u)" -ne 0 ]; then
  why="not root"
elif [ -n "$(state_of)" ] && [ "$(state_of)" != not-installed ]; then
  why="ta-verup is on this machine already ($(state_of))"
else
  while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then why="$path is there already"; break; fi
  done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
  if [ -z "$why" ]; then
    apt-get install -s --no-install-recommends "${apt_opts[@]}" "$deb" >"$work/simulate.log" 2>&1 ||
      why="apt-get cannot install it here"
    others=$(grep '^Inst ' "$work/simulate.log" | grep -v '^Inst ta-verup ' || true)
    [ -z "$why" ] && [ -n "$others" ] && why="apt-get would install more: $(echo "$others" | cut -d' ' -f2 | tr '\n' ' ')"
  fi
fi

if [ -z "$why" ]; then
  : >"$marker"
  installed=yes
  say "apt-get install $deb"
  DEBIAN_FRONTEND=noninteractive timeout 300 apt-get install -y -q --no-install-recommends "${apt_opts[@]}" "$deb" \
    >"$work/apt.log" 2>&1 || fail "apt-get install failed"
  [ "$(dpkg-query -W -f='${db:Status-Status} ${Version}' ta-verup)" = "installed $version" ] ||
    fail "dpkg does not list ta-verup $version as installed"
  bin=/usr/bin
  [ "$(command -v ta-verup-cli)" = /usr/bin/ta-verup-cli ] || fail "ta-verup-cli is not found on the PATH"
  if [ -f /usr/share/man/man1/ta-verup-cli.1.gz ]; then
    man -w ta-verup-cli 2>/dev/null | grep -qx /usr/share/man/man1/ta-verup-cli.1.gz || fail "man does not find ta-verup-cli(1)"
  elif grep -qs '^path-exclude[= ]*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
    say "dpkg leaves manual pages out on this machine (path-exclude in /etc/dpkg/dpkg.cfg.d)"
  else
    fail "ta-verup-cli(1) was not installed"
  fi
else
  say "unpacking into a scratch root instead ($why)"
  root="$work/root"
  dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
  bin="$root/usr/bin"
fi

[ "$("$bin/ta-verup-cli" --version)" = "ta-verup-cli $version" ] || fail "ta-verup-cli --version: $("$bin/ta-verup-cli" --version)"
missing=$(ldd "$bin/ta-verup" "$bin/ta-sim" "$bin/ta-mkimage" "$bin/ta-verup-cli" 2>&1 | grep 'not found')
[ -z "$missing" ] || fail "libraries not found: $missing"

# A whole update with the installed programs alone.
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$bin/ta-mkimage" --version 1.01 --payload 20000 "$work/RM620.bin" >/dev/null || fail "ta-mkimage failed"
link="$work/ttyTA"
"$bin/ta-sim" --link "$link" --pace --areas 2 --restart usb --erase-time 1500 --restart-time 3000 \
  --payload-out "$work/payload" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do [ -e "$link" ] && break; sleep 0.05; done
[ -e "$link" ] || fail "ta-sim did not publish $link"
timeout 240 "$bin/ta-verup-cli" --yes --port "$link" "$work/RM620.bin" >"$work/update.out" 2>"$work/update.err" </dev/null
status=$?
[ "$status" = 0 ] || fail "the update ended with status $status"
grep -qF "本機のバージョンアップが完了しました。" "$work/update.out" || fail "no success text"
cmp -s <(tail -c +25 "$work/RM620.bin") "$work/payload" || fail "the TA received other bytes than the image's payload"
ls "$XDG_STATE_HOME"/ta-verup/settings-*-RM620-1.00.txt >/dev/null 2>&1 || fail "no settings backup"
kill -INT "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; sim_pid=
grep -q 'ta-sim: state command, version 1.01' "$work/sim.log" || fail "ta-sim did not end on version 1.01"

if [ -n "$installed" ]; then
  say "PASS: installed with apt-get, run from /usr/bin, removed below"
else
  say "PASS: unpacked and run from the scratch root"
fi
