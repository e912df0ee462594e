#!/usr/bin/env bash
# Loads the real DLL in watchlist-host.exe under Wine: the loaded line comes first and
# Watchlist_CheckName("x") answers false.
# Usage: check_host_loads_dll.sh WINE_RUN HOST_EXE DLL
set -euo pipefail
wine_run=$1
host=$2
dll=$3

output=$("$wine_run" "$host" --module "$dll" 'Watchlist_CheckName("x")' | tr -d '\r')
printf '%s\n' "$output"
loaded=$'\n[WATCHLIST] Global watchlist module loaded.\n'
[[ "$output" == "$loaded"* ]] || { echo "FAIL: the loaded line is not first"; exit 1; }
[ "$(tail -n 1 <<<"$output")" = "false" ] || { echo "FAIL: the last line is not false"; exit 1; }
