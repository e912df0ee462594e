"""What the checks of the publishing guide's servers share: watchlist-check's report on a
URL, the guide and its snippet files, a plain request, the guide's Caddyfile for
localhost, and the command line every check takes.

Usage of a check: CHECK.py --check PATH --fetch PATH CASE
"""
import argparse
import http.client
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from checks import Checker  # noqa: E402,F401  (the guides' checks import it from here)

SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
DOCS = os.path.join(SOURCE_DIR, "docs")
LIST_PATH = "/Watchlist/names.txt"
NAMES = b"Name1\nName2\nName3\n"
FILES = {"Watchlist/names.txt": NAMES, "index.html": b"site\n"}
# A site-wide policy longer than the 1024 bytes of header the client reads.
CSP = "default-src 'self'; img-src " + " ".join(
    "https://img%d.example.org" % index for index in range(45))


def run_check(arguments, flags):
    completed = subprocess.run([arguments.check] + flags, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=240)
    return completed.returncode, completed.stdout.decode("latin-1")


def report_of(arguments, url):
    """watchlist-check --json on url: (exit status, the report as a dict, or None)."""
    code, out = run_check(arguments, ["--json", url])
    try:
        return code, json.loads(out)
    except ValueError:
        return code, None


def findings_of(report):
    return {f["kind"]: (f["count"], f["lines"]) for f in report["findings"]}


def expect_report(checker, what, arguments, url, record, names, findings, status):
    """The exit status, the record's result, source, code and detail, the names, the
    findings as kind: (count, lines)."""
    code, report = report_of(arguments, url)
    checker.expect(what + ": exit status", code, status)
    if report is None:
        checker.expect(what + ": a JSON report", None, "a report")
        return None
    got = report["record"] or {}
    checker.expect(what + ": record", (got.get("result"), got.get("source"), got.get("code"),
                                       got.get("detail")), record)
    if names is not None:
        checker.expect(what + ": names", report["names"], names)
    checker.expect(what + ": findings", findings_of(report), findings)
    return report


def read_doc(name):
    with open(os.path.join(DOCS, name), encoding="utf-8") as handle:
        return handle.read()


def read_guide():
    return read_doc("publishing.md")


def shown_whole_case(title, files):
    """A case: the guide shows each of files ((language, name) pairs) whole, as the server
    reads it."""
    def case(arguments):
        checker = Checker(title)
        guide = read_guide()
        for language, name in files:
            checker.expect(name + " shown whole",
                           "```%s\n%s```" % (language, read_doc(name)) in guide, True)
        return checker.good
    return case


def without_lines(text, lines):
    """text less every line that reads as one of lines, less its indent."""
    return "".join(line for line in text.splitlines(True) if line.strip() not in lines)


def get(address, port, path, host):
    """A plain request as a browser sends it: (status, Location, Content-Security-Policy)."""
    connection = http.client.HTTPConnection(address, port, timeout=30)
    try:
        connection.request("GET", path, headers={"Host": host})
        response = connection.getresponse()
        response.read()
        return (response.status, response.getheader("Location"),
                response.getheader("Content-Security-Policy"))
    finally:
        connection.close()


def fetch_body(arguments, url):
    """The body watchlist-fetch downloads from url, as the module's client gets it."""
    completed = subprocess.run([arguments.fetch, url], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=240)
    return completed.stdout


def guide_block(guide, language, first):
    """The guide's fenced block in language whose first line starts with first."""
    for block in re.findall(r"^```%s\n(.*?)^```" % language, guide, re.M | re.S):
        if block.startswith(first):
            return block
    return None


def indented_block_after(guide, heading):
    """The indented block that follows the line heading in the guide, less its indent."""
    lines = guide.split(heading + "\n", 1)[1].split("\n")
    block = []
    for line in lines[1:]:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    return "\n".join(block).strip("\n") + "\n"


def guide_line(guide, start):
    """The one line of the guide that begins with start, less its indent."""
    lines = [line.strip() for line in guide.split("\n") if line.strip().startswith(start)]
    return lines[0] if len(lines) == 1 else None


def caddy_sites(snippet, header):
    """The guide's Caddyfile, for localhost, with the site's header and a given snippet."""
    text = indented_block_after(read_guide(), "The Caddyfile then reads:")
    text = text.replace("import /etc/caddy/watchlist.caddyfile",
                        "%s\n    import %s" % (header, snippet))
    return text.replace("/var/www/lists.example.org", "ROOT").replace("lists.example.org",
                                                                       "localhost")


def main(cases):
    """Runs the case the command line names with the built tools; exit status 0 when it
    held."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--fetch", required=True)
    parser.add_argument("case", choices=sorted(cases))
    arguments = parser.parse_args()
    return 0 if cases[arguments.case](arguments) else 1
