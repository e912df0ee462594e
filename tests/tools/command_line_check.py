#!/usr/bin/env python3
"""The command-line grammar the three programs share, run on the built programs (natively,
or the .exe files under Wine): --help and -h show the usage and every option on standard
output and exit 0, --version answers, and a wrong command line gets the usage on standard
error with the usage status, 3 in each program. An option is named whole (a prefix of it,
or it with more after it, is unknown), an option without a value refuses one given with
"=", and "--" ends the options: an argument after it that starts with "-" is an operand.
watchlist-host answers --help and --version before it loads anything.

Usage: command_line_check.py [--wine RUNNER] --host PATH --fetch PATH --check PATH
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checker  # noqa: E402

# Each program: its own options, the status of a wrong command line, and a missing file for
# its option that takes a value, with the status that reading it gives.
PROGRAMS = {
    "watchlist-host": (["--module"], 3, ("--module", 2)),
    "watchlist-fetch": (["--progress", "--verbose"], 3, None),
    "watchlist-check": (["--json", "--file"], 3, ("--file", 2)),
}
# The options that take no value.
FLAGS = ["--progress", "--verbose", "--json"]
MISSING = "/nonexistent/watchlist-command-line"
# A host name with a label of 64 characters, one past the longest a name may have: the
# resolver refuses it before it asks any server, so the fetch fails without the network.
UNRESOLVABLE = "a" * 64 + ".invalid"

# After "--", arguments that look like options are operands: each program's run of one,
# its status and a line it must write on standard error. watchlist-host tries to load the
# missing module (it would refuse "-x" or a second --module had it read them as options);
# watchlist-fetch fetches "-<label>/", which fails to resolve (it would refuse an unknown
# option).
ENDED_OPTIONS = {
    "watchlist-host": [
        (["--module", MISSING, "--", "-x"], 2, "watchlist-host: cannot load module " + MISSING),
        (["--module", MISSING, "--", "--module", "x"], 2,
         "watchlist-host: cannot load module " + MISSING),
    ],
    "watchlist-fetch": [
        (["--", "-" + UNRESOLVABLE + "/"], 1, "result=-1 source=Resolver message="),
        (["--", "--progress", "-" + UNRESOLVABLE + "/"], 1, "result=-1 source=Resolver message="),
    ],
}


def run(arguments, program, flags):
    command = ([arguments.wine] if arguments.wine else []) + [getattr(arguments, program)] + flags
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    # Windows writes text with CR LF line ends; Wine may add lines of its own on stderr.
    return (done.returncode, done.stdout.decode("latin-1").replace("\r\n", "\n"),
            done.stderr.decode("latin-1").replace("\r\n", "\n"))


def check_program(arguments, checker, program):
    options, usage_status, value_option = PROGRAMS[program]
    usage_start = "usage: %s [--help] [--version] " % program
    # An operand or an option before it does not change the answer; watchlist-host given a
    # module that does not exist still answers (it would exit 2 had it tried to load it).
    first_option = [options[0], MISSING] if options[0] in ("--module", "--file") else [options[0]]
    for flags in (["--help"], ["-h"], first_option + ["--help"], ["Watchlist_ForceUpdate()", "-h"]):
        code, out, err = run(arguments, program, flags)
        what = "%s %s" % (program, " ".join(flags))
        checker.expect(what + " exit status", code, 0)
        checker.expect(what + " usage line first", out.split("\n")[0].startswith(usage_start), True)
        listed = [option for option in ["--help", "-h", "--version"] + options
                  if "  " + option not in out and ", " + option not in out]
        checker.expect(what + " options not listed", listed, [])
        checker.expect(what + " no usage on standard error", "usage:" in err, False)
    for flags in (["--version"], first_option + ["--version"]):
        code, out, err = run(arguments, program, flags)
        what = "%s %s" % (program, " ".join(flags))
        checker.expect(what + " exit status", code, 0)
        checker.expect(what + " version line", out.split("\n")[0].split(" ")[0], program)

    refusals = [(["--bogus"], "unknown option --bogus"),
                (["--bogus", "--help"], "unknown option --bogus"),
                (["-"], "unknown option -")]
    for option in options:
        # Neither more after an option's name nor a prefix of it names the option.
        for wrong in (option + "ive", option[:-1]):
            refusals.append(([wrong], "unknown option " + wrong))
        if option in FLAGS:
            for given in ("no", ""):
                refusals.append(([option + "=" + given], "takes no value: %s=%s" % (option, given)))
    if value_option is not None:
        refusals.append(([value_option[0]], value_option[0] + " needs a PATH"))
        refusals.append(([value_option[0], "a", value_option[0], "b"], "given twice"))
    for flags, reason in refusals:
        code, out, err = run(arguments, program, flags)
        what = "%s %s" % (program, " ".join(flags))
        checker.expect(what + " exit status", code, usage_status)
        checker.expect(what + " standard output", out, "")
        checker.expect(what + " reason", (program + ": " + reason) in err, True)
        checker.expect(what + " usage line", usage_start in err, True)

    for flags, status, line in ENDED_OPTIONS.get(program, []):
        code, out, err = run(arguments, program, flags)
        what = "%s %s" % (program, " ".join(flags))
        checker.expect(what + " exit status", code, status)
        checker.expect(what + " line", [got for got in err.split("\n") if got.startswith(line)] != [],
                       True)
        checker.expect(what + " no usage line", usage_start in err, False)

    if value_option is not None:
        # Both spellings of a value reach the program, which then fails to read the file.
        for flags in ([value_option[0], MISSING], [value_option[0] + "=" + MISSING]):
            code, out, err = run(arguments, program, flags)
            checker.expect("%s %s exit status" % (program, " ".join(flags)), code, value_option[1])
            checker.expect("%s %s names the file" % (program, " ".join(flags)), MISSING in err, True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine")
    parser.add_argument("--host", dest="watchlist-host", required=True)
    parser.add_argument("--fetch", dest="watchlist-fetch", required=True)
    parser.add_argument("--check", dest="watchlist-check", required=True)
    arguments = parser.parse_args()
    checker = Checker("command line")
    for program in PROGRAMS:
        check_program(arguments, checker, program)
    return 0 if checker.good else 1


if __name__ == "__main__":
    sys.exit(main())
