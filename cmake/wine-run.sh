#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly and without the Mono and Gecko prompts.
#
# Wine itself very rarely dies of SIGSEGV while many Wine processes start and end at once
# (about one start in 4,000 in a full parallel test run here). That is never the program's
# own crash: a fault in the program ends with Windows' exception code (5 for an access
# violation) after Wine's report. Such a run is made once more, and says so.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine "$@"
status=$?
if [ "$status" -eq 139 ]; then
  echo "wine-run.sh: wine died of SIGSEGV (not the program's own fault); running once more" >&2
  wine "$@"
  status=$?
fi
exit "$status"
