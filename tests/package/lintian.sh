#!/usr/bin/env bash
# lintian on the Debian package: no error. Its other tags are listed.
#
#   lintian.sh DIST_DIR
set -uo pipefail
dist=$1
command -v lintian >/dev/null || { echo "lintian.sh: lintian is not installed (scripts/deps installs it)"; exit 1; }
deb=$(find "$dist" -maxdepth 1 -name 'ta-verup_*.deb' -print -quit)
[ -n "$deb" ] || { echo "lintian.sh: no package in $dist"; exit 1; }
out=$(lintian --fail-on error --display-info --pedantic "$deb" 2>&1)
status=$?
echo "$out"
if [ "$status" -ne 0 ] || grep -q '^E: ' <<<"$out"; then
  echo "FAIL: lintian reports errors (status $status)"
  exit 1
fi
echo "PASS: no lintian error ($(grep -c '^W: ' <<<"$out") warnings, $(grep -c '^[IP]: ' <<<"$out") notes)"
