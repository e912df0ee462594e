#!/usr/bin/env python3
"""One address-space pressure case: serves a list on a loopback port found free and runs
pressure-host, which takes the address space but for holes of the given size, then loads the
module, given that location in WATCHLIST_TEST_LOCATION, and refreshes the list. The case
holds when the host's checks hold (the space is free again after SQUnload, the refreshes
leave it flat, the hole's size is served) and everything the module printed and answered is
what the case expects, byte for byte.

Usage: pressure_case.py --address A --module M
                        (--list-mb N | --content-length N) --hole-mb H --free-mb F
                        [--refreshes N] [--expect loads|fails] -- HOST...

--list-mb serves a generated list of N MB (numbered names of 14 bytes) from nginx;
--content-length has the scripted server announce N bytes and send a 10-byte list; either
listens on address A. HOST... starts pressure-host (for the DLL: the Wine wrapper and
pressure-host.exe). Run by hand, --hole-mb 0 leaves the space as the process has it, and
--expect can be left out to see what happens; the host's figures are shown either way. The
script finds the port and tells the module, so a case by hand is one command, for example a
300 MB list in the DLL's 2 GB:

  B=build/windows-x86/bin
  tests/pressure/pressure_case.py --address 127.0.0.5 \
      --module $B/Corvay_Watchlist_Pressure.dll --list-mb 300 --hole-mb 0 --expect loads \
      -- cmake/wine-run.sh $B/pressure-host.exe
"""

import argparse
import os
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


def write_list(path, size):
    """A list of at least size bytes: names of 13 bytes and a line feed, numbered from 0.
    Gives the number of names."""
    count = (size + 13) // 14
    block = 10000
    with open(path, "wb") as out:
        for first in range(0, count, block):
            last = min(first + block, count)
            out.write("".join("%s\n" % name_of(n) for n in range(first, last)).encode())
    return count


def start_server(arguments):
    """The server and the names to look up: first, middle, last, and one not listed."""
    if arguments.content_length is not None:
        response = ("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
                    % arguments.content_length).encode() + SHORT_BODY
        script = [["receive"], ["send", response.decode("latin-1")], ["close"]]
        server = scripted_http_server.start(arguments.address, 0,
                                            [script] * arguments.refreshes)
        return server, SHORT_NAMES + [ABSENT_SHORT]
    nginx = nginx_process.start("", {}, arguments.address)
    os.makedirs(os.path.join(nginx.root, "Watchlist"))
    count = write_list(os.path.join(nginx.root, "Watchlist", "names.txt"),
                       arguments.list_mb * MEGABYTE)
    return nginx, [name_of(0), name_of(count // 2), name_of(count - 1), name_of(count)]


def expected_output(refreshes, loads, lookups):
    # Every name but the last one looked up is listed.
    answers = ("true\n" * (len(lookups) - 1) + "false\n") if loads else "false\n" * len(lookups)
    outcome = UPDATED if loads else FAILED
    output = ""
    for number in range(1, refreshes + 1):
        if number == 2:
            output += outcome + "true\n" + answers  # Watchlist_ForceUpdate's refresh
        else:
            output += LOADED + outcome + answers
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
    parser.add_argument("--hole-mb", type=int, required=True)
    parser.add_argument("--free-mb", type=int, default=0)
    parser.add_argument("--refreshes", type=int, default=1)
    parser.add_argument("--expect", choices=["loads", "fails"])
    parser.add_argument("--timeout", type=int, default=900)
    parser.add_argument("host", nargs="+")
    arguments = parser.parse_args()

    host = arguments.host + ["--module", arguments.module,
                             "--refreshes", str(arguments.refreshes)]
    if arguments.hole_mb:
        host += ["--hole-mb", str(arguments.hole_mb), "--free-mb", str(arguments.free_mb)]
    server, lookups = start_server(arguments)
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
        expected = expected_output(arguments.refreshes, arguments.expect == "loads", lookups)
        if output != expected:
            failures.append("the output is not the case's (%s): %s" % (arguments.expect,
                                                                     describe(output, expected)))
    if failures:
        sys.exit("pressure_case: " + "\npressure_case: ".join(failures))
    print("pressure_case: %s, output as expected" % (arguments.expect or "ran"))


if __name__ == "__main__":
    main()
