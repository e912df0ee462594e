#!/usr/bin/env bash
# Checks what the operators' guide tells about the archives: the bitness of the host program
# decides. watchlist-host.exe loads a module of its own bitness, and LoadLibrary refuses the
# same module built for the other one with Windows' error 193 (ERROR_BAD_EXE_FORMAT), so
# the host cannot load it (exit 2). The system's text for 193 names the file with an insert:
# the host's line names the module there, and no "%1" is left.
# Usage: check_other_bitness.sh WINE_RUN HOST_EXE SAME_BITNESS_DLL OTHER_BITNESS_DLL
set -uo pipefail
wine_run=$1
host=$2
same=$3
other=$4
failed=0

output=$("$wine_run" "$host" --module "$same" pulse 2>&1 | tr -d '\r')
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] || ! grep -qx "\[FAKE\] loaded" <<<"$output"; then
  echo "FAIL: the module of the host's own bitness did not load (exit $status):"
  printf '%s\n' "$output"
  failed=1
fi

output=$("$wine_run" "$host" --module "$other" pulse 2>&1 | tr -d '\r')
status=${PIPESTATUS[0]}
printf '%s\n' "$output"
refusal=$(grep -F "watchlist-host: cannot load module $other: " <<<"$output")
reason=${refusal#*"cannot load module $other: "}
if [ "$status" -ne 2 ] || [[ "$reason" != *"(system error 193)" ]] ||
   grep -q "\[FAKE\]" <<<"$output"; then
  echo "FAIL: the module of the other bitness was not refused with error 193 (exit $status)"
  failed=1
fi
if [ -z "$refusal" ] || [[ "$reason" == *"%1"* ]] || [[ "$reason" != *"$other"* ]]; then
  echo "FAIL: the reason does not name the module in place of the system text's %1: $reason"
  failed=1
fi
exit $failed
