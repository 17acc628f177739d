#!/usr/bin/env bash
# Runs a Windows program under the Wine prefix that prefix.sh made in DIR.
# usage: run.sh DIR PROGRAM.exe [ARGS...]
set -euo pipefail
dir="${1:?usage: run.sh DIR PROGRAM.exe [ARGS...]}"
shift
dir="$(cd "$dir" && pwd)"
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
export LOCPATH="$dir/locale" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
exec wine "$@"
