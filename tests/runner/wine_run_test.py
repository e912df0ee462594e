#!/usr/bin/env python3
"""cmake/wine-run.sh's guards, against a stand-in wine first on PATH that plays one case's
runs in turn: a listing of tests (--gtest_list_tests) that comes back empty with status 0 is
run once more and a second empty one fails, while an empty listing with a failure status,
and any other run, is not repeated; a run that dies of SIGSEGV, or that Wine could not
start (status 1 after Wine's own words), is made once more, and only once; so is a run of
one test (--gtest_filter) that fails with no output at all, where a test program always
prints its filter line first. Each case checks the status, what reached standard output, how
many times wine ran, that every run got the program and its arguments unchanged, and what
the script told on standard error.

  wine_run_test.py WINE_RUN
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402

LISTING = "Suite.\n  First\n  Second\n"
FILTER = "Note: Google Test filter = Suite.First\n"

# Plays the run whose number its counter gives, as the case's plan says on that line:
# "list" prints a listing, "empty" prints nothing, "segv" dies of SIGSEGV as Wine does,
# "unstarted" exits 1 after Wine's own words of a start that failed, "own" exits 1 after
# words of the program's, "status N" exits N with nothing printed, "test" prints a test
# program's filter line and exits 0, "failed test" prints it and exits 1.
STAND_IN = r"""#!/bin/bash
state=STATE
run=$(( $(/bin/cat "$state/runs") + 1 ))
echo "$run" >"$state/runs"
printf '%s\n' "$@" >"$state/arguments.$run"
action=$(/bin/sed -n "${run}p" "$state/plan")
case "$action" in
  list) printf 'LISTING' ;;
  empty) ;;
  segv) ulimit -c 0; kill -s SEGV $$ ;;
  unstarted) echo "wine: a wine server seems to be running, but I cannot connect to it." >&2
             exit 1 ;;
  own) echo "suite: wine: the program's own words" >&2; exit 1 ;;
  status*) exit "${action#status }" ;;
  test) printf 'FILTER' ;;
  "failed test") printf 'FILTER'; exit 1 ;;
esac
""".replace("LISTING", LISTING.replace("\n", "\\n")).replace("FILTER", FILTER.replace("\n", "\\n"))

LIST = ["--gtest_list_tests"]
ONE_TEST = ["--gtest_filter=Suite.First"]

# (what, the program's arguments, the plan of wine's runs, status, standard output, runs,
# words on standard error or None for nothing told).
CASES = [
    ("a listing at once", LIST, ["list"], 0, LISTING, 1, None),
    ("an empty listing, then one", LIST, ["empty", "list"], 0, LISTING, 2,
     "came back empty (attempt 1)"),
    ("two empty listings fail", LIST, ["empty", "empty", "list"], 1, "", 2,
     "came back empty (attempt 2)"),
    ("the listing flag among others", ["--gtest_filter=Suite.*", "--gtest_list_tests"],
     ["empty", "list"], 0, LISTING, 2, "came back empty (attempt 1)"),
    ("an empty listing that failed is not repeated", LIST, ["status 3", "list"], 3, "\n", 1,
     None),
    ("a listing whose wine died of SIGSEGV", LIST, ["segv", "list"], 0, LISTING, 2,
     "died of SIGSEGV"),
    ("SIGSEGV, then an empty listing, then one", LIST, ["segv", "empty", "list"], 0, LISTING,
     3, "came back empty (attempt 1)"),
    ("a program's status", ["--flag"], ["status 5", "status 0"], 5, "", 1, None),
    ("a program whose wine died of SIGSEGV", ["--flag"], ["segv", "status 0"], 0, "", 2,
     "running once more"),
    ("SIGSEGV twice is the status", ["--flag"], ["segv", "segv", "status 0"], 139, "", 2,
     "died of SIGSEGV"),
    ("a program that prints nothing is not repeated", [], ["empty", "list"], 0, "", 1, None),
    ("a program Wine could not start", ["--flag"], ["unstarted", "status 0"], 0, "", 2,
     "failed to start the program; running once more"),
    ("a listing Wine could not start", LIST, ["unstarted", "list"], 0, LISTING, 2,
     "failed to start the program"),
    ("Wine failing to start twice is the status", ["--flag"],
     ["unstarted", "unstarted", "status 0"], 1, "", 2, "cannot connect to it"),
    ("a program's own status 1 is not repeated", ["--flag"], ["status 1", "status 0"], 1, "",
     1, None),
    ("a program's own words and status 1 are not repeated", ["--flag"], ["own", "status 0"], 1,
     "", 1, "the program's own words"),
    ("a test run that failed before a line of its own", ONE_TEST, ["status 3", "test"], 0,
     FILTER, 2, "ended with status 3 before a line of its own; running once more"),
    ("a test run that failed twice so is the status", ONE_TEST,
     ["status 3", "status 3", "test"], 3, "", 2, "running once more"),
    ("a test that failed with its own output is not repeated", ONE_TEST,
     ["failed test", "test"], 1, FILTER, 1, None),
    ("a test run of status 0 is not repeated", ONE_TEST, ["empty", "test"], 0, "", 1, None),
]


def run_case(checks, wine_run, work, case):
    what, arguments, plan, status, output, runs, told = case
    folder = tempfile.mkdtemp(prefix="case-", dir=work)
    state = os.path.join(folder, "state")
    stand_ins = os.path.join(folder, "bin")
    prefix = os.path.join(folder, "prefix")
    for made in (state, stand_ins, prefix):
        os.mkdir(made)
    # A prefix that is made already: the script makes none.
    open(os.path.join(prefix, "system.reg"), "w").close()
    with open(os.path.join(state, "runs"), "w") as f:
        f.write("0\n")
    with open(os.path.join(state, "plan"), "w") as f:
        f.write("".join(line + "\n" for line in plan))
    wine = os.path.join(stand_ins, "wine")
    with open(wine, "w") as f:
        f.write(STAND_IN.replace("STATE", state))
    os.chmod(wine, 0o755)
    # Not a PE file: the 32-bit prefix and the wine on PATH.
    program = os.path.join(folder, "suite.exe")
    with open(program, "w") as f:
        f.write("not a program\n")
    env = dict(os.environ, PATH=stand_ins + os.pathsep + os.environ["PATH"], WINEPREFIX=prefix)
    result = subprocess.run(["bash", wine_run, program, *arguments], capture_output=True,
                            text=True, env=env, timeout=60)
    made = int(open(os.path.join(state, "runs")).read())
    passed = [open(os.path.join(state, f"arguments.{run}")).read().splitlines()
              for run in range(1, made + 1)]
    told_ok = result.stderr == "" if told is None else told in result.stderr
    checks.expect(result.returncode == status and result.stdout == output and made == runs and
                  all(given == [program, *arguments] for given in passed) and told_ok, what,
                  f"status {result.returncode}, {made} runs, output {result.stdout!r}, "
                  f"arguments {passed}, told {result.stderr!r}")


def main():
    wine_run = sys.argv[1]
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="watchlist-wine-run-") as work:
        for case in CASES:
            run_case(checks, wine_run, work, case)
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
