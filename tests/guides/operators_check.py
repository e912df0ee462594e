#!/usr/bin/env python3
"""What the operators' guide tells, tried: its example record lines are what
watchlist-fetch prints for the sample list served by a real nginx, for a path that nginx
does not have, and for a closed port; its list of codes names every source and code of the
client's table (fetch/error_codes.h), and nothing else; and gpg's first check of a release
signature warns as the guide shows, until the key is certified as the guide tells.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guide_check import Checker, LIST_PATH, SOURCE_DIR, main, read_doc  # noqa: E402
import nginx_process  # noqa: E402

SECTION = "What watchlist-fetch and watchlist-check report"


def guide_section():
    """The guide's section on the record line, up to the next heading."""
    text = read_doc("operators.md")
    section = text.split(SECTION + "\n", 1)[1]
    return re.split(r"\n\n\n", section, 1)[0]


def table_names(macro):
    """The names of the X(Name, ...) rows of one list in fetch/error_codes.h, with the rows
    of every list it names (the codes name the TLS build's own beside the plain ones)."""
    with open(os.path.join(SOURCE_DIR, "fetch", "error_codes.h"), encoding="utf-8") as handle:
        text = handle.read()
    rows = text.split("#define %s(X)" % macro, 1)[1].split("\n\n", 1)[0]
    names = re.findall(r"X\((\w+),", rows)
    for named in re.findall(r"\b(FETCH_\w+)\(X\)", rows):
        if named != macro:
            names += table_names(named)
    return names


def record_line(arguments, url):
    completed = subprocess.run([arguments.fetch, url], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=240)
    lines = completed.stderr.decode("latin-1").rstrip("\n").split("\n")
    return lines[-1]


def closed_port():
    """A loopback port that was free a moment ago: nothing listens there."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def case_record_lines(arguments):
    """The guide's example lines, in its order: the sample list, a 404, a refused
    connection."""
    checker = Checker("record lines")
    shown = [line.strip() for line in guide_section().split("\n")
             if line.startswith("    result=")]
    with open(os.path.join(SOURCE_DIR, "examples", "Watchlist", "names.txt"), "rb") as handle:
        names = handle.read()
    server = nginx_process.start("", {LIST_PATH[1:]: names})
    try:
        got = [record_line(arguments, "127.0.0.1:%d%s" % (server.port, LIST_PATH)),
               record_line(arguments, "127.0.0.1:%d/Watchlist/none.txt" % server.port)]
    finally:
        server.stop()
    got.append(record_line(arguments, "127.0.0.1:%d%s" % (closed_port(), LIST_PATH)))
    checker.expect("the example lines", got, shown)
    return checker.good


def case_codes(arguments):
    """The list of codes names each source and code of the client's table, and its first
    column holds nothing else."""
    checker = Checker("codes")
    section = guide_section()
    words = set(re.findall(r"\w+", section))
    sources, codes = table_names("FETCH_ERROR_SOURCES"), table_names("FETCH_ERROR_CODES")
    checker.expect("the client's table read", (len(sources) >= 3, len(codes) >= 12), (True, True))
    checker.expect("sources and codes not named", sorted(set(sources + codes) - words), [])
    listing = section.split("The codes, and what to do about each:\n", 1)[1]
    listed = re.findall(r"^    (\S+)", listing, re.M)
    checker.expect("the list's entries that are no code", sorted(
        set(listed) - set(codes) - {"(%s)" % source for source in sources}), [])
    checker.expect("entries listed", len(listed) >= 10, True)
    return checker.good


def gpg(home, *arguments, data=None):
    """gpg in the GNUPGHOME home: (exit status, standard error)."""
    completed = subprocess.run(["gpg", "--batch", *arguments], input=data, capture_output=True,
                               env=dict(os.environ, GNUPGHOME=home), timeout=120)
    return completed.returncode, completed.stderr.decode("utf-8", "replace")


def new_key(home, user):
    gpg(home, "--passphrase", "", "--quick-generate-key", user, "ed25519", "sign", "1d")
    listing = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys"],
                             capture_output=True, text=True, check=True,
                             env=dict(os.environ, GNUPGHOME=home)).stdout
    return re.search(r"^fpr:+(\w+):", listing, re.M).group(1)


def case_gpg_trust(arguments):
    """The publisher's key imported: the first --verify says Good signature with the
    guide's warning, and exits 0; the guide's --quick-lsign-key needs a key of one's own
    ("no default secret key"); with one, the check says [full] and warns no more."""
    checker = Checker("gpg's first check")
    text = read_doc("operators.md")
    shown = text.split("On the first check, gpg adds", 1)[1].split("\n\n", 2)[1]
    warning = [line.strip() for line in shown.split("\n") if line.strip().startswith("gpg:")]
    certify = re.search(r"^    (gpg --quick-lsign-key) \w+$", text, re.M)
    checker.expect("the guide's warning and command", (len(warning), certify is not None),
                   (2, True))
    if certify is None:
        return False
    folder = tempfile.mkdtemp(prefix="watchlist-gpg-")
    try:
        publisher, operator = os.path.join(folder, "publisher"), os.path.join(folder, "operator")
        os.mkdir(publisher, 0o700)
        os.mkdir(operator, 0o700)
        fingerprint = new_key(publisher, "Throwaway Publisher <releases@example.org>")
        sums, asc = os.path.join(folder, "SHA256SUMS"), os.path.join(folder, "SHA256SUMS.asc")
        with open(sums, "w") as handle:
            handle.write("%064x  Corvay_Watchlist-1.0.0-win32.zip\n" % 1)
        gpg(publisher, "--armor", "--detach-sign", "--output", asc, sums)
        exported = subprocess.run(["gpg", "--batch", "--armor", "--export", fingerprint],
                                  capture_output=True, check=True,
                                  env=dict(os.environ, GNUPGHOME=publisher)).stdout
        gpg(operator, "--import", data=exported)
        status, said = gpg(operator, "--verify", asc, sums)
        checker.expect("first check: status and warning", (status, "Good signature" in said,
                       [line for line in warning if line in said]), (0, True, warning))
        status, said = gpg(operator, "--yes", *certify.group(1).split()[1:], fingerprint)
        checker.expect("certifying without a key of one's own", (
            status != 0, "no default secret key" in said), (True, True))
        new_key(operator, "Throwaway Operator <operator@example.org>")
        status, said = gpg(operator, "--yes", *certify.group(1).split()[1:], fingerprint)
        checker.expect("certifying with one", status, 0)
        status, said = gpg(operator, "--verify", asc, sums)
        checker.expect("after certifying", (status, "[full]" in said, "WARNING" in said),
                       (0, True, False))
    finally:
        for home in ("publisher", "operator"):
            subprocess.run(["gpgconf", "--kill", "gpg-agent"], capture_output=True,
                           env=dict(os.environ, GNUPGHOME=os.path.join(folder, home)))
        shutil.rmtree(folder, ignore_errors=True)
    return checker.good


CASES = {
    "record-lines": case_record_lines,
    "codes": case_codes,
    "gpg-trust": case_gpg_trust,
}


if __name__ == "__main__":
    sys.exit(main(CASES))
