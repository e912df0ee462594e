#!/usr/bin/env python3
"""watchlist-check takes a URL operand of the form the build takes for its built-in
location, and no other: each location of the table goes through the build's rule
(cmake/list_location.cmake, run as a script, the rule's owner) and through the tool, bare
and after "http://", and both must give the same verdict and, for a refusal, the same
reason. The tool refuses on standard error with its usage line and status 3; a location it
takes is downloaded (in a network namespace of its own where one can be had, so that no
name is looked up outside; from a scripted server on loopback for the rows that name it).

The tool over the plain client refuses an https:// location that the build takes, as a
scheme it cannot read; the tool over the TLS client (--tls) takes it.

Usage: location_form_check.py --tool PATH [--wine RUNNER] [--tls] --cmake PATH CASE
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from checks import Checker  # noqa: E402
import scripted_http_server  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
RULE = os.path.join(SOURCE_DIR, "cmake", "list_location.cmake")
USAGE = b"usage: watchlist-check [--help] [--version] [--json] [--file PATH | URL]\n"
TLS_USAGE = b"usage: watchlist-check [--help] [--version] [--json] [--cacert FILE] [--file PATH | URL]\n"


class Usage:
    """The usage line of the tool under test: the TLS client's names --cacert."""
    line = USAGE

# The build refuses every scheme; the tool takes http:// and says so of the others.
BUILD_SCHEME_REASON = b"the location has a scheme; give it without"
TOOL_SCHEME_REASON = b"the location has a scheme other than http://; give it without"
TLS_TOOL_SCHEME_REASON = b"the location has a scheme other than http:// or https://; give it without"

# Locations, as bytes. PORT stands for the port of a scripted server that serves a list.
LOCATIONS = [
    b"",
    b" ", b"lists.example.org/a b", b"lists.example.org/a\tb", b"lists.example.org/a\nb",
    b"lists.example.org/\x01", b"lists.example.org/\x1f", b"lists.example.org/\x7f",
    b"lists.example.org:\x2080/x", b" lists.example.org/x",
    b"ftp://lists.example.org/x", b"https://lists.example.org/x", b"HTTPS://lists.example.org/x",
    b"file:///etc/hosts", b"git+ssh://lists.example.org/x", b"a.b-c://lists.example.org/x",
    b"http://lists.example.org/x", b"http://ftp://lists.example.org/x",
    # Not a scheme to the rule: a first character that is no letter, or no "//".
    b"1ftp://lists.example.org/x", b"-x://lists.example.org/x", b"ftp:/lists.example.org/x",
    b'lists.example.org/"x"', b'lists"example.org/x', b"lists.example.org/a\\b",
    b"lists.example.org\\x/y",
    b"lists.example.org/a;b", b"lists;example.org/x",
    b"lists.example.org", b"lists.example.org:80", b"mailto:publisher@example.org",
    b"lists.example.org/", b"/", b"lists.example.org:99999/",
    b"/Watchlist/names.txt", b":80/x", b"//x",
    b"li$ts.example.org/x", b"l\xc3\xafsts.example.org/x", b"user@lists.example.org/x",
    b"[::1]:80/x", b"lists%41.example.org/x", b"lists!.example.org/x",
    b"lists.example.org:0/x", b"lists.example.org:00000/x", b"lists.example.org:65536/x",
    b"lists.example.org:99999/x", b"lists.example.org:123456/x", b"lists.example.org:/x",
    b"lists.example.org:8a/x", b"lists.example.org:-1/x", b"lists.example.org:+80/x",
    b"lists.example.org:80:81/x", b"lists.example.org:0x50/x",
    # The good forms.
    b"lists.example.org:1/x", b"lists.example.org:65535/x", b"lists.example.org:00001/x",
    b"lists.example.org:08/x", b"lists.example.org/Watchlist/names.txt",
    b"my_host-1.Example.ORG/Watchlist/names.txt", b"127.0.0.1:80/Watchlist/names.txt",
    b"lists.example.org//", b"lists.example.org/x?y=1#z", b"lists.example.org/\xc3\xa9",
    b"lists.example.org/%20", b"lists.example.org/a:b", b"lists.example.org:80/a//b:c",
    b"lists.example.org/$x/@y@/${z}", b"lists.example.org/\x80\xff",
    b"127.0.0.1:PORT/Watchlist/names.txt", b"localhost:PORT/Watchlist/names.txt",
]
NAMES = "Name1\nName2\n"


def build_verdict(arguments, location):
    """The build's reason for refusing location, as bytes; empty when it takes it."""
    environment = dict(os.environ, WATCHLIST_LOCATION=os.fsdecode(location))
    done = subprocess.run([arguments.cmake, "-P", RULE], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=environment, timeout=120)
    return done.stderr.rstrip(b"\n")


def run_tool(arguments, operand, prefix):
    command = list(prefix or ()) + ([arguments.wine] if arguments.wine else []) + \
        [arguments.tool, b"--json", b"--", operand]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    # Windows writes CR LF; Wine may add lines of its own on standard error.
    return done.returncode, done.stdout, done.stderr.replace(b"\r\n", b"\n")


def isolated_network():
    """A prefix that runs a program in a network namespace of its own, where a lookup or a
    connection fails at once; None when none can be had."""
    if not shutil.which("unshare"):
        return None
    probe = subprocess.run(["unshare", "-rn", "true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    return ("unshare", "-rn") if probe.returncode == 0 else None


def check_refused(checker, what, code, out, err, operand, reason):
    checker.expect(what + ": exit status", code, 3)
    checker.expect(what + ": standard output", out, b"")
    line = b"watchlist-check: " + reason + b": " + operand + b"\n"
    checker.expect(what + ": reason", line if line in err else err, line)
    checker.expect(what + ": usage line", Usage.line in err, True)


def check_taken(checker, what, code, out, err, served):
    checker.expect(what + ": not refused", (code != 3, Usage.line in err), (True, False))
    checker.expect(what + ": a report", out.startswith(b'{"list": '), True)
    if served:
        checker.expect(what + ": the served list read, clean", code, 0)


def portable(location):
    """Under Wine the command line goes through Windows' own quoting and code page: printable
    ASCII without quotes and backslashes comes through as it is."""
    return all(0x20 < byte < 0x7f for byte in location) and not any(
        mark in location for mark in (b'"', b"\\"))


def rule_reasons():
    """Every reason the build's rule can give, read from the rule itself."""
    with open(RULE, encoding="utf-8") as handle:
        return {reason.encode() for reason in re.findall(r'set\(problem "([^"]+)"\)', handle.read())}


def without_plain_http(operand):
    """The location the tool checks in operand: what follows a leading http://, any case."""
    return operand[7:] if operand[:7].lower() == b"http://" else operand


def case_forms(arguments):
    good = True
    isolation = None if arguments.wine else isolated_network()
    if isolation is None:
        print("locations the tool takes and that name no server: not run here (Wine, or no "
              "network namespace to run them in)")
    verdicts = {}
    shown_under_wine = set()
    for location in LOCATIONS:
        if arguments.wine and not portable(location):
            continue
        served = b"PORT" in location
        server = None
        if served:
            server = scripted_http_server.start("127.0.0.1", 0, [
                [["receive"], ["send", "HTTP/1.0 200 OK\r\n\r\n" + NAMES], ["close"]]] * 3)
            location = location.replace(b"PORT", b"%d" % server.port)
        try:
            checker = Checker(repr(location))
            # Under Wine the bare form alone, and one location for each verdict: the rule is
            # the same code, and each start of the .exe is slow on a busy machine.
            operands = [location] if arguments.wine else \
                [location, b"http://" + location, b"HTTP://" + location]
            ran = 0
            for operand in operands:
                what = repr(operand)
                checked = without_plain_http(operand)
                if checked not in verdicts:
                    verdicts[checked] = build_verdict(arguments, checked)
                build = verdicts[checked]
                tool_scheme = TLS_TOOL_SCHEME_REASON if arguments.tls else TOOL_SCHEME_REASON
                if not build and not arguments.tls and checked.startswith(b"https://"):
                    # The plain client cannot read it: refused before any name is looked up.
                    if arguments.wine and b"https" in shown_under_wine:
                        continue
                    shown_under_wine.add(b"https")
                    code, out, err = run_tool(arguments, operand, ())
                    check_refused(checker, what, code, out, err, operand, tool_scheme)
                    continue
                if not build and not served and isolation is None:
                    continue  # its name would be looked up on the network
                if arguments.wine and not served:
                    if build in shown_under_wine:
                        continue
                    shown_under_wine.add(build)
                code, out, err = run_tool(arguments, operand, () if served else isolation)
                ran += 1
                if build:
                    reason = tool_scheme if build == BUILD_SCHEME_REASON else build
                    check_refused(checker, what, code, out, err, operand, reason)
                else:
                    check_taken(checker, what, code, out, err, served)
            if served:
                checker.expect("requests", len(server.requests), ran)
            good &= checker.good
        finally:
            if server is not None:
                server.stop()
    # The table reaches every reason the rule gives (under Wine, those of printable ASCII
    # locations), and locations it takes.
    wanted = rule_reasons() | {b""}
    if arguments.wine:
        wanted -= {b"the location holds a space or a control byte",
                   b"the location holds a quote or a backslash"}
    checker = Checker("the table")
    checker.expect("verdicts reached", sorted(set(verdicts.values())), sorted(wanted))
    return good and checker.good


CASES = {"forms": case_forms}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--wine")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--cmake", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    arguments = parser.parse_args()
    Usage.line = TLS_USAGE if arguments.tls else USAGE
    return 0 if CASES[arguments.case](arguments) else 1


if __name__ == "__main__":
    sys.exit(main())
