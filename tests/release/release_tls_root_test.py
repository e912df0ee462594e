#!/usr/bin/env python3
"""release.sh with an https:// location and --tls-root FILE: the file is checked before
anything is built, by the configure's own rule (cmake/tls_root.cmake), and belongs to an
https:// location alone, as --tls-root-key KEY belongs to it and must be the key of one of
its certificates; and a build for such a location packs a README.txt whose first line
names the trust its module has, made from the build's settings.

Usage: release_tls_root_test.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402
import tls_pki  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lookup_pki  # noqa: E402

HTTPS = "https://lists.example.org/Watchlist/names.txt"
PLAIN = "lists.example.org/Watchlist/names.txt"


def release(top, *arguments):
    return subprocess.run(["bash", os.path.join(top, "scripts", "release.sh")] + list(arguments),
                          cwd="/", capture_output=True, text=True, timeout=120)


def main():
    top = sys.argv[1]
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="watchlist-release-tls-") as directory:
        pki = os.path.join(directory, "pki")
        tls_pki.make(pki)
        empty = os.path.join(directory, "empty.pem")
        open(empty, "wb").close()
        ca = os.path.join(pki, "ca.pem")
        check_ca, check_key = lookup_pki.make_ca(os.path.join(directory, "check-ca"))
        other_ca, other_key = lookup_pki.make_ca(os.path.join(directory, "other-ca"))
        # Each row: what, the arguments, the words the refusal gives.
        refused = [
            ("pinned roots for a plain location", ["--tls-root", ca, PLAIN],
             "--tls-root pins the roots of an https:// location"),
            ("a key for roots", ["--tls-root", os.path.join(pki, "good.key"), HTTPS],
             "holds no PEM certificate"),
            ("an empty file", ["--tls-root", empty, HTTPS], "holds no PEM certificate"),
            ("no file", ["--tls-root", os.path.join(directory, "absent.pem"), HTTPS],
             "does not exist"),
            ("a key without pinned roots", ["--tls-root-key", check_key, HTTPS],
             "--tls-root-key goes with the --tls-root certificate"),
            ("the key of another CA", ["--tls-root", check_ca, "--tls-root-key", other_key, HTTPS],
             "is the key of no certificate in"),
            ("a certificate for a key", ["--tls-root", check_ca, "--tls-root-key", other_ca, HTTPS],
             "could not be read as PEM"),
        ]
        for what, arguments, words in refused:
            result = release(top, "--validate", *arguments)
            checks.expect(result.returncode == 2 and words in result.stderr and
                          "release: refused: " in result.stderr and result.stdout == "",
                          "refused: " + what, f"exit {result.returncode}, {result.stderr!r}")
        for what, arguments in (("an https:// location", [HTTPS]),
                                ("pinned roots for it", ["--tls-root", ca, HTTPS]),
                                ("pinned roots with their key",
                                 ["--tls-root", check_ca, "--tls-root-key", check_key, HTTPS])):
            result = release(top, "--validate", *arguments)
            checks.expect(result.returncode == 0 and "of the right form" in result.stdout,
                          "taken: " + what, f"exit {result.returncode}, {result.stderr!r}")

        cases = [("system roots", [], "trust: system roots."),
                 ("pinned roots", ["-DWATCHLIST_TLS_ROOT=" + ca],
                  "trust: pinned roots from ca.pem (1 certificate).")]
        for what, extra, trust in cases:
            build = os.path.join(directory, "build-" + what.replace(" ", "-"))
            result = subprocess.run(["cmake", "-S", top, "-B", build, "-G", "Ninja",
                                     "-DWATCHLIST_TESTS=OFF", "-DWATCHLIST_URL=" + HTTPS] + extra,
                                    capture_output=True, text=True, timeout=120)
            readme = os.path.join(build, "README.txt")
            first = ""
            if os.path.exists(readme):
                with open(readme, encoding="utf-8") as handle:
                    first = handle.readline().rstrip("\n")
            with open(os.path.join(top, "docs", "operators.md"), encoding="utf-8") as handle:
                guide = handle.read()
            whole = open(readme, encoding="utf-8").read() if first else ""
            checks.expect(result.returncode == 0 and first ==
                          f"This build fetches its list over HTTPS from {HTTPS}; {trust}" and
                          whole.endswith(guide.split("\n", 1)[1]),
                          "README.txt of a build with " + what, f"{first!r} {result.stderr[-300:]!r}")
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
