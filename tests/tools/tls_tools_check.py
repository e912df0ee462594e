#!/usr/bin/env python3
"""watchlist-fetch and watchlist-check over the TLS client (natively, or the .exe under
Wine), against the scripted TLS server (tests/support/tls_server.py) with certificates of
the test PKI made for the run: --cacert, --verbose's facts of each pass, watchlist-check's
TLS findings in its JSON and human report, and the trust the version line names.

Usage: tls_tools_check.py --fetch PATH --check PATH [--wine RUNNER] --cmake PATH CASE
"""
import argparse
import atexit
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
from checks import Checker  # noqa: E402
import tls_pki  # noqa: E402
import tls_pki_dates  # noqa: E402
import nginx_process  # noqa: E402
import tls_server  # noqa: E402
import tls_server_driver  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
TRUST_RULE = os.path.join(SOURCE_DIR, "cmake", "tls_trust.cmake")
NAMES = 3


class Server(tls_server_driver.TlsServerProcess):
    """One scripted TLS server for the life of a with block."""

    def __init__(self, pki, certificate, mode="body", versions="both", location=None):
        self.directory = tempfile.mkdtemp(prefix="tls-tools-")
        super().__init__(pki, certificate, self.directory, mode=mode, versions=versions,
                         names=NAMES, location=location)

    def url(self, host="localhost"):
        return "https://%s:%d/Watchlist/names.txt" % (host, self.port)

    def __exit__(self, *_):
        self.stop()
        shutil.rmtree(self.directory, ignore_errors=True)


def run(arguments, tool, flags):
    command = ([arguments.wine] if arguments.wine else []) + [tool] + list(flags)
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    # Windows writes its text output with CR LF line ends.
    return (done.returncode, done.stdout.replace(b"\r\n", b"\n").decode("utf-8", "replace"),
            done.stderr.replace(b"\r\n", b"\n").decode("utf-8", "replace"))


def record_code(err):
    """The code= of the last record line of standard error; None when it has none."""
    for line in reversed(err.splitlines()):
        if line.startswith("result="):
            fields = dict(part.split("=", 1) for part in line.split(" ")[:4] if "=" in part)
            return fields.get("code")
    return None


def make_pkis():
    directory = tempfile.mkdtemp(prefix="tls-tools-pki-")
    # The certificates go with the run, however it ends.
    atexit.register(shutil.rmtree, directory, True)
    pki, dates = os.path.join(directory, "pki"), os.path.join(directory, "dates")
    tls_pki.make(pki)
    tls_pki_dates.make(dates)
    return pki, dates


def case_cacert(arguments):
    """--cacert's file is the only trust: its CA gives the list, another CA or none is
    refused by the certificate's check, and a file without a certificate is a usage error
    that fetches nothing."""
    pki, dates = make_pkis()
    good = True
    body = tls_server.body_of(NAMES).decode("ascii")
    with Server(dates, "lasting") as server:
        rows = [
            # what, --cacert, fetch's status and code, check's status
            ("the server's CA", os.path.join(dates, "ca.pem"), 0, "Success", 0),
            ("another CA", os.path.join(pki, "ca.pem"), 1, "CertificateUntrusted", 2),
            ("the build's roots", None, 1, "CertificateUntrusted", 2),
        ]
        for what, cacert, fetch_status, code, check_status in rows:
            checker = Checker(what)
            flags = ["--cacert", cacert] if cacert else []
            status, out, err = run(arguments, arguments.fetch, flags + [server.url()])
            checker.expect("fetch: status", status, fetch_status)
            checker.expect("fetch: code", record_code(err), code)
            checker.expect("fetch: body", out, body if fetch_status == 0 else "")
            status, out, _ = run(arguments, arguments.check, ["--json"] + flags + [server.url()])
            checker.expect("check: status", status, check_status)
            report = json.loads(out)
            checker.expect("check: names", report["names"], NAMES if check_status == 0 else 0)
            good &= checker.good
    with open(os.path.join(dates, "lasting.key"), "rb") as handle:
        key = handle.read()
    empty = os.path.join(dates, "empty.pem")
    with open(empty, "wb"):
        pass
    refusals = [
        ("a key", os.path.join(dates, "lasting.key"), "it holds no PEM certificate"),
        ("an empty file", empty, "it holds no PEM certificate"),
        ("a begin line alone", None, "it holds no PEM certificate"),
        ("no file", os.path.join(dates, "absent.pem"), ""),
    ]
    half = os.path.join(dates, "half.pem")
    with open(half, "wb") as handle:
        handle.write(b"-----BEGIN CERTIFICATE-----\n" + key[:200])
    for what, path, reason in refusals:
        path = path or half
        for tool, name in ((arguments.fetch, "watchlist-fetch"), (arguments.check, "watchlist-check")):
            checker = Checker("%s: %s" % (name, what))
            status, out, err = run(arguments, tool, ["--cacert", path,
                                                     "https://127.0.0.1:1/Watchlist/names.txt"])
            checker.expect("status", status, 3)
            checker.expect("standard output", out, "")
            line = [text for text in err.splitlines() if text.startswith(name + ": --cacert ")]
            checker.expect("reason names the file", bool(line) and path in line[0], True)
            checker.expect("reason", bool(line) and reason in line[0], True)
            checker.expect("usage line", ("usage: " + name) in err, True)
            checker.expect("nothing fetched", "result=" in err, False)
            good &= checker.good
    return good


def certificate_dates(path):
    from cryptography import x509
    with open(path, "rb") as handle:
        certificate = x509.load_pem_x509_certificate(handle.read())
    shown = "%Y-%m-%d %H:%M:%S"
    return (certificate.not_valid_before_utc.strftime(shown),
            certificate.not_valid_after_utc.strftime(shown))


def facts_lines(text):
    return [line for line in text.splitlines() if line.startswith("* ")]


def case_verbose(arguments):
    """--verbose shows each TLS pass's version, cipher and certificate before its request;
    without it, none of that."""
    pki, _ = make_pkis()
    cacert = ["--cacert", os.path.join(pki, "ca.pem")]
    begins, ends = certificate_dates(os.path.join(pki, "good.pem"))
    good = True
    # Wine's SChannel stops at TLS 1.2; 1.3 is shown natively.
    versions = [("1.2", "TLSv1.2")] + ([] if arguments.wine else [("1.3", "TLSv1.3")])
    for offered, shown in versions:
        checker = Checker("TLS " + offered)
        with Server(pki, "good", versions=offered) as server:
            status, _, err = run(arguments, arguments.fetch, ["--verbose"] + cacert + [server.url()])
            checker.expect("status", status, 0)
            facts = facts_lines(err)
            checker.expect("six lines of facts", len(facts), 6)
            if len(facts) == 6:
                checker.expect("version and cipher", facts[0].startswith("* TLS %s, cipher " % shown)
                               and len(facts[0]) > len("* TLS %s, cipher " % shown), True)
                checker.expect("subject", "CN=localhost" in facts[1] and
                               "O=Watchlist Test" in facts[1], True)
                checker.expect("issuer", facts[2].startswith("* certificate issuer: ") and
                               "CN=Watchlist Test CA" in facts[2], True)
                checker.expect("names", "localhost" in facts[3] and "127.0.0.1" in facts[3], True)
                checker.expect("dates", facts[4],
                               "* certificate valid from %s to %s UTC" % (begins, ends))
                checker.expect("verdict", facts[5], "* certificate verified")
                lines = err.splitlines()
                checker.expect("before the request", lines.index(facts[0]) <
                               lines.index("> GET /Watchlist/names.txt HTTP/1.0"), True)
            status, _, err = run(arguments, arguments.fetch, cacert + [server.url()])
            checker.expect("without --verbose: status", status, 0)
            checker.expect("without --verbose: no facts", facts_lines(err), [])
        good &= checker.good
    checker = Checker("a refused certificate")
    with Server(pki, "wrong-name") as server:
        status, _, err = run(arguments, arguments.fetch, ["--verbose"] + cacert + [server.url()])
        checker.expect("status", status, 1)
        checker.expect("verdict", facts_lines(err)[-1:], ["* certificate refused"])
        checker.expect("names shown", any("elsewhere.invalid" in line for line in facts_lines(err)),
                       True)
        checker.expect("no request sent", "> GET" in err, False)
    return good and checker.good


# Each row: what, which PKI ("pki" or "dates"), certificate, server mode, the findings as
# kind: severity, and watchlist-check's exit status.
FINDINGS = [
    ("a certificate that lasts", "dates", "lasting", "body", {}, 0),
    ("a certificate that ends in ten days", "dates", "ending-soon", "body",
     {"certificate-expiring": "warning"}, 1),
    ("an expired certificate", "pki", "expired", "body", {"certificate-expired": "warning"}, 2),
    ("a certificate not yet valid", "pki", "not-yet-valid", "body",
     {"certificate-expired": "warning"}, 2),
    ("a certificate of another name", "pki", "wrong-name", "body",
     {"certificate-name-mismatch": "warning"}, 2),
    ("a certificate from another CA", "pki", "from-other-ca", "body",
     {"certificate-untrusted": "warning"}, 2),
    ("a self-signed certificate", "pki", "self-signed", "body",
     {"certificate-untrusted": "warning"}, 2),
    ("a redirect to plain HTTP", "dates", "lasting", "redirect",
     {"plain-http-redirect": "warning"}, 2),
    ("a cut before the TLS close, short of the length", "dates", "lasting", "cut-short",
     {"tls-close-missing": "warning"}, 2),
    ("no TLS close after the whole length", "dates", "lasting", "cut", {}, 0),
]


def case_findings(arguments):
    """Each TLS finding from a server that shows it, in the JSON and the human report."""
    pki, dates = make_pkis()
    good = True
    for what, which, certificate, mode, kinds, status_wanted in FINDINGS:
        checker = Checker(what)
        directory = pki if which == "pki" else dates
        cacert = ["--cacert", os.path.join(directory, "ca.pem")]
        with Server(directory, certificate, mode=mode,
                    location="http://127.0.0.1:1/Watchlist/names.txt") as server:
            status, out, _ = run(arguments, arguments.check, ["--json"] + cacert + [server.url()])
            checker.expect("status", status, status_wanted)
            report = json.loads(out)
            checker.expect("findings", {f["kind"]: f["severity"] for f in report["findings"]},
                           kinds)
            checker.expect("counts", [f["count"] for f in report["findings"]], [1] * len(kinds))
            status, out, _ = run(arguments, arguments.check, cacert + [server.url()])
            checker.expect("human: status", status, status_wanted)
            shown = sorted(line.split(":")[1].strip() for line in out.splitlines()
                           if line.startswith("warning: "))
            checker.expect("human: findings", shown, sorted(kinds))
        good &= checker.good
    return good


def trust_words(arguments, path):
    done = subprocess.run([arguments.cmake, "-D", "FILE=" + path, "-P", TRUST_RULE],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return done.stdout.decode().strip()


def case_version(arguments):
    """The version line of a TLS build names its trust: the system's roots for a build
    without pinned roots, and for a pinned file its name and how many certificates it holds,
    in the words the build compiles in (cmake/tls_trust.cmake)."""
    checker = Checker("version")
    for tool, name in ((arguments.fetch, "watchlist-fetch"), (arguments.check, "watchlist-check")):
        status, out, _ = run(arguments, tool, ["--version"])
        checker.expect(name + ": status", status, 0)
        checker.expect(name + ": lines", out.splitlines()[1:],
                       ["built-in list location: https://127.0.0.1:8443/Watchlist/names.txt",
                        "trust: system roots"])
    pki, _ = make_pkis()
    both = os.path.join(pki, "both.pem")
    with open(both, "wb") as handle:
        for name in ("ca.pem", "other-ca.pem"):
            with open(os.path.join(pki, name), "rb") as part:
                handle.write(part.read())
    checker.expect("no file", trust_words(arguments, ""), "system roots")
    checker.expect("one certificate", trust_words(arguments, os.path.join(pki, "ca.pem")),
                   "pinned roots from ca.pem (1 certificate)")
    checker.expect("two certificates", trust_words(arguments, both),
                   "pinned roots from both.pem (2 certificates)")
    # The key beside a certificate is no root.
    checker.expect("a chain file with its key", trust_words(arguments, os.path.join(
        pki, "intermediate.pem")), "pinned roots from intermediate.pem (2 certificates)")
    return checker.good


def nginx_over_tls(directory, certificate, directives, files):
    stem = os.path.join(directory, certificate)
    return nginx_process.start("ssl_certificate %s.pem;\n    ssl_certificate_key %s.key;\n    %s"
                               % (stem, stem, directives), files, listen_options=" ssl")


# Each row: what, which PKI, certificate, nginx's directives, the list served, the findings
# as kind: count, and watchlist-check's exit status.
NGINX = [
    ("a clean list", "dates", "lasting", "", b"Name1\nName2\n", {}, 0),
    ("CR LF line ends", "dates", "lasting", "", b"Name1\r\nName2\r\n",
     {"carriage-return": 2}, 1),
    ("a certificate that ends in ten days", "dates", "ending-soon", "", b"Name1\n",
     {"certificate-expiring": 1}, 1),
    ("an expired certificate", "pki", "expired", "", b"Name1\n", {"certificate-expired": 1}, 2),
    ("a redirect to plain HTTP", "dates", "lasting",
     "location = /Watchlist/names.txt { return 301 http://127.0.0.1:1/Watchlist/names.txt; }",
     b"Name1\n", {"plain-http-redirect": 1}, 2),
    ("a redirect that stays on TLS", "dates", "lasting",
     "location = /Watchlist/names.txt { return 302 /Watchlist/moved.txt; }",
     b"Name1\n", {}, 0),
]


def case_nginx(arguments):
    """A real nginx over TLS: the list's bytes and findings as over plain HTTP, the body
    byte for byte through watchlist-fetch, and the TLS findings from a real server."""
    pki, dates = make_pkis()
    good = True
    for what, which, certificate, directives, text, kinds, status_wanted in NGINX:
        checker = Checker("nginx: " + what)
        directory = pki if which == "pki" else dates
        cacert = ["--cacert", os.path.join(directory, "ca.pem")]
        files = {"Watchlist/names.txt": text, "Watchlist/moved.txt": text}
        nginx = nginx_over_tls(directory, certificate, directives, files)
        try:
            url = "https://localhost:%d/Watchlist/names.txt" % nginx.port
            status, out, _ = run(arguments, arguments.check, ["--json"] + cacert + [url])
            checker.expect("status", status, status_wanted)
            report = json.loads(out)
            checker.expect("findings", {f["kind"]: f["count"] for f in report["findings"]}, kinds)
            checker.expect("names", report["names"],
                           len(text.splitlines()) if status_wanted < 2 else 0)
            if status_wanted < 2:
                command = ([arguments.wine] if arguments.wine else []) + \
                    [arguments.fetch] + cacert + [url]
                done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=240)
                checker.expect("fetch: status", done.returncode, 0)
                checker.expect("fetch: the body byte for byte", done.stdout, text)
        finally:
            nginx.stop()
        good &= checker.good
    return good


CASES = {"cacert": case_cacert, "nginx": case_nginx, "verbose": case_verbose, "findings": case_findings,
         "version": case_version}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fetch", required=True)
    parser.add_argument("--check", required=True)
    parser.add_argument("--wine")
    parser.add_argument("--cmake", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    arguments = parser.parse_args()
    return 0 if CASES[arguments.case](arguments) else 1


if __name__ == "__main__":
    sys.exit(main())
