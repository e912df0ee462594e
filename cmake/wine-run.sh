#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly and without the Mono and Gecko prompts.
#
# Wine itself very rarely dies of SIGSEGV while many Wine processes start and end at once
# (about one start in 4,000 in a full parallel test run here). That is never the program's
# own crash: a fault in the program ends with Windows' exception code (5 for an access
# violation) after Wine's report. Such a run is made once more, and says so. So is a run
# that Wine could not start at all (status 1 after a line of Wine's own, with nothing of the
# program's), as happened on a busy machine about once in a full run of the 64-bit suite.
#
# Under a heavy load Wine has also ended a test suite's listing (--gtest_list_tests) with
# status 0 and no output, and CTest then silently registers no test of that suite. A
# listing is never empty, so an empty one is made once more, and a second empty one fails.
# Likewise it has ended a run of one test (--gtest_filter) at once, failed, with no output
# at all (about once in two full runs of the 64-bit suites, each time another test). A test
# program prints Google Test's filter line before anything else, so such a run never reached
# the program: it is made once more, and says so with the status Wine gave.
#
# A 64-bit program needs a 64-bit prefix and Wine's 64-bit loader; a 32-bit one keeps the
# 32-bit prefix it has always had. The program's PE header tells which: x86-64 programs run
# in ${WATCHLIST_WINEPREFIX64:-~/.wine64}, all others in ${WINEPREFIX:-~/.wine}. A prefix
# that does not exist yet is made once, under a lock beside it, so that the many first
# starts of a parallel test run do not each try to make it.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Prints the PE machine of the file in hex (14c i386, 8664 x86-64), or nothing when the
# file is not a PE image.
pe_machine() {
  local header_offset
  [ "$(head -c 2 "$1" 2>/dev/null)" = MZ ] || return 0
  header_offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  [ "$(od -An -c -j"$header_offset" -N4 "$1" | tr -d ' ')" = 'PE\0\0' ] || return 0
  od -An -tx2 -j$((header_offset + 4)) -N2 "$1" | tr -d ' '
}

if [ "$(pe_machine "${1:-}")" = 8664 ]; then
  export WINEPREFIX=${WATCHLIST_WINEPREFIX64:-$HOME/.wine64}
  wine_loader=/usr/lib/wine/wine64
  export WINELOADER=$wine_loader
  if [ ! -x "$wine_loader" ]; then
    echo "wine-run.sh: $1 is a 64-bit program and 64-bit Wine is missing (scripts/setup.sh installs wine64)" >&2
    exit 1
  fi
else
  export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
  wine_loader=wine
fi

# Makes the prefix when it is not there yet; whoever holds the lock makes it, and the others
# find it made. The lock's descriptor is kept from Wine's processes, or its server would hold it.
prepare_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  {
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine-run.sh: making the Wine prefix $WINEPREFIX" >&2
      "$wine_loader" wineboot -i >/dev/null 2>&1 9>&-
      wineserver -w 9>&-
    fi
  } 9>"$WINEPREFIX.lock"
}
prepare_prefix

# Runs wine once; its standard error goes on to ours and is kept in $errors as well.
run_wine_once() {
  { "$wine_loader" "$@" 2>&1 1>&3 3>&- | tee "$errors" >&2; } 3>&1
  status=${PIPESTATUS[0]}
}

# True when Wine itself, not the program, ended the run: it exits 1 after its own words
# ("wine: a wine server seems to be running, but I cannot connect to it.", "wine client
# error:...") before the program has run. The programs never begin a line so.
wine_failed_to_start() {
  [ "$status" -eq 1 ] && grep -qE '^wine( client error|: )' "$errors"
}

run_wine() {
  errors=$(mktemp)
  run_wine_once "$@"
  if [ "$status" -eq 139 ]; then
    echo "wine-run.sh: wine died of SIGSEGV (not the program's own fault); running once more" >&2
    run_wine_once "$@"
  elif wine_failed_to_start; then
    echo "wine-run.sh: Wine itself failed to start the program; running once more" >&2
    run_wine_once "$@"
  fi
  rm -f "$errors"
}

lists_tests() {
  local argument
  for argument in "$@"; do [ "$argument" = --gtest_list_tests ] && return 0; done
  return 1
}

runs_a_test() {
  local argument
  for argument in "$@"; do [[ $argument == --gtest_filter=* ]] && return 0; done
  return 1
}

if runs_a_test "$@" && ! lists_tests "$@"; then
  output=""
  trap 'rm -f "$output"' EXIT
  for attempt in 1 2; do
    output=$(mktemp)
    run_wine "$@" >"$output"
    if [ "$status" -eq 0 ] || [ -s "$output" ] || [ "$attempt" -eq 2 ]; then
      cat "$output"
      rm -f "$output"
      exit "$status"
    fi
    rm -f "$output"
    echo "wine-run.sh: the test program ended with status $status before a line of its own; running once more" >&2
  done
fi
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
