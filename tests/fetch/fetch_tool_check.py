#!/usr/bin/env python3
"""Runs watchlist-fetch (natively, or the .exe under Wine) against the scripted server and
checks what it writes: the body bytes on standard output, one record line per fetch on
standard error, and the exit status.

Usage: fetch_tool_check.py --tool PATH [--wine RUNNER] CASE
CASE is one of: prepare, success, redirect, not-found, sequence, progress.
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import scripted_http_server  # noqa: E402

# Bytes a text-mode output would change: line ends, a lone carriage return, a NUL.
BODY = "Name1\nName2\r\nName3\rName\x004\n\xff"
REQUEST_TAIL = "\r\nUser-Agent: HTTP Fetcher/HTTP/1.0\r\nConnection: Close\r\n\r\n"


def respond(text):
    return [["receive"], ["send", text], ["close"]]


def record_line(result, source, code, detail, message):
    return "result=%d source=%s code=%s detail=%d message=%s" % (
        result, source, code, detail, message)


def run_tool(arguments, urls, flags=()):
    command = ([arguments.wine] if arguments.wine else []) + [arguments.tool] + list(flags) + urls
    completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=240)
    lines = completed.stderr.decode("latin-1").replace("\r\n", "\n").split("\n")
    # Wine may say things of its own on standard error; the tool's lines are these.
    ours = [line for line in lines if line.startswith(("result=", "progress ", "usage:"))]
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
    return expect("usage exit status", code, 1) & expect(
        "usage line", err, ["usage: watchlist-fetch [--version] [--progress] URL ..."])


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
    # The record carries over: success keeps the 404, a refused connect changes the source.
    def urls(host):
        return [host + "/a", host + "/b", "127.0.0.1:1/c", host + "/d"]
    server_lines = [
        record_line(-1, "Fetcher", "StatusCodeRejected", 404, "Request returned a status code of 404"),
        record_line(2, "Fetcher", "StatusCodeRejected", 404, "Request returned a status code of 404"),
    ]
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
    good &= expect("sequence first lines", err[:2], server_lines)
    refused = err[2] if len(err) > 2 else ""
    good &= expect("sequence refused line start", refused.split(" message=")[0],
                   "result=-1 source=System code=StatusCodeRejected detail=404")
    good &= expect("sequence refused line says why", "message=" in refused and
                   len(refused.split(" message=", 1)[1]) > 0, True)
    good &= expect("sequence last line", err[3:], [record_line(
        -1, "Fetcher", "RedirectWithoutLocation", 302, "Status code of 302 but no Location: field")])
    return good


def case_progress(arguments):
    return check(
        "progress", arguments, [respond("HTTP/1.0 200 OK\r\n\r\n0123456789")],
        lambda host: [host + "/"], "0123456789",
        ["progress received=10 total=10", "progress received=0 total=10",
         record_line(10, "Fetcher", "Success", 0, "Success")], 0, flags=["--progress"])


CASES = {
    "prepare": case_prepare,
    "success": case_success,
    "redirect": case_redirect,
    "not-found": case_not_found,
    "sequence": case_sequence,
    "progress": case_progress,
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
