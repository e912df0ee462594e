#!/usr/bin/env python3
"""Runs the watchlist-host examples of the README and of the operators' guide and compares
each one's output with the output the guide shows beside it.

The sample list is served the way the README tells a reader to serve it (its python3
http.server line, on the test's own address and a port found free), and the examples run
with a test build of the module given that location (WATCHLIST_TEST_LOCATION) in place of
the one they name.

Usage: guide_examples.py --host PATH --module PATH --address A
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from free_port import listen_on_one_port  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SAMPLE = os.path.join(SOURCE_DIR, "examples", "Watchlist", "names.txt")
SERVER_LINE = re.compile(r"python3 -m http\.server (\d+) --bind (\S+) --directory (\S+)")
# Ports tried for the server: another program may take one between its check and the bind.
START_ATTEMPTS = 5
# Each guide: its file, how its examples are told from the text around them, and the
# fewest it must show (fewer means an example was lost or no longer reads as one).
GUIDES = [("README.md", "fenced", 1), (os.path.join("docs", "operators.md"), "indented", 2)]


def read(path):
    with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as handle:
        return handle.read()


def fenced_blocks(text):
    """The lines of every ```console block."""
    blocks, block = [], None
    for line in text.split("\n"):
        if line.startswith("```"):
            if block is not None:
                blocks.append(block)
            block = [] if block is None and line.strip() == "```console" else None
        elif block is not None:
            block.append(line)
    return blocks


def indented_blocks(text):
    """The lines of every block indented by four spaces whose first line is a "$ " command,
    empty lines inside it included; it ends at the first line of text that is not
    indented."""
    blocks, block = [], None
    for line in text.split("\n"):
        if line.startswith("    $ "):
            if block is not None:
                blocks.append(block)
            block = [line[4:]]
        elif block is not None and (line.startswith("    ") or line == ""):
            block.append(line[4:])
        elif block is not None:
            blocks.append(block)
            block = None
    if block is not None:
        blocks.append(block)
    return blocks


def examples(text, style):
    """(command words, shown output lines) of each example: a "$ " line (continued by a
    final backslash), then its output up to the block's end, less trailing empty lines."""
    found = []
    for block in fenced_blocks(text) if style == "fenced" else indented_blocks(text):
        if not block or not block[0].startswith("$ "):
            continue
        command, rest = block[0][2:], block[1:]
        while command.endswith("\\") and rest:
            command, rest = command[:-1] + rest[0].strip(), rest[1:]
        while rest and rest[-1] == "":
            rest = rest[:-1]
        found.append((shlex.split(command), rest))
    return found


def server_words(address):
    """The README's python3 http.server line, with the words of its port and address; fails
    at once when the README shows none or it serves another location than the demo's."""
    readme = read("README.md")
    match = SERVER_LINE.search(readme)
    if match is None:
        sys.exit("the README shows no python3 http.server line")
    with open(os.path.join(SOURCE_DIR, "CMakePresets.json"), encoding="utf-8") as handle:
        presets = json.load(handle)["configurePresets"]
    demo = next(p for p in presets if p["name"] == "demo-native")["cacheVariables"]["WATCHLIST_URL"]
    if demo != f"{match.group(2)}:{match.group(1)}/Watchlist/names.txt":
        sys.exit(f"the README serves {match.group(2)}:{match.group(1)}, "
                 f"the demo's module reads {demo}")
    words = match.group(0).split(" ")
    words[5] = address
    return words


def free_port(address):
    """A port that was free on address a moment ago."""
    port, listeners = listen_on_one_port([address])
    for listener in listeners:
        listener.close()
    return port


def serve_sample(words, url, sample):
    """The server once it serves the sample at url; None when it exited first (its port
    was taken meanwhile) or never served it."""
    server = subprocess.Popen(words, cwd=SOURCE_DIR, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    # Straight to the server, whatever proxy the environment names.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and server.poll() is None:
        try:
            with opener.open(url, timeout=2) as response:
                if response.read() == sample and server.poll() is None:
                    return server
        except OSError:
            pass
        time.sleep(0.05)
    if server.poll() is None:
        server.kill()
    server.wait()
    print(f"{' '.join(words)} did not serve the sample at {url}: "
          f"{server.stderr.read().decode(errors='replace')}")
    return None


def start_server(address):
    """The README's python3 http.server line, run from the top of the tree on the test's
    address and a port found free; gives the server and its port, or fails with the
    reason when no port could be had."""
    words = server_words(address)
    with open(SAMPLE, "rb") as handle:
        sample = handle.read()
    for _ in range(START_ATTEMPTS):
        port = free_port(address)
        words[3] = str(port)
        server = serve_sample(words, f"http://{address}:{port}/Watchlist/names.txt", sample)
        if server is not None:
            return server, port
    sys.exit(f"the README's server did not serve the sample on {address} "
             f"({START_ATTEMPTS} ports tried)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--address", required=True)
    arguments = parser.parse_args()

    failures, ran = [], 0
    server, port = start_server(arguments.address)
    environment = dict(os.environ,
                       WATCHLIST_TEST_LOCATION=f"{arguments.address}:{port}/Watchlist/names.txt")
    try:
        for guide, style, fewest in GUIDES:
            shown = examples(read(guide), style)
            if len(shown) < fewest:
                failures.append(f"{guide}: {len(shown)} examples, not at least {fewest}")
            for words, output in shown:
                if os.path.basename(words[0]) != "watchlist-host":
                    failures.append(f"{guide}: {shlex.join(words)}: not a watchlist-host example")
                    continue
                run = subprocess.run([arguments.host, "--module", arguments.module] + words[1:],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                                     env=environment)
                got = run.stdout.decode("latin-1").split("\n")
                if got[-1] == "":
                    got = got[:-1]
                if got != output or run.returncode != 0 or run.stderr:
                    failures.append(f"{guide}: {shlex.join(words)}\n--- shown\n{output!r}\n--- got "
                                    f"(exit {run.returncode}, stderr {run.stderr!r})\n{got!r}")
                ran += 1
    finally:
        server.terminate()
        server.wait()
    if failures:
        sys.exit("\n".join(failures))
    print(f"{ran} examples of the guides print what the guides show")


if __name__ == "__main__":
    main()
