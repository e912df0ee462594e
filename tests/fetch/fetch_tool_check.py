#!/usr/bin/env python3
"""Runs watchlist-fetch (natively, or the .exe under Wine) against the scripted server and
checks what it writes: the body bytes on standard output, one record line per fetch on
standard error, and the exit status.

Usage: fetch_tool_check.py --tool PATH [--wine RUNNER] CASE
CASE is one of: prepare, success, redirect, not-found, sequence, statuses, empty-list,
progress, verbose, progress-bar, progress-bar-large.
"""
import argparse
import os
import pty
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import scripted_http_server  # noqa: E402
import terminal_output  # noqa: E402

# Bytes a text-mode output would change: line ends, a lone carriage return, a NUL.
BODY = "Name1\nName2\r\nName3\rName\x004\n\xff"
REQUEST_TAIL = "\r\nUser-Agent: HTTP Fetcher/HTTP/1.0\r\nConnection: Close\r\n\r\n"


def respond(text):
    return [["receive"], ["send", text], ["close"]]


def record_line(result, source, code, detail, message):
    return "result=%d source=%s code=%s detail=%d message=%s" % (
        result, source, code, detail, message)


SUCCESS = "Success"
NOT_FOUND = "HTTP/1.0 404 Not Found\r\n\r\n"


def run_tool(arguments, urls, flags=()):
    command = ([arguments.wine] if arguments.wine else []) + [arguments.tool] + list(flags) + urls
    completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=240)
    lines = completed.stderr.decode("latin-1").replace("\r\n", "\n").split("\n")
    # Wine may say things of its own on standard error; the tool's lines are these.
    ours = [line for line in lines if line.startswith(("result=", "progress ", "usage:", "> ", "< "))]
    return completed.returncode, completed.stdout, ours


def expect(what, got, wanted):
    if got != wanted:
        print("%s:\n  got    %r\n  wanted %r" % (what, got, wanted))
        return False
    return True


def check(case_name, arguments, scripts, urls_of, stdout, lines, status, requests_of=None,
          flags=()):
    server = scripted_http_server.start("127.0.0.1", 0, scripts)
    try:
        host = "127.0.0.1:%d" % server.port
        code, out, err = run_tool(arguments, urls_of(host), flags)
        good = expect(case_name + " exit status", code, status)
        good &= expect(case_name + " standard output", out, stdout.encode("latin-1"))
        good &= expect(case_name + " record lines", err, lines)
        if requests_of is not None:
            good &= expect(case_name + " requests", server.requests, requests_of(host))
        return good
    finally:
        server.stop()


def case_prepare(arguments):
    # The first Wine run of a fresh machine sets up its prefix; the other cases run after.
    code, out, err = run_tool(arguments, [])
    return expect("usage exit status", code, 3) & expect(
        "usage line", err, ["usage: watchlist-fetch [--help] [--version] [--progress] [--verbose] URL ..."])


def case_success(arguments):
    return check(
        "success", arguments, [respond("HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\n" + BODY)],
        lambda host: [host + "/Watchlist/names.txt"], BODY,
        [record_line(len(BODY), "Fetcher", "Success", 0, "Success")], 0,
        lambda host: ["GET /Watchlist/names.txt HTTP/1.0\r\nHost: " + host + REQUEST_TAIL])


def case_redirect(arguments):
    return check(
        "redirect", arguments,
        [respond("HTTP/1.0 301 Moved Permanently\r\nLocation: /new/names.txt\r\n\r\n"),
         respond("HTTP/1.0 200 OK\r\n\r\n" + BODY)],
        lambda host: ["http://" + host + "/old/names.txt"], BODY,
        [record_line(len(BODY), "Fetcher", "Success", 0, "Success")], 0,
        lambda host: ["GET /old/names.txt HTTP/1.0\r\nHost: " + host + REQUEST_TAIL,
                      "GET /new/names.txt HTTP/1.0\r\nHost: " + host + REQUEST_TAIL])


def case_not_found(arguments):
    return check(
        "not found", arguments, [respond("HTTP/1.0 404 Not Found\r\n\r\nmissing")],
        lambda host: [host + "/Watchlist/names.txt"], "",
        [record_line(-1, "Fetcher", "StatusCodeRejected", 404,
                     "Request returned a status code of 404")], 1)


def case_sequence(arguments):
    # Each record line tells of its own fetch: a success after a failure shows no failure's
    # fields, and a refused connection no fetcher code of an earlier fetch.
    def urls(host):
        return [host + "/a", "127.0.0.1:1/c", host + "/b", host + "/d"]
    good = True
    server = scripted_http_server.start(
        "127.0.0.1", 0,
        [respond("HTTP/1.0 404 Not Found\r\n\r\n"), respond("HTTP/1.0 200 OK\r\n\r\nok"),
         respond("HTTP/1.0 302 Found\r\n\r\n")])
    try:
        code, out, err = run_tool(arguments, urls("127.0.0.1:%d" % server.port))
    finally:
        server.stop()
    good &= expect("sequence exit status", code, 1)
    good &= expect("sequence standard output", out, b"ok")
    good &= expect("sequence lines", len(err), 4)
    good &= expect("sequence not found", err[:1], [record_line(
        -1, "Fetcher", "StatusCodeRejected", 404, "Request returned a status code of 404")])
    refused = err[1] if len(err) > 1 else ""
    # A system failure has no fetcher code: neither the earlier 404's nor "Success".
    good &= expect("sequence refused line start", refused.split(" message=")[0],
                   "result=-1 source=System")
    good &= expect("sequence refused line says why", "message=" in refused and
                   len(refused.split(" message=", 1)[1]) > 0, True)
    good &= expect("sequence success and last lines", err[2:], [
        record_line(2, "Fetcher", "Success", 0, "Success"),
        record_line(-1, "Fetcher", "RedirectWithoutLocation", 302,
                    "Status code of 302 but no Location: field")])
    return good


# Each row: the URLs' responses, one per connection in order (a 404 for a failed fetch, a
# 200 for a fetched one), and the exit status: the worst of the fetches, wherever it stands.
STATUSES = [
    ("one fetched", ["ok"], 0),
    ("one failed", ["404"], 1),
    ("all fetched", ["ok", "ok", "ok"], 0),
    ("a failure, then fetched", ["404", "ok"], 1),
    ("fetched around a failure", ["ok", "404", "ok"], 1),
    ("fetched, then a failure", ["ok", "404"], 1),
]


def case_statuses(arguments):
    good = True
    for name, fetches, status in STATUSES:
        responses = [respond(NOT_FOUND if fetch == "404" else "HTTP/1.0 200 OK\r\n\r\nok")
                     for fetch in fetches]
        good &= check(
            name, arguments, responses,
            lambda host, count=len(fetches): ["%s/%d" % (host, index) for index in range(count)],
            "ok" * fetches.count("ok"),
            [record_line(-1, "Fetcher", "StatusCodeRejected", 404,
                         "Request returned a status code of 404") if fetch == "404" else
             record_line(2, "Fetcher", "Success", 0, SUCCESS) for fetch in fetches], status)
    return good


# An empty list is a list: the fetch succeeded with no bytes, whatever says so.
EMPTY_LISTS = [
    ("Content-Length: 0", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"),
    ("Content-Length: 0 and bytes after it", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\nName1\n"),
    ("an empty body, no length", "HTTP/1.0 200 OK\r\n\r\n"),
]


def case_empty_list(arguments):
    good = True
    for name, response in EMPTY_LISTS:
        good &= check(name, arguments, [respond(response)], lambda host: [host + "/names.txt"], "",
                      [record_line(0, "Fetcher", "Success", 0, SUCCESS)], 0)
    return good


# Each row: the responses, one per pass, and the progress lines of the final response's
# body: the bytes of each receive, the bytes so far, and the length that response
# announced. A redirect's own length is not the list's.
PROGRESS = [
    ("a length announced", ["HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"],
     [(10, 10, 10), (0, 10, 10)]),
    ("none announced", ["HTTP/1.0 200 OK\r\n\r\n0123456789"], [(10, 10, None), (0, 10, None)]),
    # The length sizes each receive: 4, 4, then the 2 left.
    ("a length below the body's", ["HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n0123456789"],
     [(4, 4, 4), (4, 8, 4), (2, 10, 4), (0, 10, 4)]),
    ("an empty list announced", ["HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"], [(0, 0, 0)]),
    ("a redirect first",
     ["HTTP/1.0 302 Found\r\nContent-Length: 99\r\nLocation: /b\r\n\r\n",
      "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"],
     [(10, 10, 10), (0, 10, 10)]),
    ("a redirect's length, then none",
     ["HTTP/1.0 302 Found\r\nContent-Length: 99\r\nLocation: /b\r\n\r\n",
      "HTTP/1.0 200 OK\r\n\r\n0123456789"],
     [(10, 10, None), (0, 10, None)]),
]


def progress_line(last, received, announced):
    return "progress last=%d received=%d announced=%s" % (
        last, received, "none" if announced is None else announced)


def case_progress(arguments):
    good = True
    for name, responses, lines in PROGRESS:
        body = responses[-1].split("\r\n\r\n", 1)[1][:lines[-1][1]]
        good &= check(name, arguments, [respond(response) for response in responses],
                      lambda host: [host + "/a"], body,
                      [progress_line(*line) for line in lines] +
                      [record_line(len(body), "Fetcher", "Success", 0, SUCCESS)], 0,
                      flags=["--progress"])
    return good


def case_verbose(arguments):
    # Three redirects in the three forms of Location, then the list: every pass's request
    # and header lines, in order, before the result line.
    def headers_of(host):
        return [
            ["HTTP/1.0 301 Moved Permanently", "Location: http://%s/b" % host, "Server: x"],
            ["HTTP/1.1 302 Found", "Location: %s/c" % host],
            ["HTTP/1.0 307 Temporary Redirect", "Location: /d"],
            ["HTTP/1.0 200 OK", "Content-Length: 8"],
        ]

    def scripts_of(port):
        return [respond("\r\n".join(lines) + "\r\n\r\n" + (BODY if index == 3 else ""))
                for index, lines in enumerate(headers_of("127.0.0.1:%d" % port))]

    server = scripted_http_server.start("127.0.0.1", 0, scripts_of)
    host = "127.0.0.1:%d" % server.port
    headers = headers_of(host)
    try:
        code, out, err = run_tool(arguments, ["http://%s/a" % host], ["--verbose"])
    finally:
        server.stop()
    wanted = []
    for path, lines in zip(["/a", "/b", "/c", "/d"], headers):
        wanted += ["> GET %s HTTP/1.0" % path, "> Host: " + host,
                   "> User-Agent: HTTP Fetcher/HTTP/1.0", "> Connection: Close", "> "]
        wanted += ["< " + line for line in lines] + ["< "]
    wanted.append(record_line(len(BODY), "Fetcher", "Success", 0, "Success"))
    return (expect("verbose exit status", code, 0) & expect("verbose body", out, BODY.encode("latin-1"))
            & expect("verbose lines", err, wanted))


def run_on_terminal(arguments, url):
    """Runs the tool with standard error on a terminal; gives what the terminal showed
    (its line ends as LF) and the standard output."""
    master, slave = pty.openpty()
    # A file, not a pipe: a body of megabytes would fill a pipe while the terminal is read.
    body = tempfile.TemporaryFile()
    process = subprocess.Popen([arguments.tool, "--progress", url], stdout=body, stderr=slave)
    os.close(slave)
    shown = terminal_output.read_until_closed(master)
    os.close(master)
    process.wait(60)
    body.seek(0)
    out = body.read()
    body.close()
    return shown.replace(b"\r\n", b"\n").decode("latin-1"), out


def case_progress_bar(arguments):
    # On a terminal: one line redrawn in place, with the announced length when there is one.
    good = True
    for announced in (True, False):
        header = "HTTP/1.0 200 OK\r\n" + ("Content-Length: 10\r\n" if announced else "") + "\r\n"
        server = scripted_http_server.start(
            "127.0.0.1", 0,
            [[["receive"], ["send", header + "01234"], ["pause", 400], ["send", "56789"], ["close"]]])
        try:
            shown, out = run_on_terminal(arguments, "127.0.0.1:%d/" % server.port)
        finally:
            server.stop()
        lines = shown.split("\n")
        good &= expect("bar body", out, b"0123456789")
        good &= expect("bar lines", len(lines), 3)
        good &= expect("bar ends with the record", lines[1:],
                       [record_line(10, "Fetcher", "Success", 0, "Success"), ""])
        drawings = lines[0].split("\r")
        # The rate needs a millisecond of the clock; the first drawing may come sooner.
        rate = r"(, [0-9.]+ (B|KiB|MiB)/s)? *"
        if announced:
            first, last = r" 50% \[#{12} {12}\] 5 B of 10 B", r"100% \[#{24}\] 10 B of 10 B"
        else:
            first, last = r"5 B received", r"10 B received"
        good &= expect("bar drawn in place", drawings[0], "")
        good &= expect("bar first drawing", re.fullmatch(first + rate, drawings[1]) is not None, True)
        good &= expect("bar last drawing, with its rate",
                       re.fullmatch(last + r", [0-9.]+ (B|KiB|MiB)/s *", drawings[-1]) is not None, True)
        good &= expect("bar, no plain lines", "progress last=" in shown, False)
    if not good:
        print("terminal showed: %r" % shown)
    return good


def case_progress_bar_large(arguments):
    # 30 MB of 40 MB announced: received times 100 is past 32 bits from 21.4 MB on, and the
    # bar must still say 75%, never a negative or a falling percent on the way.
    announced, sent = 40 << 20, 30 << 20
    header = "HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % announced
    server = scripted_http_server.start(
        "127.0.0.1", 0, [[["receive"], ["send", header + "x" * sent], ["close"]]])
    try:
        shown, out = run_on_terminal(arguments, "127.0.0.1:%d/" % server.port)
    finally:
        server.stop()
    lines = shown.split("\n")
    good = expect("large bar body", (len(out), out.strip(b"x")), (sent, b""))
    good &= expect("large bar ends with the record", lines[1:],
                   [record_line(sent, "Fetcher", "Success", 0, "Success"), ""])
    drawings = lines[0].split("\r")[1:]
    percents = []
    for drawing in drawings:
        match = re.match(r" *(-?[0-9]+)% \[", drawing)
        percents.append(int(match.group(1)) if match else None)
    good &= expect("large bar percents rise to 75", None not in percents and
                   percents == sorted(percents) and 0 <= percents[0] and percents[-1] == 75, True)
    good &= expect("large bar last drawing", re.fullmatch(
        r" 75% \[#{18} {6}\] 30\.0 MiB of 40\.0 MiB, [0-9.]+ (B|KiB|MiB)/s *",
        drawings[-1] if drawings else "") is not None, True)
    if not good:
        print("terminal showed: %r" % shown[-2000:])
    return good


CASES = {
    "prepare": case_prepare,
    "success": case_success,
    "redirect": case_redirect,
    "not-found": case_not_found,
    "sequence": case_sequence,
    "statuses": case_statuses,
    "empty-list": case_empty_list,
    "progress": case_progress,
    "verbose": case_verbose,
    "progress-bar": case_progress_bar,
    "progress-bar-large": case_progress_bar_large,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--wine")
    parser.add_argument("case", choices=sorted(CASES))
    arguments = parser.parse_args()
    return 0 if CASES[arguments.case](arguments) else 1


if __name__ == "__main__":
    sys.exit(main())
