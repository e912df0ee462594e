#!/usr/bin/env python3
"""The record line, as watchlist-fetch writes it after a fetch and watchlist-check shows it
in its report, and the record in watchlist-check's JSON: a Fetcher record has its code and
detail; a System or Resolver failure has none (the line leaves them out, the JSON has null),
since such a failure writes no fetcher code. One table of fetches, each run through the
three outputs, natively or the .exe files under Wine.

Usage: record_line_check.py [--wine RUNNER] --fetch PATH --check PATH
"""
import argparse
import json
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import scripted_http_server  # noqa: E402
from checks import Checker  # noqa: E402

LIST = "Name1\nName2\n"
# A host name with a label of 64 characters, one past the longest a name may have: the
# resolver refuses it before it asks any server, so it fails without the network.
UNRESOLVABLE = "a" * 64 + ".invalid"

# Each row: what it is, how its URL is served ("refused": a port bound but not listening,
# "unresolvable", or a response), then the record: result, source, code and detail (None
# where the record has none), the start of its message, and the two programs' statuses.
ROWS = [
    ("a refused connection", "refused", (-1, "System", None, None), "A system call failed", 1, 2),
    ("a name that does not resolve", "unresolvable", (-1, "Resolver", None, None),
     "The host name did not resolve", 1, 2),
    ("a fetcher failure", "HTTP/1.0 404 Not Found\r\n\r\n",
     (-1, "Fetcher", "StatusCodeRejected", 404), "Request returned a status code of 404", 1, 2),
    ("a success", "HTTP/1.0 200 OK\r\n\r\n" + LIST, (len(LIST), "Fetcher", "Success", 0),
     "Success", 0, 0),
]


def run(arguments, tool, flags):
    command = ([arguments.wine] if arguments.wine else []) + [tool] + flags
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    # Windows writes text with CR LF line ends; Wine may add lines of its own on stderr.
    return (done.returncode, done.stdout.decode("latin-1").replace("\r\n", "\n"),
            done.stderr.decode("latin-1").replace("\r\n", "\n"))


def fields_of(line):
    """The line's fields in order as (name, value); message takes the rest of the line."""
    fields = []
    rest = line
    while rest:
        name, _, rest = rest.partition("=")
        if name == "message":
            fields.append((name, rest))
            break
        value, _, rest = rest.partition(" ")
        fields.append((name, value))
    return fields


def record_lines(text):
    return [line for line in text.split("\n") if line.startswith("result=")]


def expect_line(checker, what, lines, record, message_start):
    """The one record line holds the record's fields, in order, and no others."""
    checker.expect(what + ": one record line", len(lines), 1)
    if len(lines) != 1:
        return None
    result, source, code, detail = record
    wanted = [("result", str(result)), ("source", source)]
    if code is not None:
        wanted += [("code", code), ("detail", str(detail))]
    fields = fields_of(lines[0])
    checker.expect(what + ": fields", [field for field in fields if field[0] != "message"], wanted)
    checker.expect(what + ": message last", [field[0] for field in fields][-1:], ["message"])
    message = fields[-1][1] if fields and fields[-1][0] == "message" else ""
    checker.expect(what + ": message", message.startswith(message_start), True)
    return message


def check_row(arguments, checker, url, record, message_start, fetch_status, check_status):
    code, out, err = run(arguments, arguments.fetch, [url])
    checker.expect("watchlist-fetch exit status", code, fetch_status)
    fetched = expect_line(checker, "watchlist-fetch", record_lines(err), record, message_start)

    code, out, err = run(arguments, arguments.check, [url])
    checker.expect("watchlist-check exit status", code, check_status)
    shown = expect_line(checker, "watchlist-check", record_lines(out), record, message_start)
    checker.expect("the same message in both", shown, fetched)

    code, out, err = run(arguments, arguments.check, ["--json", url])
    checker.expect("watchlist-check --json exit status", code, check_status)
    try:
        got = json.loads(out)["record"]
    except (ValueError, KeyError, TypeError):
        checker.expect("watchlist-check --json: a report with a record", out, "JSON")
        return
    checker.expect("JSON record's keys", sorted(got),
                   ["code", "detail", "message", "result", "source"])
    checker.expect("JSON record", tuple(got.get(key) for key in ("result", "source", "code",
                                                                 "detail")), record)
    checker.expect("JSON message as the line's", got.get("message"), fetched)


def check_served(arguments, checker, how, record, message_start, fetch_status, check_status):
    if how == "unresolvable":
        check_row(arguments, checker, UNRESOLVABLE + "/names.txt", record, message_start,
                  fetch_status, check_status)
        return
    if how == "refused":
        # Bound, so no one else takes the port, and not listening: every connection is refused.
        with socket.socket() as bound:
            bound.bind(("127.0.0.1", 0))
            url = "127.0.0.1:%d/names.txt" % bound.getsockname()[1]
            check_row(arguments, checker, url, record, message_start, fetch_status, check_status)
        return
    # Three runs, a connection each.
    server = scripted_http_server.start(
        "127.0.0.1", 0, [[["receive"], ["send", how], ["close"]]] * 3)
    try:
        url = "127.0.0.1:%d/names.txt" % server.port
        check_row(arguments, checker, url, record, message_start, fetch_status, check_status)
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine")
    parser.add_argument("--fetch", required=True)
    parser.add_argument("--check", required=True)
    arguments = parser.parse_args()
    good = True
    for name, how, record, message_start, fetch_status, check_status in ROWS:
        checker = Checker(name)
        check_served(arguments, checker, how, record, message_start, fetch_status, check_status)
        good &= checker.good
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
