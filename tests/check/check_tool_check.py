#!/usr/bin/env python3
"""Runs watchlist-check (natively, or the .exe under Wine) as a publisher runs it, on files
and on downloads from the scripted server and from a real nginx, and checks its report:
the JSON object (read with Python's json module), the human lines and the exit status.

Usage: check_tool_check.py --tool PATH [--wine RUNNER] [--builtin-tool PATH
       --builtin-address A] [--source-dir DIR] CASE
"""
import argparse
import http.client
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from checks import Checker  # noqa: E402
import apache_process  # noqa: E402
import nginx_process  # noqa: E402
import scripted_http_server  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
LIST_PATH = "/Watchlist/names.txt"

# Each row: a list text, then what the module will make of it: the names it would store,
# the distinct ones, every finding as kind: (count, first lines), and the exit status.
LISTS = [
    ("clean", b"Name1\nName2\nName3\n", 3, 3, {}, 0),
    ("crlf", b"Name1\r\nName2\r\nName3\r\n", 3, 3,
     {"carriage-return": (3, [1, 2, 3])}, 1),
    ("bom and crlf", b"\xef\xbb\xbfName1\r\nName2\r\n", 2, 2,
     {"byte-order-mark": (1, [1]), "carriage-return": (2, [1, 2])}, 1),
    ("nul in the middle", b"Name1\nNa\x00me2\nName3\n", 2, 2,
     {"nul": (11, [2])}, 1),
    ("nul bytes on later lines", b"a\x00b\nc\x00\n\nd\x00", 1, 1,
     {"nul": (9, [1, 2, 4])}, 1),
    ("spaces and tabs around names", b" Name1\nName2 \n\tName3\nName4\t\nName 5\n\t Name6 \t\r\n",
     6, 6, {"surrounding-space": (5, [1, 2, 3, 4, 6]), "carriage-return": (1, [6])}, 1),
    ("control bytes", b"Na\x01me\nName\x7f\nNa\tme\nName\x1b[0m\n\x00", 4, 4,
     {"control-byte": (4, [1, 2, 3, 4]), "nul": (1, [5])}, 1),
    ("duplicates and empty lines", b"A\n\nB\nA\n\n\nA\nB", 5, 2,
     {"duplicate": (3, [4, 7, 8]), "empty-line": (3, [2, 5, 6])}, 0),
    ("invalid utf-8", b"Jos\xe9\nJos\xc3\xa9\n\xc0\xaf\n\xed\xa0\x80\n\xf4\x90\x80\x80\nok\n\xe2\x82", 7, 7,
     {"invalid-utf8": (5, [1, 3, 4, 5, 7])}, 0),
    ("only line feeds", b"\n\n\n", 0, 0, {"empty-line": (3, [1, 2, 3]), "no-names": (1, [])}, 1),
    ("empty text", b"", 0, 0, {"no-names": (1, [])}, 1),
    ("last line without line feed", b"Name1\nName2", 2, 2, {}, 0),
    ("a line holding only cr", b"Name1\n\r\nName2\n", 3, 3, {"carriage-return": (1, [2])}, 1),
    ("more than five", b"a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\n", 7, 7,
     {"carriage-return": (7, [1, 2, 3, 4, 5])}, 1),
    ("a line that begins like a comment", b"# not a comment\n;nor this\n", 2, 2, {}, 0),
    ("only a byte order mark", b"\xef\xbb\xbf", 1, 1, {"byte-order-mark": (1, [1])}, 1),
    ("one byte", b"a", 1, 1, {}, 0),
]


def model_names(text):
    """The names of a list text by its format: up to the first NUL, split at line feeds."""
    return [piece for piece in text.split(b"\x00")[0].split(b"\n") if piece]


def run_tool(arguments, flags, tool=None, cwd=None, prefix=()):
    command = list(prefix) + ([arguments.wine] if arguments.wine else []) + \
        [tool or arguments.tool] + list(flags)
    completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=240, cwd=cwd)
    # Windows writes its text output with CR LF line ends.
    return (completed.returncode, completed.stdout.replace(b"\r\n", b"\n"),
            completed.stderr.replace(b"\r\n", b"\n"))


def parse_json(checker, out):
    try:
        return json.loads(out.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as problem:
        checker.expect("valid JSON", "%s in %r" % (problem, out), "a JSON object")
        return None


def findings_of(report):
    return {f["kind"]: (f["count"], f["lines"]) for f in report["findings"]}


def check_findings_shape(checker, report):
    """Severity per kind as the report's table gives it, in the table's order."""
    order = ["carriage-return", "byte-order-mark", "nul", "surrounding-space", "control-byte",
             "https-redirect", "kept-open", "content-length", "no-names", "long-header", "duplicate",
             "empty-line", "invalid-utf8"]
    kinds = [f["kind"] for f in report["findings"]]
    checker.expect("findings in order", kinds, [k for k in order if k in kinds])
    for finding in report["findings"]:
        wanted = "note" if finding["kind"] in ("duplicate", "empty-line", "invalid-utf8") else "warning"
        checker.expect(finding["kind"] + " severity", finding["severity"], wanted)
        checker.expect(finding["kind"] + " lines kept", len(finding["lines"]) <= 5, True)


def write_file(directory, name, data):
    path = os.path.join(directory, name)
    with open(path, "wb") as handle:
        handle.write(data)
    return path


def case_lists(arguments):
    checker = Checker("lists")
    directory = tempfile.mkdtemp(prefix="watchlist-check-")
    try:
        for name, text, names, distinct, findings, status in LISTS:
            row = Checker(name)
            path = write_file(directory, "names.txt", text)
            code, out, err = run_tool(arguments, ["--json", "--file", path])
            row.expect("exit status", code, status)
            report = parse_json(row, out)
            if report is not None:
                row.expect("list", report["list"], path)
                row.expect("record", report["record"], None)
                row.expect("bytes", report["bytes"], len(text))
                row.expect("names", report["names"], names)
                row.expect("names by the format", report["names"], len(model_names(text)))
                row.expect("distinct", report["distinct"], distinct)
                row.expect("findings", findings_of(report), findings)
                check_findings_shape(row, report)
            # The human report says the same, with the same exit status.
            code, out, err = run_tool(arguments, ["--file", path])
            row.expect("human exit status", code, status)
            if not out:
                # Says why a run printed nothing (under Wine, the loader's own words).
                row.expect("standard error of a run that printed nothing", err, b"")
            lines = out.decode("latin-1").split("\n")
            # One name, one byte; any other count, 0 included, in the plural.
            row.expect("human summary", lines[0], "%s: %d %s, %d %s read, %d distinct" % (
                path, names, "name" if names == 1 else "names", len(text),
                "byte" if len(text) == 1 else "bytes", distinct))
            row.expect("human finding lines", len([l for l in lines[1:] if l]), len(findings))
            checker.good &= row.good
    finally:
        shutil.rmtree(directory)
    return checker.good


def case_human(arguments):
    """The human report's exact lines for a list with CR LF line ends and duplicates."""
    checker = Checker("human")
    directory = tempfile.mkdtemp(prefix="watchlist-check-")
    try:
        path = write_file(directory, "names.txt", b"Name1\r\nName2\r\n\nName1\r\n\xff\n")
        code, out, err = run_tool(arguments, ["--file", path])
        checker.expect("exit status", code, 1)
        checker.expect("report", out.decode("latin-1"),
                       path + ": 4 names, 24 bytes read, 3 distinct\n"
                       "warning: carriage-return: 3 names end in a carriage return (lines 1, 2, 4)\n"
                       "note: duplicate: 1 extra copy of names listed more than once (line 4)\n"
                       "note: empty-line: 1 empty line, which the module skips (line 3)\n"
                       "note: invalid-utf8: 1 name is not valid UTF-8 (line 5)\n")
        checker.expect("standard error", err, b"")
    finally:
        shutil.rmtree(directory)
    return checker.good


def case_any_bytes(arguments):
    """Random texts: never a crash, always valid JSON, the format's name count."""
    checker = Checker("any bytes")
    generator = random.Random(20261223)
    alphabet = b"ab \t\r\n\x00\x01\x7f\xc3\xa9\xef\xbb\xbf\xff\xed\xa0\x80\\\""
    directory = tempfile.mkdtemp(prefix="watchlist-check-")
    try:
        for index in range(60):
            length = generator.choice([0, 1, 3, 17, 200, 5000])
            if index % 3 == 0:
                text = bytes(generator.randrange(256) for _ in range(length))
            else:
                text = bytes(generator.choice(alphabet) for _ in range(length))
            path = write_file(directory, "names.txt", text)
            code, out, err = run_tool(arguments, ["--json", "--file", path])
            row = Checker("any bytes %d (%r)" % (index, text[:40]))
            row.expect("exit status", code in (0, 1), True)
            report = parse_json(row, out)
            if report is not None:
                row.expect("names", report["names"], len(model_names(text)))
                row.expect("distinct", report["distinct"], len(set(model_names(text))))
                row.expect("bytes", report["bytes"], len(text))
                row.expect("status follows the warnings", code,
                           1 if any(f["severity"] == "warning" for f in report["findings"]) else 0)
                check_findings_shape(row, report)
            checker.good &= row.good
    finally:
        shutil.rmtree(directory)
    return checker.good


def case_unreadable(arguments):
    checker = Checker("unreadable")
    directory = tempfile.mkdtemp(prefix="watchlist-check-")
    try:
        locked = write_file(directory, "locked.txt", b"Name1\n")
        os.chmod(locked, 0)
        os.chmod(directory, 0o755)
        cases = [("missing", os.path.join(directory, "missing.txt"), ()),
                 ("a directory", directory, ())]
        if arguments.wine:
            pass  # Wine's prefix belongs to the user who made it: no run as another one
        elif os.geteuid() != 0:
            cases.append(("no permission", locked, ()))
        elif shutil.which("setpriv"):
            # Root reads any file; as nobody the permission bites.
            cases.append(("no permission", locked,
                          ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups")))
        for name, path, prefix in cases:
            for flags in (["--json", "--file", path], ["--file", path]):
                code, out, err = run_tool(arguments, flags, prefix=prefix)
                checker.expect(name + " exit status", code, 2)
                checker.expect(name + " says why", err.startswith(
                    b"watchlist-check: cannot read " + path.encode() + b": ") and len(err) > 40, True)
                if flags[0] == "--json":
                    report = parse_json(checker, out)
                    if report is not None:
                        checker.expect(name + " report", report, {
                            "list": path, "record": None, "bytes": 0, "names": 0,
                            "distinct": 0, "findings": []})
                else:
                    checker.expect(name + " human summary",
                                   out.decode("latin-1").startswith(path + ": not read ("), True)
        if len(cases) < 3:
            print("no permission: not testable here (Wine, or root without setpriv)")
        if not arguments.wine:
            # A path of any bytes still gives valid JSON: quote, backslash and control
            # bytes escaped, a byte that is not UTF-8 as the code point of its value.
            controls = bytes(range(1, 32)) + b"\x7f"
            odd = os.fsencode(directory) + b'/we"ird\\' + controls + b'\xff\xc3\xa9.txt'
            code, out, err = run_tool(arguments, [b"--json", b"--file", odd])
            checker.expect("odd path: no raw control byte in the JSON",
                           [c for c in out.rstrip(b"\n") if c < 0x20 or c == 0x7f], [])
            report = parse_json(checker, out)
            checker.expect("odd path exit status", code, 2)
            if report is not None:
                checker.expect("odd path", report["list"], os.fsencode(directory).decode() +
                               '/we"ird\\' + controls.decode() + '\xff\xe9.txt')
    finally:
        os.chmod(os.path.join(directory, "locked.txt"), 0o600)
        shutil.rmtree(directory)
    return checker.good


def case_usage(arguments):
    checker = Checker("usage")
    for flags in (["--bogus"], ["--file"], ["--json", "--file"], ["a", "b"],
                  ["--file", "x", "y"], ["--file", "a", "--file", "b"], ["-"],
                  ["http://x/", "--file", "y"]):
        code, out, err = run_tool(arguments, flags)
        checker.expect("%r exit status" % flags, code, 3)
        checker.expect("%r standard output" % flags, out, b"")
        checker.expect("%r usage line" % flags,
                       b"usage: watchlist-check [--help] [--version] [--json] [--file PATH | URL]\n" in err, True)
    code, out, err = run_tool(arguments, ["--version"])
    checker.expect("--version exit status", code, 0)
    text = out.decode("latin-1").split("\n")
    checker.expect("--version line", text[0].startswith("watchlist-check ") and
                   len(text[0].split(" ")) == 2, True)
    checker.expect("--version location", text[1].startswith("built-in list location: "), True)
    return checker.good


def respond(text):
    return [["receive"], ["send", text], ["close"]]


def request_for(host, path=LIST_PATH):
    return ("GET %s HTTP/1.0\r\nHost: %s\r\nUser-Agent: HTTP Fetcher/HTTP/1.0\r\n"
            "Connection: Close\r\n\r\n" % (path, host))


LIST = "Name1\nName2\n"
LONG_HEADER = "HTTP/1.0 200 OK\r\nX-Padding: " + "p" * (1100 - 17 - 11 - 4) + "\r\n\r\n"

# Each row: the responses, played one per connection (HOST stands for the server's
# address and port), then the report: record, bytes, names, findings, exit status.
DOWNLOADS = [
    ("true length", ["HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n" + LIST],
     (12, "Fetcher", "Success", 0), 12, 2, {}, 0),
    ("short length", ["HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n" + LIST],
     (12, "Fetcher", "Success", 0), 12, 2, {"content-length": (1, [])}, 1),
    ("no length", ["HTTP/1.1 200 OK\r\nServer: x\r\n\r\n" + LIST],
     (12, "Fetcher", "Success", 0), 12, 2, {}, 0),
    ("minus one is no length", ["HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n" + LIST],
     (12, "Fetcher", "Success", 0), 12, 2, {}, 0),
    ("body cut off", ["HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + LIST],
     (12, "Fetcher", "Success", 0), 12, 2, {"content-length": (1, [])}, 1),
    ("header of 1,100 bytes", [LONG_HEADER + LIST],
     (76 + 12, "Fetcher", "Success", 0), 76 + 12, 4,
     {"long-header": (1, []), "carriage-return": (2, [1, 2])}, 1),
    ("not found", ["HTTP/1.0 404 Not Found\r\n\r\nName1\n"],
     (-1, "Fetcher", "StatusCodeRejected", 404), 0, 0, {}, 2),
    ("redirect loop to https", ["HTTP/1.0 301 Moved\r\nLocation: https://HOST" + LIST_PATH + "\r\n\r\n"] * 4,
     (-1, "Fetcher", "TooManyRedirects", 3), 0, 0, {"https-redirect": (4, [])}, 2),
    ("one https redirect, then the list",
     ["HTTP/1.0 302 Found\r\nLocation: HTTPS://HOST/b\r\n\r\n",
      "HTTP/1.0 301 Moved\r\nLocation: /c\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n" + LIST],
     (12, "Fetcher", "Success", 0), 12, 2, {"https-redirect": (1, [])}, 1),
    ("an empty list", ["HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"],
     (0, "Fetcher", "Success", 0), 0, 0, {"no-names": (1, [])}, 1),
    # Caddy's and lighttpd's way to HTTPS: a status the client does not follow at all.
    ("308 to https", ["HTTP/1.0 308 Permanent Redirect\r\nLocation: https://HOST/b\r\n\r\n"],
     (-1, "Fetcher", "StatusCodeRejected", 308), 0, 0, {"https-redirect": (1, [])}, 2),
    ("308 to plain http", ["HTTP/1.0 308 Permanent Redirect\r\nLocation: http://HOST/b\r\n\r\n"],
     (-1, "Fetcher", "StatusCodeRejected", 308), 0, 0, {}, 2),
    ("long header on a redirect pass",
     ["HTTP/1.0 302 Found\r\nLocation: /b\r\nX-Padding: " + "p" * 1100 + "\r\n\r\n",
      "HTTP/1.0 200 OK\r\n\r\n" + LIST],
     (12, "Fetcher", "Success", 0), 12, 2, {"long-header": (1, [])}, 1),
    ("long headers on both passes",
     ["HTTP/1.0 302 Found\r\nLocation: /b\r\nX-Padding: " + "p" * 1100 + "\r\n\r\n",
      LONG_HEADER + LIST],
     (76 + 12, "Fetcher", "Success", 0), 76 + 12, 4,
     {"long-header": (2, []), "carriage-return": (2, [1, 2])}, 1),
] + [
    ("%d to https, then the list" % status,
     ["HTTP/1.0 %d Moved\r\nLocation: https://HOST/b\r\n\r\n" % status,
      "HTTP/1.0 200 OK\r\n\r\n" + LIST],
     (12, "Fetcher", "Success", 0), 12, 2, {"https-redirect": (1, [])}, 1)
    for status in (303, 307)
]


PADDING = "X-Padding: " + "p" * 1100 + "\r\n"

# Each row: the responses, one per connection, then the report (record, findings, exit
# status) and the paths the server was asked for. A redirect whose Location lies past the
# 1024 bytes the client reads is asked again by the check, with the same request, and its
# whole header read: the rows that answer that second request twice.
LOCATIONS_PAST_THE_LIMIT = [
    ("301 to https", ["HTTP/1.0 301 Moved\r\n" + PADDING + "Location: https://HOST/b\r\n\r\n"] * 2,
     (-1, "Fetcher", "RedirectWithoutLocation", 301),
     {"https-redirect": (1, []), "long-header": (1, [])}, 2, [LIST_PATH] * 2),
    ("308 to https", ["HTTP/1.0 308 Permanent\r\n" + PADDING + "Location: HTTPS://HOST/b\r\n\r\n"] * 2,
     (-1, "Fetcher", "StatusCodeRejected", 308),
     {"https-redirect": (1, []), "long-header": (1, [])}, 2, [LIST_PATH] * 2),
    ("302 to plain http", ["HTTP/1.0 302 Found\r\n" + PADDING + "Location: http://HOST/b\r\n\r\n"] * 2,
     (-1, "Fetcher", "RedirectWithoutLocation", 302), {"long-header": (1, [])}, 2, [LIST_PATH] * 2),
    ("307 to https after a redirect the client followed",
     ["HTTP/1.0 302 Found\r\nLocation: /b\r\n\r\n"] +
     ["HTTP/1.0 307 Moved\r\n" + PADDING + "Location: https://HOST/c\r\n\r\n"] * 2,
     (-1, "Fetcher", "RedirectWithoutLocation", 307),
     {"https-redirect": (1, []), "long-header": (1, [])}, 2, [LIST_PATH, "/b", "/b"]),
    # The pass asked again is the one the client made of the redirect: on the other host.
    ("303 to https on the host a redirect went to",
     ["HTTP/1.0 302 Found\r\nLocation: http://OTHER/b\r\n\r\n"],
     (-1, "Fetcher", "RedirectWithoutLocation", 303),
     {"https-redirect": (1, []), "long-header": (1, [])}, 2, [LIST_PATH]),
    # The second request finds the connection closed at once: nothing more to tell, and the
    # record is still the download's.
    ("301 whose second answer never comes",
     ["HTTP/1.0 301 Moved\r\n" + PADDING + "Location: https://HOST/b\r\n\r\n"],
     (-1, "Fetcher", "RedirectWithoutLocation", 301), {"long-header": (1, [])}, 2, [LIST_PATH]),
    # A second answer that differs is what the check reports: it tells the Location it saw.
    ("301 whose second answer has no Location",
     ["HTTP/1.0 301 Moved\r\n" + PADDING + "Location: https://HOST/b\r\n\r\n",
      "HTTP/1.0 301 Moved\r\n" + PADDING + "\r\n"],
     (-1, "Fetcher", "RedirectWithoutLocation", 301), {"long-header": (1, [])}, 2, [LIST_PATH] * 2),
    # No second request where the client saw what it needs: a Location in its 1024 bytes,
    # or a list whose long header became the start of the body.
    ("a long redirect with its Location in sight",
     ["HTTP/1.0 302 Found\r\nLocation: https://HOST/b\r\n" + PADDING + "\r\n",
      "HTTP/1.0 200 OK\r\n\r\n" + LIST],
     (12, "Fetcher", "Success", 0), {"https-redirect": (1, []), "long-header": (1, [])}, 1,
     [LIST_PATH, "/b"]),
    ("a long header on the list", [LONG_HEADER + LIST, LONG_HEADER + LIST],
     (76 + 12, "Fetcher", "Success", 0), {"long-header": (1, []), "carriage-return": (2, [1, 2])},
     1, [LIST_PATH]),
]


def serve(responses, address="127.0.0.1", port=0):
    """The scripted server, on a port of its own pick unless one is given; HOST in a
    response becomes its own address and port."""
    def scripts_of(got):
        host = "%s:%d" % (address, got)
        return [respond(response.replace("HOST", host)) for response in responses]

    server = scripted_http_server.start(address, port, scripts_of)
    return server, "%s:%d" % (address, server.port)


def check_download(checker, report, code, record, size, names, findings, status):
    checker.expect("exit status", code, status)
    if report is None:
        return
    result, source, code_name, detail = record
    got = report["record"] or {}
    checker.expect("record", (got.get("result"), got.get("source"), got.get("code"),
                              got.get("detail")), record)
    checker.expect("record message", isinstance(got.get("message"), str) and got["message"] != "", True)
    checker.expect("bytes", report["bytes"], size)
    checker.expect("names", report["names"], names)
    checker.expect("findings", findings_of(report), findings)
    check_findings_shape(checker, report)


def case_downloads(arguments):
    good = True
    for name, responses, record, size, names, findings, status in DOWNLOADS:
        checker = Checker(name)
        server, host = serve(responses)
        try:
            url = "http://" + host + LIST_PATH
            code, out, err = run_tool(arguments, ["--json", url])
            check_download(checker, parse_json(checker, out), code, record, size, names,
                           findings, status)
            if name == "redirect loop to https":
                # The client takes https:// for plain HTTP to the same host and port.
                checker.expect("requests", server.requests, [request_for(host)] * 4)
        finally:
            server.stop()
        good &= checker.good
    return good


# What the other host of a row answers (OTHER in a row stands for it), twice, and the
# paths it is asked for.
OTHER_HOST = (["HTTP/1.0 303 See Other\r\n" + PADDING + "Location: https://HOST/c\r\n\r\n"] * 2,
              ["/b", "/b"])


def case_locations_past_the_limit(arguments):
    good = True
    for name, responses, record, findings, status, paths in LOCATIONS_PAST_THE_LIMIT:
        checker = Checker(name)
        other, other_host = serve(OTHER_HOST[0], "127.0.0.2")
        server, host = serve([response.replace("OTHER", other_host) for response in responses])
        try:
            code, out, err = run_tool(arguments, ["--json", host + LIST_PATH])
            report = parse_json(checker, out)
            checker.expect("exit status", code, status)
            if report is not None:
                got = report["record"] or {}
                checker.expect("record", (got.get("result"), got.get("source"), got.get("code"),
                                          got.get("detail")), record)
                checker.expect("findings", findings_of(report), findings)
                check_findings_shape(checker, report)
            # The second request is the client's own for that pass, byte for byte.
            checker.expect("requests", server.requests, [request_for(host, path) for path in paths])
            other_paths = OTHER_HOST[1] if any("OTHER" in response for response in responses) else []
            checker.expect("the other host's requests", other.requests,
                           [request_for(other_host, path) for path in other_paths])
        finally:
            server.stop()
            other.stop()
        good &= checker.good
    return good


def case_download_human(arguments):
    """The passes as --verbose shows them, the record line, the summary and the findings."""
    checker = Checker("download, human")
    server, host = serve(["HTTP/1.0 302 Found\r\nLocation: /b\r\n\r\n",
                          "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n" + "A\r\nB\r\n"])
    try:
        url = "http://" + host + "/a"
        code, out, err = run_tool(arguments, [url])
    finally:
        server.stop()
    request = ["> GET %s HTTP/1.0", "> Host: " + host, "> User-Agent: HTTP Fetcher/HTTP/1.0",
               "> Connection: Close", "> "]
    wanted = [line.replace("%s", "/a") for line in request] + \
        ["< HTTP/1.0 302 Found", "< Location: /b", "< "] + \
        [line.replace("%s", "/b") for line in request] + \
        ["< HTTP/1.0 200 OK", "< Content-Length: 5", "< ",
         "result=6 source=Fetcher code=Success detail=0 message=Success",
         url + ": 2 names, 6 bytes read, 2 distinct",
         "warning: carriage-return: 2 names end in a carriage return (lines 1, 2)",
         "warning: content-length: the final response announced Content-Length 5, but the body has 6 bytes",
         ""]
    checker.expect("exit status", code, 1)
    checker.expect("report", out.decode("latin-1").split("\n"), wanted)
    return checker.good


def case_cut_header_human(arguments):
    """A header whose 1024th byte ends a line: no empty "< " line as if it had ended, and
    its empty line arrives as the start of the list."""
    checker = Checker("cut header, human")
    padding = "X-Padding: " + "p" * (1024 - 17 - 11 - 2)
    server, host = serve(["HTTP/1.0 200 OK\r\n" + padding + "\r\n\r\nName1\n"])
    try:
        url = host + LIST_PATH
        code, out, err = run_tool(arguments, [url])
    finally:
        server.stop()
    lines = out.decode("latin-1").split("\n")
    checker.expect("exit status", code, 1)
    checker.expect("header and after", lines[5:], [
        "< HTTP/1.0 200 OK", "< " + padding,
        "result=8 source=Fetcher code=Success detail=0 message=Success",
        url + ": 2 names, 8 bytes read, 2 distinct",
        "warning: carriage-return: 1 name ends in a carriage return (line 1)",
        LONG_HEADER_LINE, ""])
    return checker.good


HIDDEN_HTTPS = ("warning: https-redirect: 1 redirect goes to an https:// location, which the "
                "plain HTTP client cannot follow; the module will not even see its Location, "
                "which lies past the 1024 bytes of header it reads")
LONG_HEADER_LINE = ("warning: long-header: a response header is longer than the 1024 bytes the "
                    "client reads: the rest of it becomes the start of the body")
LONG_REDIRECT_LINE = ("warning: long-header: a redirect's header is longer than the 1024 bytes "
                      "the client reads: the client goes by those bytes alone and never reads "
                      "the rest")
CUT_REDIRECT = "HTTP/1.0 302 Found\r\nLocation: /b\r\n" + PADDING + "\r\n"

# Each row: the responses, then the long-header line. The rest of a long header becomes
# the start of the body, but a redirect is followed by what the client read of it.
LONG_HEADER_LINES = [
    ("the list's header", [LONG_HEADER + LIST], LONG_HEADER_LINE),
    ("a redirect's header", [CUT_REDIRECT, "HTTP/1.0 200 OK\r\n\r\n" + LIST], LONG_REDIRECT_LINE),
    ("two redirects' headers",
     [CUT_REDIRECT, CUT_REDIRECT.replace("/b", "/c"), "HTTP/1.0 200 OK\r\n\r\n" + LIST],
     "warning: long-header: 2 redirects' headers are longer than the 1024 bytes the client "
     "reads: the client goes by those bytes alone and never reads the rest of each"),
    ("a redirect's header and the list's", [CUT_REDIRECT, LONG_HEADER + LIST],
     "warning: long-header: 2 response headers are longer than the 1024 bytes the client "
     "reads: the rest of each becomes the start of its body, but for the redirect, whose rest "
     "goes unread"),
]


def case_long_header_human(arguments):
    """The long-header line says what becomes of the rest of each kind of header."""
    checker = Checker("long header, human")
    for name, responses, expected in LONG_HEADER_LINES:
        server, host = serve(responses)
        try:
            code, out, err = run_tool(arguments, [host + LIST_PATH])
        finally:
            server.stop()
        lines = out.decode("latin-1").split("\n")
        checker.expect(name + ": exit status", code, 1)
        checker.expect(name, [line for line in lines if line.startswith("warning: long-header")],
                       [expected])
    return checker.good


def rejected(status, reason, meaning):
    """A failed-download row for a status the client rejects, and what it means."""
    return (["HTTP/1.0 %d %s\r\n\r\n" % (status, reason)], "StatusCodeRejected", status,
            "Request returned a status code of %d" % status, meaning, [])


def case_download_failed_human(arguments):
    """A download that fails, in the record's words and in a publisher's."""
    checker = Checker("failed download, human")
    rows = [
        rejected(404, "Not Found", "the server has no file at this path"),
        rejected(410, "Gone", "the server has no file at this path"),
        rejected(403, "Forbidden",
                 "the server refuses to serve the file: it cannot read it, or its rules deny it"),
        rejected(401, "Unauthorized", "the server refuses the file to this client"),
        rejected(400, "Bad Request", "the server refused the request"),
        rejected(429, "Too Many Requests", "the server refused the request"),
        rejected(500, "Internal Server Error", "the server failed to answer"),
        rejected(503, "Service Unavailable", "the server failed to answer"),
        (["HTTP/1.0 308 Permanent Redirect\r\nLocation: https://HOST/b\r\n\r\n"],
         "StatusCodeRejected", 308, "Request returned a status code of 308",
         "a permanent redirect the module does not follow",
         ["warning: https-redirect: 1 redirect goes to an https:// location, which the plain "
          "HTTP client cannot follow"]),
        # A status that needs no words beyond the record's.
        (["HTTP/1.0 199 Odd\r\n\r\n"], "StatusCodeRejected", 199,
         "Request returned a status code of 199", None, []),
        # Apache's way: the site's long header first, the Location past the client's sight.
        (["HTTP/1.0 301 Moved\r\n" + PADDING + "Location: https://HOST/b\r\n\r\n"] * 2,
         "RedirectWithoutLocation", 301, "Status code of 301 but no Location: field", None,
         [HIDDEN_HTTPS, LONG_REDIRECT_LINE]),
    ]
    for responses, code_name, detail, message, meaning, findings in rows:
        server, host = serve(responses)
        try:
            url = host + LIST_PATH
            code, out, err = run_tool(arguments, [url])
        finally:
            server.stop()
        lines = out.decode("latin-1").split("\n")
        checker.expect("%d exit status" % detail, code, 2)
        checker.expect("%d last lines" % detail, lines[-3 - len(findings):], [
            "result=-1 source=Fetcher code=%s detail=%d message=%s" % (code_name, detail, message),
            "%s: not read (%s%s)" % (url, message, ": " + meaning if meaning else "")] +
            findings + [""])
    return checker.good


def case_kept_open(arguments):
    """A server that sends its whole announced length and keeps the connection open makes
    the client wait out its 30 seconds; one that sends less and keeps it open is no such
    case. Both run at once: one wait of 30 seconds."""
    checker = Checker("kept open")
    rows = [
        ("whole length", "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n" + LIST,
         {"kept-open": (1, [])},
         "warning: kept-open: the server sent the whole announced Content-Length (12 bytes) and "
         "then kept the connection open: the module waits 30 s for the close and throws the "
         "list away"),
        ("more than the length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n" + LIST,
         {"kept-open": (1, [])}, None),
        ("less than the length", "HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\n" + LIST,
         {}, None),
        ("no length", "HTTP/1.0 200 OK\r\n\r\n" + LIST, {}, None),
    ]
    servers, runs = [], []
    try:
        for name, response, findings, line in rows:
            server = scripted_http_server.start(
                "127.0.0.1", 0, [[["receive"], ["send", response], ["hold"]]])
            servers.append(server)
            flags = [] if line else ["--json"]
            command = ([arguments.wine] if arguments.wine else []) + [arguments.tool] + flags + \
                ["127.0.0.1:%d%s" % (server.port, LIST_PATH)]
            runs.append(subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        for (name, response, findings, line), run in zip(rows, runs):
            out, err = run.communicate(timeout=240)
            out = out.replace(b"\r\n", b"\n")
            checker.expect(name + " exit status", run.returncode, 2)
            if line:
                checker.expect(name + " human line", line in out.decode("latin-1").split("\n"), True)
                continue
            check_download(checker, parse_json(checker, out), run.returncode,
                           (-1, "Fetcher", "DataTimeout", 30), 0, 0, findings, 2)
    finally:
        for server in servers:
            server.stop()
    return checker.good


def case_any_response(arguments):
    """Random responses: never a crash or a hang, always valid JSON."""
    good = True
    generator = random.Random(9)
    pieces = ["HTTP/1.0 ", "200", "301", "302", "404", "199", "308", " OK", "\r\n", "\n", "\r",
              "Location: ", "https://HOST/x", "/y", "http://127.0.0.1:1/z", "Content-Length: ",
              "Content-length:", "-1", "0", "5", "99999999999", "abc", "\x00", "\xff", "\"\\",
              "HTTP/", " ", "\t", "Name1\n", "\r\n\r\n", "\n\n"]
    for index in range(40):
        if index % 4 == 0:
            response = "".join(chr(generator.randrange(256)) for _ in range(generator.randrange(1, 300)))
        else:
            response = "".join(generator.choice(pieces) for _ in range(generator.randrange(1, 40)))
        checker = Checker("any response %d (%r)" % (index, response[:60]))
        server, host = serve([response] * 4)
        try:
            code, out, err = run_tool(arguments, ["--json", host + "/x"])
        finally:
            server.stop()
        checker.expect("exit status", code in (0, 1, 2), True)
        report = parse_json(checker, out)
        if report is not None:
            check_findings_shape(checker, report)
            checker.expect("read or not", report["record"]["result"] >= 0, code != 2)
        good &= checker.good
    return good


def case_builtin(arguments):
    """Without a source, the built-in location: a test build of the tool, given the
    location of a server on a port found free in WATCHLIST_TEST_LOCATION (Wine passes the
    environment on to the .exe)."""
    checker = Checker("built-in location")
    server, host = serve(["HTTP/1.0 200 OK\r\n\r\n" + LIST], arguments.builtin_address)
    location = ("env", "WATCHLIST_TEST_LOCATION=" + host + LIST_PATH)
    try:
        code, out, err = run_tool(arguments, ["--json"], tool=arguments.builtin_tool,
                                  prefix=location)
    finally:
        server.stop()
    report = parse_json(checker, out)
    check_download(checker, report, code, (12, "Fetcher", "Success", 0), 12, 2, {}, 0)
    if report is not None:
        checker.expect("list", report["list"], host + LIST_PATH)
    checker.expect("requests", server.requests, [request_for(host)])
    # --version names the location this build reads.
    code, out, err = run_tool(arguments, ["--version"], tool=arguments.builtin_tool,
                              prefix=location)
    checker.expect("--version exit status", code, 0)
    checker.expect("--version location", out.decode("latin-1").split("\n")[1:],
                   ["built-in list location: " + host + LIST_PATH, ""])
    return checker.good


NAMES = b"Name1\nName2\nName3\n"
REDIRECT_TO_HTTPS = "return 301 https://$http_host$request_uri;"


def case_nginx_https(arguments):
    """A site that sends all plain HTTP to HTTPS, as nginx's usual configuration does. The
    redirect here keeps the port ($http_host), as a site on port 80 does with $host: the
    client goes back to the same server by plain HTTP until it gives up."""
    checker = Checker("nginx redirecting to https")
    nginx = nginx_process.start(REDIRECT_TO_HTTPS, {"Watchlist/names.txt": NAMES})
    try:
        url = "http://127.0.0.1:%d%s" % (nginx.port, LIST_PATH)
        code, out, err = run_tool(arguments, ["--json", url])
        check_download(checker, parse_json(checker, out), code,
                       (-1, "Fetcher", "TooManyRedirects", 3), 0, 0, {"https-redirect": (4, [])}, 2)
        code, out, err = run_tool(arguments, [url])
        lines = out.decode("latin-1").split("\n")
        checker.expect("human redirects", len([l for l in lines if l.startswith("< Location: https://")]), 4)
        checker.expect("human warning", "warning: https-redirect: 4 redirects go to an https:// "
                       "location, which the plain HTTP client cannot follow" in lines, True)
    finally:
        nginx.stop()
    return checker.good


# A site-wide policy longer than the 1024 bytes of header the client reads.
LONG_POLICY = "default-src 'self'; img-src " + " ".join(
    "https://img%d.example.org" % index for index in range(45))
# Apache's usual ways to send a site to HTTPS, each with the site's long policy, which
# Apache sends before the Location.
APACHE_TO_HTTPS = [
    ("Redirect permanent", "Redirect permanent / https://lists.example.org/"),
    ("RewriteRule", "RewriteEngine On\nRewriteRule ^ https://%{HTTP_HOST}%{REQUEST_URI} [R=301,L]"),
]


def raw_header(address, port, request):
    """The response header to request, read whole from a plain socket."""
    with socket.create_connection((address, port), timeout=30) as connection:
        connection.sendall(request.encode("latin-1"))
        received = b""
        while b"\r\n\r\n" not in received:
            piece = connection.recv(4096)
            if not piece:
                break
            received += piece
    return received.split(b"\r\n\r\n")[0]


def case_apache_https(arguments):
    """Apache redirecting a site with a long policy to HTTPS: the Location lies past the
    client's 1024 bytes, and the check still reports the redirect to HTTPS, saying that the
    module will not see where it goes."""
    good = True
    for name, redirect in APACHE_TO_HTTPS:
        checker = Checker("Apache to https, " + name)
        apache = apache_process.start(
            'Header always set Content-Security-Policy "%s"\n%s' % (LONG_POLICY, redirect),
            {"Watchlist/names.txt": NAMES})
        try:
            host = "127.0.0.1:%d" % apache.port
            url = "http://" + host + LIST_PATH
            # The case holds only while Apache puts the Location out of the client's sight.
            header = raw_header("127.0.0.1", apache.port, request_for(host))
            checker.expect("Location past 1024 bytes", header.find(b"\r\nLocation: https://") > 1024,
                           True)
            code, out, err = run_tool(arguments, ["--json", url])
            check_download(checker, parse_json(checker, out), code,
                           (-1, "Fetcher", "RedirectWithoutLocation", 301), 0, 0,
                           {"https-redirect": (1, []), "long-header": (1, [])}, 2)
            code, out, err = run_tool(arguments, [url])
            lines = out.decode("latin-1").split("\n")
            checker.expect("human findings", lines[-3:], [HIDDEN_HTTPS, LONG_REDIRECT_LINE, ""])
        finally:
            apache.stop()
        good &= checker.good
    return good


def case_nginx_snippet(arguments):
    """The guide's nginx snippet, the very file, in the plain-HTTP server: a clean report,
    while the rest of the site still goes to HTTPS."""
    checker = Checker("nginx with the guide's snippet")
    snippet = os.path.join(SOURCE_DIR, "docs", "nginx-watchlist.conf")
    nginx = nginx_process.start("include %s;" % snippet,
                                {"Watchlist/names.txt": NAMES, "index.html": b"site\n"})
    try:
        url = "http://127.0.0.1:%d%s" % (nginx.port, LIST_PATH)
        code, out, err = run_tool(arguments, ["--json", url])
        check_download(checker, parse_json(checker, out), code, (len(NAMES), "Fetcher", "Success", 0),
                       len(NAMES), 3, {}, 0)
        code, out, err = run_tool(arguments, [url])
        checker.expect("human summary", "%s: 3 names, %d bytes read, 3 distinct" % (url, len(NAMES))
                       in out.decode("latin-1").split("\n"), True)
        # The rest of the site still goes to HTTPS.
        connection = http.client.HTTPConnection("127.0.0.1", nginx.port, timeout=30)
        try:
            connection.request("GET", "/index.html")
            response = connection.getresponse()
            checker.expect("site redirect", (response.status, response.getheader("Location")),
                           (301, "https://127.0.0.1/index.html"))
        finally:
            connection.close()
    finally:
        nginx.stop()
    return checker.good


def guide_examples(guide):
    """The guide's examples of watchlist-check on files: each a console block whose first
    line is the command and whose other lines are its output."""
    examples, block, inside = [], [], False
    for line in guide.split("\n"):
        if line.startswith("```"):
            if inside and block and block[0].startswith("$ watchlist-check --file "):
                examples.append((block[0][2:], block[1:]))
            block, inside = [], not inside and line.strip() == "```console"
        elif inside:
            block.append(line)
    return examples


def case_guide(arguments):
    """The guide shows the very nginx file the tests run, and watchlist-check's real output
    on the demo's list and on a CR LF copy of it."""
    checker = Checker("publishing guide")
    with open(os.path.join(SOURCE_DIR, "docs", "publishing.md"), encoding="utf-8") as handle:
        guide = handle.read()
    with open(os.path.join(SOURCE_DIR, "docs", "nginx-watchlist.conf"), encoding="utf-8") as handle:
        snippet = handle.read()
    checker.expect("nginx snippet shown whole", "```nginx\n" + snippet + "```" in guide, True)
    examples = guide_examples(guide)
    checker.expect("examples on files", len(examples) >= 2, True)
    directory = tempfile.mkdtemp(prefix="watchlist-guide-")
    try:
        with open(os.path.join(SOURCE_DIR, "examples", "Watchlist", "names.txt"), "rb") as handle:
            names = handle.read()
        write_file(directory, "names.txt", names)
        write_file(directory, "names-crlf.txt", names.replace(b"\n", b"\r\n"))
        for command, shown in examples:
            flags = command.split(" ")[1:]
            code, out, err = run_tool(arguments, flags, cwd=directory)
            checker.expect(command, out.decode("utf-8").rstrip("\n").split("\n"), shown)
    finally:
        shutil.rmtree(directory)
    return checker.good


CASES = {
    "lists": case_lists,
    "human": case_human,
    "any-bytes": case_any_bytes,
    "unreadable": case_unreadable,
    "usage": case_usage,
    "downloads": case_downloads,
    "download-human": case_download_human,
    "locations-past-the-limit": case_locations_past_the_limit,
    "download-failed-human": case_download_failed_human,
    "kept-open": case_kept_open,
    "cut-header-human": case_cut_header_human,
    "long-header-human": case_long_header_human,
    "any-response": case_any_response,
    "builtin": case_builtin,
    "nginx-https": case_nginx_https,
    "apache-https": case_apache_https,
    "nginx-snippet": case_nginx_snippet,
    "guide": case_guide,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--wine")
    parser.add_argument("--builtin-tool")
    parser.add_argument("--builtin-address")
    parser.add_argument("case", choices=sorted(CASES))
    arguments = parser.parse_args()
    return 0 if CASES[arguments.case](arguments) else 1


if __name__ == "__main__":
    sys.exit(main())
