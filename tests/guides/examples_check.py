#!/usr/bin/env python3
"""The publishing guide's examples of watchlist-check on a server, run on that server (a
real nginx on loopback) and compared with their output and exit status, the guide's
commands that mend line ends and a byte order mark, run on such a list, and the guide's
lines for watching the list from cron and a monitoring system, run as they are written.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guide_check import (  # noqa: E402
    Checker, DOCS, LIST_PATH, NAMES, SOURCE_DIR, guide_line, main, read_guide, run_check)
import nginx_process  # noqa: E402


# The servers of the guide's examples over a server, in the guide's order.
EXAMPLE_SERVERS = ["return 301 https://$http_host$request_uri;",
                   "include %s;" % os.path.join(DOCS, "nginx-watchlist.conf")]
# Header lines whose values change from run to run: compared by name.
CHANGING = ("< Date: ", "< Last-Modified: ", "< ETag: ")


def console_examples(guide, prefix):
    """The console blocks whose first line starts with prefix: (command, the lines shown
    after it, the exit status an "$ echo $?" shows or None)."""
    examples = []
    for block in re.findall(r"^```console\n(.*?)^```", guide, re.M | re.S):
        lines = block.rstrip("\n").split("\n")
        if not lines[0].startswith(prefix):
            continue
        status = None
        if len(lines) >= 3 and lines[-2] == "$ echo $?":
            status, lines = int(lines[-1]), lines[:-2]
        examples.append((lines[0][2:], lines[1:], status))
    return examples


def same_line(shown, got):
    for name in CHANGING:
        if shown.startswith(name):
            return got.startswith(name)
    return shown == got


def output_matches(shown, got):
    """True when got reads as shown, where a line "..." stands for any lines."""
    if not shown:
        return not got
    if shown[0] == "...":
        return any(output_matches(shown[1:], got[skip:]) for skip in range(len(got) + 1))
    return bool(got) and same_line(shown[0], got[0]) and output_matches(shown[1:], got[1:])


def case_examples(arguments):
    """The guide's examples of watchlist-check on a server, run on that server (on a port
    of its own in place of the one shown): the output as shown and the exit status."""
    checker = Checker("examples over a server")
    examples = console_examples(read_guide(), "$ watchlist-check http://")
    checker.expect("examples", len(examples), len(EXAMPLE_SERVERS))
    with open(os.path.join(SOURCE_DIR, "examples", "Watchlist", "names.txt"), "rb") as handle:
        names = handle.read()
    for (command, shown, status), directives in zip(examples, EXAMPLE_SERVERS):
        url = command.split(" ")[-1]
        shown_port = re.match(r"http://[^/:]+:(\d+)/", url).group(1)
        server = nginx_process.start(directives, {"Watchlist/names.txt": names})
        try:
            flags = command.replace(":" + shown_port + "/", ":%d/" % server.port).split(" ")[1:]
            code, out = run_check(arguments, flags)
        finally:
            server.stop()
        got = out.replace(":%d" % server.port, ":" + shown_port).rstrip("\n").split("\n")
        if not output_matches(shown, got):
            checker.expect(command + " output", got, shown)
        checker.expect(command + " exit status shown", status, code)
    return checker.good


def case_monitoring(arguments):
    """The guide's cron line prints the report only when the check is not clean; the
    monitoring command's exit status is the state and its first line the JSON report."""
    checker = Checker("monitoring")
    guide = read_guide()
    cron = guide_line(guide, "17 * * * * ")
    nagios = guide_line(guide, "command_line ")
    checker.expect("the cron line", cron is not None, True)
    checker.expect("the command definition", nagios is not None, True)
    if cron is None or nagios is None:
        return False
    server = nginx_process.start("", {"Watchlist/names.txt": NAMES})
    try:
        host = "127.0.0.1:%d" % server.port
        cron = cron.split(None, 5)[5].replace(
            "/usr/local/bin/watchlist-check http://lists.example.org/",
            "%s http://%s/" % (arguments.check, host))
        nagios = nagios.split(None, 1)[1].replace(
            "/usr/local/bin/watchlist-check", arguments.check).replace("$ARG1$", host)
        checker.expect("the lines run the tool on the list",
                       (arguments.check + " http://" + host + LIST_PATH in cron,
                        arguments.check + " --json http://" + host + LIST_PATH in nagios),
                       (True, True))
        path = os.path.join(server.root, LIST_PATH[1:])
        for name, text, state, mailed in (("clean", NAMES, 0, None),
                                          ("CR LF", NAMES.replace(b"\n", b"\r\n"), 1,
                                           "warning: carriage-return: 3 names end in a "
                                           "carriage return (lines 1, 2, 3)"),
                                          ("missing", None, 2, ": not read (")):
            if text is None:
                os.remove(path)
            else:
                with open(path, "wb") as handle:
                    handle.write(text)
            completed = subprocess.run(["/bin/sh", "-c", cron], stdout=subprocess.PIPE,
                                       timeout=240)
            out = completed.stdout.decode("latin-1")
            checker.expect(name + ": cron prints", out != "", mailed is not None)
            if mailed is not None:
                checker.expect(name + ": cron prints the report", mailed in out, True)
            completed = subprocess.run(["/bin/sh", "-c", nagios], stdout=subprocess.PIPE,
                                       timeout=240)
            checker.expect(name + ": monitoring state", completed.returncode, state)
            first = completed.stdout.decode("latin-1").split("\n")[0]
            try:
                checker.expect(name + ": the report's list", json.loads(first)["list"],
                               "http://%s%s" % (host, LIST_PATH))
            except ValueError:
                checker.expect(name + ": a JSON first line", first, "a JSON report")
    finally:
        server.stop()
    return checker.good


# The fixes the guide gives: the bytes each is for, and the fewest commands it must show.
FIX_KINDS = [("\\r", "line ends", lambda names: names.replace(b"\n", b"\r\n"), 2),
             ("\\xEF\\xBB\\xBF", "byte order mark", lambda names: b"\xef\xbb\xbf" + names, 1)]


def case_fixes(arguments):
    """Each command of the guide's paragraph of fixes, run by the shell on a copy of the
    sample list spoiled as it is meant for (CR LF line ends, a byte order mark), gives back
    the sample's bytes, which watchlist-check finds clean."""
    checker = Checker("fixes")
    guide = read_guide()
    paragraph = guide.split("\nFix line ends with ", 1)[1].split("\n\n", 1)[0]
    commands = re.findall(r"`([^`]+)`", "Fix line ends with " + paragraph)
    with open(os.path.join(SOURCE_DIR, "examples", "Watchlist", "names.txt"), "rb") as handle:
        names = handle.read()
    for mark, kind, spoil, fewest in FIX_KINDS:
        fixes = [command for command in commands if mark in command]
        checker.expect(kind + ": commands shown", len(fixes) >= fewest, True)
        for command in fixes:
            with tempfile.TemporaryDirectory(prefix="watchlist-fix-") as folder:
                path = os.path.join(folder, "names.txt")
                with open(path, "wb") as handle:
                    handle.write(spoil(names))
                completed = subprocess.run(["/bin/sh", "-c", command], cwd=folder, timeout=60)
                with open(path, "rb") as handle:
                    fixed = handle.read()
                checker.expect(command + ": exit status", completed.returncode, 0)
                checker.expect(command + ": the sample's bytes", fixed, names)
                code, out = run_check(arguments, ["--file", path])
                checker.expect(command + ": watchlist-check's status", code, 0)
    return checker.good


CASES = {
    "examples": case_examples,
    "fixes": case_fixes,
    "monitoring": case_monitoring,
}


if __name__ == "__main__":
    sys.exit(main(CASES))
