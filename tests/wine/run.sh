#!/usr/bin/env bash
# Runs a Windows program under the Wine prefix that prefix.sh made in DIR.
# usage: run.sh DIR PROGRAM.exe [ARGS...]
set -euo pipefail
dir="${1:?usage: run.sh DIR PROGRAM.exe [ARGS...]}"
shift
dir="$(cd "$dir" && pwd)"
arch="$(cat "$dir/arch" 2>/dev/null || echo win64)"
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEARCH="$arch" WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's server, started here on a session of its own with its output
# in a log, so that it neither writes into a test's output nor dies with the
# test that happened to start it; it ends 30 s after its last program.
setsid wineserver -p 30 </dev/null >>"$dir/wineserver.log" 2>&1 || true
# A Japanese desktop: code page 932, the system's texts in Japanese.
exec env LOCPATH="$dir/locale" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 wine "$@"
