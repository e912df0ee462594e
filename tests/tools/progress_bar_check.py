#!/usr/bin/env python3
"""watchlist-fetch's progress bar on a terminal, and its progress lines on a pipe, take the
announced length as the client reads it, from the header text the client searches, where a
reading of each line alone would take another: the bar's last drawing and the last line's
announced= against the scripted server.

Usage: progress_bar_check.py --tool PATH
"""
import argparse
import os
import pty
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import scripted_http_server  # noqa: E402
import terminal_output  # noqa: E402

BODY = "0123456789"
# Each row: what it shows, the response header, the bar's last drawing without its rate,
# and the last progress line on a pipe.
ROWS = [
    ("the client searches for Content-Length: before Content-length:",
     "HTTP/1.0 200 OK\r\nContent-length: 4\r\nContent-Length: 10\r\n\r\n",
     r"100% \[#{24}\] 10 B of 10 B", "progress last=0 received=10 announced=10"),
    ("the client's text ends 3 bytes before the header's end, so LF line ends leave 1 of 10",
     "HTTP/1.0 200 OK\nContent-Length: 10\n\n",
     r"1000% \[#{24}\] 10 B of 1 B", "progress last=0 received=10 announced=1"),
]


def serve(header):
    return scripted_http_server.start("127.0.0.1", 0, [[["receive"], ["send", header + BODY],
                                                        ["close"]]])


def last_line(tool, header):
    server = serve(header)
    try:
        done = subprocess.run([tool, "--progress", "127.0.0.1:%d/" % server.port],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    finally:
        server.stop()
    lines = [line for line in done.stderr.decode("latin-1").split("\n")
             if line.startswith("progress ")]
    return lines[-1] if lines else None


def last_drawing(tool, header):
    server = serve(header)
    master, slave = pty.openpty()
    try:
        process = subprocess.Popen([tool, "--progress", "127.0.0.1:%d/" % server.port],
                                   stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        shown = terminal_output.read_until_closed(master)
        process.wait(60)
    finally:
        os.close(master)
        server.stop()
    return shown.decode("latin-1").split("\r\n")[0].split("\r")[-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    arguments = parser.parse_args()
    good = True
    for what, header, drawing, line in ROWS:
        shown = last_drawing(arguments.tool, header)
        # The rate needs a millisecond of the clock, which a 10-byte body may not take.
        if re.fullmatch(drawing + r"(, [0-9.]+ (B|KiB|MiB)/s)? *", shown) is None:
            print("%s:\n  got    %r\n  wanted %s" % (what, shown, drawing))
            good = False
        written = last_line(arguments.tool, header)
        if written != line:
            print("%s, on a pipe:\n  got    %r\n  wanted %r" % (what, written, line))
            good = False
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
