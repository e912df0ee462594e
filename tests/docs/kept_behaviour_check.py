#!/usr/bin/env python3
"""Checks that the behaviour kept on purpose, its comments and its tests agree: every
`Kept:` comment in the module's code names the tests that pin it ("pinned by A.B, C.D and
E/F.G/h"), each of those stands in the Test column of a row of docs/behaviour.md whose
Behaviour column names the comment's file, every file a row names holds a `Kept:` comment,
and every test a comment or a row names is one that the built test programs list.

The test programs are the ones the build directory's ctest runs GoogleTest cases of, each
asked with --gtest_list_tests. A name A.B is a test; I/A.B is a parameterised test, any of
its cases; I/A.B/c is that one case.

Usage: kept_behaviour_check.py --ctest PATH --build DIR [--source DIR]
"""
import argparse
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# The product's code: where a comment may keep a behaviour.
PRODUCT_DIRS = ("module", "watchlist", "fetch", "platform")
TABLE = os.path.join("docs", "behaviour.md")
WORD = r"[A-Za-z0-9_]+"
TEST_NAME = re.compile(rf"^(?:{WORD}/)?{WORD}\.{WORD}(?:/{WORD})?$")
# The names after "pinned by" end where the sentence does: a full stop that no name goes on
# after, or the comment's end.
PINNED_BY = re.compile(r"pinned\s+by\s+(.*?)(?:\.(?=\s|$)|$)", re.S)
NAME_SEPARATOR = re.compile(r"\s*,\s*(?:and\s+)?|\s+and\s+")
PRODUCT_FILE = re.compile(r"^(?:%s)/\S+$" % "|".join(PRODUCT_DIRS))


def kept_comments(source):
    """(file, line, text) of every Kept: comment of the product's code: the comment line that
    holds Kept: and the comment lines that follow it, joined."""
    comments = []
    for top in PRODUCT_DIRS:
        for folder, _, files in sorted(os.walk(os.path.join(source, top))):
            for name in sorted(files):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as handle:
                    lines = handle.read().split("\n")
                relative = os.path.relpath(path, source).replace(os.sep, "/")
                comments += comments_of_lines(relative, lines)
    return comments


def comments_of_lines(relative, lines):
    comments = []
    index = 0
    while index < len(lines):
        if "Kept:" not in lines[index]:
            index += 1
            continue
        start = index
        words = [comment_text(lines[index])]
        index += 1
        while (index < len(lines) and lines[index].lstrip().startswith("//")
               and "Kept:" not in lines[index]):
            words.append(comment_text(lines[index]))
            index += 1
        comments.append((relative, start + 1, " ".join(words)))
    return comments


def comment_text(line):
    return line.strip().lstrip("/").strip()


def pins_of_comment(text):
    """The names after "pinned by", or None when the comment names no pin."""
    match = PINNED_BY.search(text)
    if match is None:
        return None
    return [name for name in NAME_SEPARATOR.split(match.group(1).strip()) if name]


def table_rows(source):
    """(line, files, tests) of each row of the table: the product files in backticks in its
    Behaviour column, the names in backticks in its Test column."""
    rows = []
    with open(os.path.join(source, TABLE), encoding="utf-8") as handle:
        lines = handle.read().split("\n")
    header_seen = False
    for number, line in enumerate(lines, 1):
        if not line.startswith("|"):
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not header_seen:
            header_seen = cells[-1] == "Test"
            continue
        if set(cells[0]) <= set("-: "):
            continue
        files = [text for text in re.findall(r"`([^`]*)`", cells[0]) if PRODUCT_FILE.match(text)]
        tests = re.findall(r"`([^`]*)`", cells[-1])
        rows.append((number, files, tests))
    return rows


def gtest_programs(ctest, build):
    """The programs whose GoogleTest cases the build's ctest runs."""
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                             stdout=subprocess.PIPE, check=True, timeout=120)
    programs = set()
    for test in json.loads(listing.stdout)["tests"]:
        command = test.get("command") or []
        if any(argument.startswith("--gtest_filter=") for argument in command):
            programs.add(command[0])
    return sorted(programs)


def listed_tests(program):
    """Full names of the program's tests: Suite.Test, Instance/Suite.Test/case."""
    listing = subprocess.run([program, "--gtest_list_tests"], stdout=subprocess.PIPE,
                             check=True, timeout=120)
    names = []
    suite = None
    for line in listing.stdout.decode("utf-8", "replace").split("\n"):
        text = line.split("#", 1)[0].rstrip()
        if not text:
            continue
        if not text.startswith(" "):
            suite = text
        elif suite is not None:
            names.append(suite + text.strip())
    return names


def is_listed(pin, names):
    """A name of a test, of a parameterised test (any of its cases) or of one case."""
    return pin in names or any(name.startswith(pin + "/") and "/" not in name[len(pin) + 1:]
                               for name in names)


def check_comments(checks, comments, rows):
    pins_by_file = {}
    for _, files, tests in rows:
        for path in files:
            pins_by_file.setdefault(path, set()).update(tests)
    pinned = []
    for path, line, text in comments:
        where = "%s:%d" % (path, line)
        pins = pins_of_comment(text)
        checks.expect(bool(pins), where + ": the Kept: comment names the tests that pin it",
                      "no \"pinned by\" names in: " + text)
        for pin in pins or []:
            shaped = TEST_NAME.match(pin) is not None
            checks.expect(shaped, where + ": " + pin + " reads as a test name",
                          "a test is named A.B, I/A.B or I/A.B/case")
            checks.expect(pin in pins_by_file.get(path, set()),
                          where + ": " + pin + " is in a row of " + TABLE + " for " + path,
                          "no row naming " + path + " lists it in its Test column")
            pinned.append((where, pin))
    return pinned


def check_rows(checks, rows, comments):
    files_with_comments = {path for path, _, _ in comments}
    pinned = []
    checks.expect(bool(rows), TABLE + " has rows", "no table with a Test column")
    for line, files, tests in rows:
        where = "%s:%d" % (TABLE, line)
        checks.expect(bool(files), where + ": the row names its file",
                      "no product file in backticks in the Behaviour column")
        checks.expect(bool(tests), where + ": the row names its tests",
                      "no name in backticks in the Test column")
        for path in files:
            checks.expect(path in files_with_comments, where + ": " + path + " holds a Kept: comment",
                          "none found there")
        for test in tests:
            checks.expect(TEST_NAME.match(test) is not None, where + ": " + test +
                          " reads as a test name", "a test is named A.B, I/A.B or I/A.B/case")
            pinned.append((where, test))
    return pinned


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", default=SOURCE_DIR)
    arguments = parser.parse_args()

    checks = Checks()
    comments = kept_comments(arguments.source)
    rows = table_rows(arguments.source)
    checks.expect(bool(comments), "the product's code holds Kept: comments", "none found")
    pinned = check_comments(checks, comments, rows) + check_rows(checks, rows, comments)

    programs = gtest_programs(arguments.ctest, arguments.build)
    checks.expect(bool(programs), "the build runs GoogleTest programs", "ctest lists none")
    names = [name for program in programs for name in listed_tests(program)]
    for where, pin in pinned:
        checks.expect(is_listed(pin, names), where + ": " + pin + " is a test of the build",
                      "no test program lists it")
    print("%d checks, %d failed" % (checks.passed + checks.failed, checks.failed))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
