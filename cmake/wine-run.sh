#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly and without the Mono and Gecko prompts.
#
# Wine itself very rarely dies of SIGSEGV while many Wine processes start and end at once
# (about one start in 4,000 in a full parallel test run here). That is never the program's
# own crash: a fault in the program ends with Windows' exception code (5 for an access
# violation) after Wine's report. Such a run is made once more, and says so.
#
# Under a heavy load Wine has also ended a test suite's listing (--gtest_list_tests) with
# status 0 and no output, and CTest then silently registers no test of that suite. A
# listing is never empty, so an empty one is made once more, and a second empty one fails.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

run_wine() {
  wine "$@"
  status=$?
  if [ "$status" -eq 139 ]; then
    echo "wine-run.sh: wine died of SIGSEGV (not the program's own fault); running once more" >&2
    wine "$@"
    status=$?
  fi
}

lists_tests() {
  local argument
  for argument in "$@"; do [ "$argument" = --gtest_list_tests ] && return 0; done
  return 1
}

if ! lists_tests "$@"; then
  run_wine "$@"
  exit "$status"
fi
for attempt in 1 2; do
  listing=$(run_wine "$@"; exit "$status")
  status=$?
  if [ "$status" -ne 0 ] || [ -n "$listing" ]; then
    printf '%s\n' "$listing"
    exit "$status"
  fi
  echo "wine-run.sh: the listing of tests came back empty (attempt $attempt)" >&2
done
exit 1
