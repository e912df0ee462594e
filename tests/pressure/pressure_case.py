#!/usr/bin/env python3
"""One address-space pressure case: serves a list on a loopback port found free and runs
pressure-host, which takes the address space but for holes of the given size, then loads the
module, given that location in WATCHLIST_TEST_LOCATION, and refreshes the list. The case
holds when the host's checks hold (the space is free again after SQUnload, the refreshes
leave it flat, the largest hole's size is served) and everything the module printed and
answered is what the case expects, byte for byte.

Usage: pressure_case.py --address A --module M
                        (--list-mb N [--empty-lines B] [--announce WHAT]
                         | --content-length N)
                        --hole-mb H[,H...] --free-mb F [--refreshes N]
                        [--expect loads|fails] [--held-beyond-true-mb M]
                        [--background [--expect-forced loads|fails]]
                        [--watch-space [--hold-open-ms MS]] -- HOST...

--list-mb serves a generated list of N MB (numbered names of 14 bytes) from nginx, followed
by B empty lines, which add B bytes and no name (the length then falls just past a page);
--content-length has the scripted server announce N bytes and send a 10-byte list; either
listens on address A. --announce has the scripted server send the generated list with a
Content-Length of WHAT: "true" (its length), "true-B" (B bytes less, so the body runs B
bytes past it), "none" (no Content-Length) or a number. --hole-mb and --free-mb go to the
host: holes of the sizes given in turn, the last one repeated until F MB are free.
--held-beyond-true-mb runs the host a second time, against the same list with its true
length, and the case fails when the first run's list holds more address space after its
refresh than the second's plus the list and M MB. --watch-space has the host report the most
space it saw held during the first refresh; --hold-open-ms has the scripted server wait that
long after the body before it closes, so that the view with the whole body in is seen (a
figure to read, never a check). --background is for the background build's module: its
forced refresh (the second; two refreshes at least then) starts the download and the host
pulses it until it ends, with the old list held all through, and --expect-forced says how
that one ends when it ends otherwise than --expect (the holes fit one list but not two).
HOST... starts pressure-host (for the DLL:
the Wine wrapper and pressure-host.exe). Run by hand, --hole-mb 0 leaves the space as the
process has it, and --expect can be left out to see what happens; the host's figures are
shown either way. The script finds the port and tells the module, so a case by hand is one
command, for example a 300 MB list in the DLL's 2 GB:

  B=build/windows-x86/bin
  tests/pressure/pressure_case.py --address 127.0.0.5 \
      --module $B/Corvay_Watchlist_Pressure.dll --list-mb 300 --hole-mb 0 --expect loads \
      -- cmake/wine-run.sh $B/pressure-host.exe
"""

import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import nginx_process  # noqa: E402
import scripted_http_server  # noqa: E402

LOADED = "\n[WATCHLIST] Global watchlist module loaded.\n"
UPDATED = "\n[WATCHLIST] Watchlist has been updated.\n"
FAILED = "\n[WATCHLIST] Unable to retreive watchlist.\n"

MEGABYTE = 1 << 20
# The most pulses the host gives a background refresh, one a millisecond or more: some 30 s,
# far past what a download on loopback takes, and within the test's time limit, so that a
# fault of the module is reported by the host rather than cut short by the test's end.
MOST_PULSES = 30000
# The list of the Content-Length cases, 10 bytes without a final line feed.
SHORT_BODY = b"Ann\nBo\nCyd"
SHORT_NAMES = ["Ann", "Bo", "Cyd"]
ABSENT_SHORT = "Dee"

# Host exit statuses (pressure_host_main.cpp).
HOST_STATUS = {0: "the host's checks hold", 1: "a check of the host failed",
               2: "the module cannot be loaded", 3: "TEST ERROR: the space could not be arranged",
               4: "usage error"}


def name_of(number):
    return "name%09d" % number


def list_of(size, empty_lines):
    """A list of at least size bytes: names of 13 bytes and a line feed, numbered from 0,
    then empty_lines line feeds. Gives its bytes and the number of names."""
    count = (size + 13) // 14
    names = "".join("%s\n" % name_of(n) for n in range(count))
    return (names + "\n" * empty_lines).encode(), count


def announced_length(announce, body):
    """The Content-Length value that --announce names for body; None for none."""
    if announce == "none":
        return None
    if announce == "true":
        return len(body)
    if announce.startswith("true-"):
        return len(body) - int(announce[len("true-"):])
    return int(announce)


def start_scripted(address, body, length, refreshes, hold_open_ms):
    header = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
    if length is not None:
        header += "Content-Length: %d\r\n" % length
    response = (header + "\r\n").encode() + body
    script = [["receive"], ["send", response.decode("latin-1")]]
    if hold_open_ms:
        script.append(["pause", hold_open_ms])
    script.append(["close"])
    return scripted_http_server.start(address, 0, [script] * refreshes)


def start_server(arguments, announce):
    """The server and the names to look up: first, middle, last, and one not listed."""
    if arguments.content_length is not None:
        server = start_scripted(arguments.address, SHORT_BODY, arguments.content_length,
                                arguments.refreshes, arguments.hold_open_ms)
        return server, SHORT_NAMES + [ABSENT_SHORT]
    body, count = list_of(arguments.list_mb * MEGABYTE, arguments.empty_lines)
    lookups = [name_of(0), name_of(count // 2), name_of(count - 1), name_of(count)]
    if announce is not None:
        server = start_scripted(arguments.address, body, announced_length(announce, body),
                                arguments.refreshes, arguments.hold_open_ms)
        return server, lookups
    nginx = nginx_process.start("", {}, arguments.address)
    os.makedirs(os.path.join(nginx.root, "Watchlist"))
    with open(os.path.join(nginx.root, "Watchlist", "names.txt"), "wb") as out:
        out.write(body)
    return nginx, lookups


def run_host(arguments, announce):
    """Serves the list as announce says and runs the host against it: the run, its output
    and its report with Windows' line ends made plain, the names looked up, and the seconds
    it took."""
    host = arguments.host + ["--module", arguments.module,
                             "--refreshes", str(arguments.refreshes)]
    if arguments.background:
        host += ["--pulses", str(MOST_PULSES)]
    if arguments.watch_space:
        host.append("--watch-space")
    if arguments.hole_mb != "0":
        host += ["--hole-mb", arguments.hole_mb, "--free-mb", str(arguments.free_mb)]
    server, lookups = start_server(arguments, announce)
    try:
        for name in lookups:
            host += ["--lookup", name]
        # Wine passes the environment on to the Windows program.
        location = "%s:%d/Watchlist/names.txt" % (arguments.address, server.port)
        environment = dict(os.environ, WATCHLIST_TEST_LOCATION=location)
        started = time.monotonic()
        run = subprocess.run(host, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=arguments.timeout, env=environment)
        seconds = time.monotonic() - started
    finally:
        server.stop()
    # Windows writes its console line ends as CR LF.
    output = run.stdout.replace(b"\r\n", b"\n").decode("latin-1")
    report = run.stderr.replace(b"\r\n", b"\n").decode("latin-1")
    return run, output, report, lookups, seconds


def held_after_refresh(report):
    """The address space the host found held after the first refresh, in bytes; None when
    the report does not say."""
    found = re.search(r"^pressure: held after refresh 1: (-?\d+) bytes", report, re.MULTILINE)
    return int(found.group(1)) if found else None


def compare_held(arguments, report):
    """Runs the same list with its true length and gives the failures of the comparison."""
    held = held_after_refresh(report)
    run, _, true_report, _, _ = run_host(arguments, "true")
    true_held = held_after_refresh(true_report)
    if run.returncode != 0 or held is None or true_held is None:
        sys.stdout.write(true_report)
        return ["the true-length run, to compare the space held with, did not hold (%s)"
                % HOST_STATUS.get(run.returncode, "exit status %d" % run.returncode)]
    most = true_held + arguments.list_mb * MEGABYTE + arguments.held_beyond_true_mb * MEGABYTE
    print("pressure_case: held after the refresh: %d bytes (%.2f MB) with Content-Length %s, "
          "%d bytes (%.2f MB) with the true length; at most %d bytes (%.2f MB) allowed"
          % (held, held / MEGABYTE, arguments.announce, true_held, true_held / MEGABYTE,
             most, most / MEGABYTE))
    if held > most:
        return ["the list holds %.2f MB more address space after the refresh than with its true "
                "length, past the list and %d MB" % ((held - true_held) / MEGABYTE,
                                                     arguments.held_beyond_true_mb)]
    return []


def answers_of(loads, lookups):
    # Every name but the last one looked up is listed.
    return ("true\n" * (len(lookups) - 1) + "false\n") if loads else "false\n" * len(lookups)


def expected_output(refreshes, loads, forced_loads, background, lookups):
    output = ""
    for number in range(1, refreshes + 1):
        if number == 2:
            # Watchlist_ForceUpdate's refresh: it answers when it ended, or, in the
            # background build, when it started.
            outcome = UPDATED if forced_loads else FAILED
            output += ("true\n" + outcome if background else outcome + "true\n")
            output += answers_of(forced_loads, lookups)
        else:
            output += LOADED + (UPDATED if loads else FAILED) + answers_of(loads, lookups)
    return output


def describe(output, expected):
    """What the module printed and answered, in counts, and where the output first differs."""
    counts = ", ".join("%r %d times" % (line.strip(), output.count(line))
                       for line in (UPDATED, FAILED))
    answers = output.split("\n")
    counts += ", true %d times, false %d times" % (answers.count("true"), answers.count("false"))
    at = next((i for i, (a, b) in enumerate(zip(output, expected)) if a != b),
              min(len(output), len(expected)))
    return "%s; first difference at byte %d:\n--- expected\n%r\n--- got\n%r" % (
        counts, at, expected[max(0, at - 60):at + 120], output[max(0, at - 60):at + 120])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--module", required=True)
    served = parser.add_mutually_exclusive_group(required=True)
    served.add_argument("--list-mb", type=int)
    served.add_argument("--content-length", type=int)
    parser.add_argument("--empty-lines", type=int, default=0)
    parser.add_argument("--announce")
    parser.add_argument("--hole-mb", required=True)
    parser.add_argument("--free-mb", type=int, default=0)
    parser.add_argument("--refreshes", type=int, default=1)
    parser.add_argument("--expect", choices=["loads", "fails"])
    parser.add_argument("--held-beyond-true-mb", type=int)
    parser.add_argument("--background", action="store_true")
    parser.add_argument("--expect-forced", choices=["loads", "fails"])
    parser.add_argument("--watch-space", action="store_true")
    parser.add_argument("--hold-open-ms", type=int, default=0)
    parser.add_argument("--timeout", type=int, default=900)
    parser.add_argument("host", nargs="+")
    arguments = parser.parse_args()
    if arguments.announce is not None and arguments.list_mb is None:
        parser.error("--announce serves the list of --list-mb")
    if arguments.held_beyond_true_mb is not None and arguments.list_mb is None:
        parser.error("--held-beyond-true-mb compares the list of --list-mb")
    if arguments.expect_forced is not None and not (arguments.background and arguments.expect):
        parser.error("--expect-forced is for --background with --expect")
    if arguments.background:
        arguments.refreshes = max(arguments.refreshes, 2)

    run, output, report, lookups, seconds = run_host(arguments, arguments.announce)
    sys.stdout.write(report)
    print("pressure_case: the host ran %.1f s: %s (exit status %d)"
          % (seconds, HOST_STATUS.get(run.returncode, "unknown"), run.returncode))
    failures = []
    if run.returncode != 0:
        failures.append(HOST_STATUS.get(run.returncode, "exit status %d" % run.returncode))
    if run.returncode > 1:
        pass  # the case was not made: what the module printed says nothing
    elif arguments.expect is None:
        print("--- the module's output and the lookups\n" + output)
    else:
        forced = arguments.expect_forced or arguments.expect
        expected = expected_output(arguments.refreshes, arguments.expect == "loads",
                                   forced == "loads", arguments.background, lookups)
        if output != expected:
            failures.append("the output is not the case's (%s): %s" % (arguments.expect,
                                                                     describe(output, expected)))
    if arguments.held_beyond_true_mb is not None and run.returncode == 0:
        failures += compare_held(arguments, report)
    if failures:
        sys.exit("pressure_case: " + "\npressure_case: ".join(failures))
    print("pressure_case: %s, output as expected" % (arguments.expect or "ran"))


if __name__ == "__main__":
    main()
