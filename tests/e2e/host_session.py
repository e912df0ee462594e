#!/usr/bin/env python3
"""Runs the module in watchlist-host against a real server and compares the host's whole
output, byte for byte, with what the session must print.

This script serves the list on ADDRESS, on a port found free, either from the tests'
scripted server (one response per connection, in order) or from nginx, then runs one
session with the module given the location ADDRESS:PORT/Watchlist/names.txt in
WATCHLIST_TEST_LOCATION (Wine passes the environment on to the Windows program); with no
server at all the port is one that nothing listens on.

A background module (--session background or tls-background) starts its forced refresh and
finishes it over the host's pulses: the scripted server drips the second list in with
pauses, and the session's output must show the old list answering until the updated line
and the new one after it, whichever pulse that came at.

A module built for an https:// location is served over TLS, from the scripted TLS server
(tls-scripted: CERTIFICATE of the test PKI, MODE of its answer) or from nginx over TLS
(tls-nginx), at https://localhost:PORT/Watchlist/names.txt, and trusts the PKI's CA, given
in WATCHLIST_TEST_TLS_ROOT, alone.

Usage: host_session.py --server scripted|nginx|tls-scripted|tls-nginx [--certificate C]
                       [--mode M] --session S --address A --module M -- HOST...
HOST... is the command that starts watchlist-host (for the DLL: the Wine wrapper and
watchlist-host.exe).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from free_port import hold_closed_port  # noqa: E402
import nginx_process  # noqa: E402
import scripted_http_server  # noqa: E402
import tls_pki  # noqa: E402
import tls_server_driver  # noqa: E402

LOADED = "\n[WATCHLIST] Global watchlist module loaded.\n"
UPDATED = "\n[WATCHLIST] Watchlist has been updated.\n"
FAILED = "\n[WATCHLIST] Unable to retreive watchlist.\n"
FORCE_REFUSED = "[WATCHLIST] Unable to force update watchlist, too many attempts in six hours.\n"
INTERVAL_REFUSED = "[WATCHLIST] Unable to set update interval, minimum time is 6 hours.\n"
FORCE_BUSY = "[WATCHLIST] Unable to force update watchlist, an update is already in progress.\n"

LIST = b"Name1\nName2\n"
# The list of a background session's forced refresh, dripped in piece by piece.
DRIPPED_PIECES = ["Name3\n", "Na", "me4\n"]
# Pulses of a background session, each with a lookup of the old list before it and a short
# sleep after: some 5 s at the least, where the download on loopback (a TLS handshake under
# Wine included) takes well under a second on a quiet machine.
BACKGROUND_PULSES = 1000

# Each session: how many refreshes reach the server (None: no server at all), the
# commands, and the whole output.
SESSIONS = {
    "controls": (
        2,
        ['Watchlist_CheckName("Name1")', 'Watchlist_CheckName("Nobody")',
         "Watchlist_ForceUpdate()", 'Watchlist_CheckName("Name2")',
         "Watchlist_ForceUpdate()", "Watchlist_SetUpdateInterval(21599999)",
         "Watchlist_SetUpdateInterval(21600000)", "pulse", 'Watchlist_CheckName("Name1")'],
        LOADED + UPDATED + "true\n" + "false\n" + UPDATED + "true\n" + "true\n"
        + FORCE_REFUSED + "false\n" + INTERVAL_REFUSED + "false\n" + "true\n" + "true\n",
    ),
    "unload": (
        1,
        ['Watchlist_CheckName("Name2")', "unload", 'Watchlist_CheckName("Name2")'],
        LOADED + UPDATED + "true\n" + "false\n",
    ),
    "no-server": (
        None,
        ['Watchlist_CheckName("Name1")', "Watchlist_ForceUpdate()"],
        LOADED + FAILED + "false\n" + FAILED + "true\n",
    ),
    # Over TLS: the list of a verified server, and none from a server the module refuses.
    "tls-list": (
        1,
        ['Watchlist_CheckName("Name1")', 'Watchlist_CheckName("Nobody")'],
        LOADED + UPDATED + "true\n" + "false\n",
    ),
    "tls-refused": (
        1,
        ['Watchlist_CheckName("Name1")'],
        LOADED + FAILED + "false\n",
    ),
    # A background module: the forced refresh starts, a second one is refused while it
    # runs, the old list answers until the updated line and the new one after it.
    "background": (
        2,
        ['Watchlist_CheckName("Name1")', "Watchlist_ForceUpdate()", "Watchlist_ForceUpdate()"]
        + ['Watchlist_CheckName("Name1")', "pulse", "sleep 5"] * BACKGROUND_PULSES
        + ['Watchlist_CheckName("Name3")', 'Watchlist_CheckName("Name4")'],
        re.compile(re.escape(LOADED + UPDATED + "true\n" + "true\n" + FORCE_BUSY + "false\n")
                   + "(?:true\n)+" + re.escape(UPDATED) + "(?:false\n)*" + "true\ntrue\n"),
    ),
    "tls-background": (
        2,
        ['Watchlist_CheckName("Name1")', "Watchlist_ForceUpdate()", "Watchlist_ForceUpdate()"]
        + ["pulse", "sleep 5"] * BACKGROUND_PULSES + ['Watchlist_CheckName("Name1")'],
        LOADED + UPDATED + "true\n" + "true\n" + FORCE_BUSY + "false\n" + UPDATED + "true\n",
    ),
}

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")



def start_scripted(address, refreshes, session):
    """One HTTP/1.0 response with the list per refresh, then close; in a background
    session the forced refresh's list comes in pieces with pauses between them."""
    header = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"
    scripts = [[["receive"], ["send", header + LIST.decode("latin-1")], ["close"]]] * refreshes
    if session == "background":
        dripped = [["receive"], ["send", header]]
        for piece in DRIPPED_PIECES:
            dripped += [["pause", 50], ["send", piece]]
        scripts = [scripts[0], dripped + [["close"]]]
    return scripted_http_server.start(address, 0, scripts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", choices=["scripted", "nginx", "tls-scripted", "tls-nginx"],
                        required=True)
    parser.add_argument("--certificate", default="good")
    parser.add_argument("--mode", default="body")
    parser.add_argument("--session", choices=sorted(SESSIONS), required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("host", nargs="+")
    arguments = parser.parse_args()

    refreshes, commands, expected = SESSIONS[arguments.session]
    server, nginx, closed = None, None, None
    environment = dict(os.environ)
    scheme, host = "", arguments.address
    pki = tempfile.TemporaryDirectory(prefix="watchlist-e2e-pki-")
    try:
        if arguments.server.startswith("tls-"):
            tls_pki.make(pki.name)
            with open(os.path.join(pki.name, "ca.pem"), encoding="ascii") as handle:
                environment["WATCHLIST_TEST_TLS_ROOT"] = handle.read()
            scheme, host = "https://", "localhost"
        if arguments.server == "tls-scripted":
            server = tls_server_driver.TlsServerProcess(pki.name, arguments.certificate, pki.name,
                                                        mode=arguments.mode)
            port = server.port
        elif arguments.server == "tls-nginx":
            stem = os.path.join(pki.name, arguments.certificate)
            nginx = nginx_process.start("", {"Watchlist/names.txt": LIST}, "127.0.0.1",
                                        tls=(stem + ".pem", stem + ".key"))
            port = nginx.port
        elif refreshes is None:
            closed = hold_closed_port(arguments.address)
            port = closed.getsockname()[1]
        elif arguments.server == "scripted":
            server = start_scripted(arguments.address, refreshes, arguments.session)
            port = server.port
        else:
            nginx = nginx_process.start("", {"Watchlist/names.txt": LIST}, arguments.address)
            port = nginx.port
        location = f"{scheme}{host}:{port}/Watchlist/names.txt"
        environment["WATCHLIST_TEST_LOCATION"] = location
        # A background session's many commands go on standard input, one per line, as
        # Windows bounds a command line's length.
        background = arguments.session.endswith("background")
        run = subprocess.run(arguments.host + ["--module", arguments.module]
                             + ([] if background else commands),
                             input="".join(command + "\n" for command in commands).encode()
                             if background else None,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240,
                             env=environment)
    finally:
        if server is not None:
            server.stop()
        if nginx is not None:
            nginx.stop()
        if closed is not None:
            closed.close()
        pki.cleanup()

    # Windows writes its console line ends as CR LF.
    output = run.stdout.replace(b"\r\n", b"\n").decode("latin-1")
    failures = []
    matches = expected.fullmatch(output) is not None if isinstance(expected, re.Pattern) \
        else output == expected
    if not matches:
        expected = expected.pattern if isinstance(expected, re.Pattern) else expected
        failures.append(f"output differs\n--- expected\n{expected!r}\n--- got\n{output!r}")
    if run.returncode != 0:
        failures.append(f"exit status {run.returncode}; stderr: {run.stderr!r}")
    # The TLS server keeps no requests: the module's output tells what came.
    requests = getattr(server, "requests", [])
    host_line = f"Host: {arguments.address}:{port}\r\n"
    for request in requests:
        if not request.startswith("GET /Watchlist/names.txt HTTP/1.0\r\n") or \
                host_line not in request:
            failures.append(f"unexpected request {request!r}")
    if arguments.server == "scripted" and refreshes is not None and len(requests) != refreshes:
        failures.append(f"{len(requests)} requests reached the server, not {refreshes}")
    if failures:
        sys.exit("\n".join(failures))
    print(f"{arguments.session} against {arguments.server}: {len(commands)} commands, "
          f"{len(requests)} scripted requests, output as expected")


if __name__ == "__main__":
    main()
