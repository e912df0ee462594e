#!/usr/bin/env python3
"""Runs the watchlist-host examples of the README and of the operators' guide and compares
each one's output with the output the guide shows beside it.

The sample list is served the way the README tells a reader to serve it (its python3
http.server line, on the test's own address and port), and the examples run with a module
built for that location in place of the one they name.

Usage: guide_examples.py --host PATH --module PATH --address A --port P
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

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SAMPLE = os.path.join(SOURCE_DIR, "examples", "Watchlist", "names.txt")
SERVER_LINE = re.compile(r"python3 -m http\.server (\d+) --bind (\S+) --directory (\S+)")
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


def start_server(address, port):
    """The README's python3 http.server line, run from the top of the tree on the test's
    address and port; fails at once when it cannot serve the sample there."""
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
    words[3], words[5] = str(port), address
    server = subprocess.Popen(words, cwd=SOURCE_DIR, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    with open(SAMPLE, "rb") as handle:
        sample = handle.read()
    url = f"http://{address}:{port}/Watchlist/names.txt"
    # Straight to the server, whatever proxy the environment names.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if server.poll() is not None:
            sys.exit(f"{' '.join(words)} exited: {server.stderr.read().decode(errors='replace')}")
        try:
            with opener.open(url, timeout=2) as response:
                if response.read() == sample:
                    return server
        except OSError:
            pass
        time.sleep(0.05)
    server.kill()
    sys.exit(f"{' '.join(words)} did not serve the sample at {url}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, required=True)
    arguments = parser.parse_args()

    failures, ran = [], 0
    server = start_server(arguments.address, arguments.port)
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
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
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
