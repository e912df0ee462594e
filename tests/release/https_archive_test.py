#!/usr/bin/env python3
"""The archive check of a release for an https:// location, on real builds of this tree: a
module pinned to a CA made here passes every check, its lookup served over TLS with a
certificate for the location's host that the check issues from that CA; served from a CA it
does not pin, its lookup fails; a release for the system's roots, or one checked without
the CA's key, has its lookup reported untried (77), never passed; and the check reads the
location's port, 443 unless written.

Usage: https_archive_test.py SOURCE_DIR
Exit status 0 all held, 1 a case failed, 77 no network namespace here for the lookup.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from checks import Checks  # noqa: E402
import check_archive  # noqa: E402
import lookup_pki  # noqa: E402

HTTPS = "https://lists.example.org/Watchlist/names.txt"
NO_NAMESPACE = "no network namespace here"


def check_locations(checks):
    # Each row: the location, its (tls, host, port, path).
    rows = [
        (HTTPS, (True, "lists.example.org", 443, "/Watchlist/names.txt")),
        ("https://lists.example.org:8443/a/b.txt", (True, "lists.example.org", 8443, "/a/b.txt")),
        ("https://127.0.0.1/names.txt?x=1", (True, "127.0.0.1", 443, "/names.txt")),
        ("lists.example.org/Watchlist/names.txt",
         (False, "lists.example.org", 80, "/Watchlist/names.txt")),
        ("127.0.0.1:18080/names.txt", (False, "127.0.0.1", 18080, "/names.txt")),
    ]
    for location, want in rows:
        got = check_archive.split_location(location)
        checks.expect(got == want, f"{location} reads as {want}", f"got {got}")


def build(top, directory, extra):
    """Configures and builds the module and the programs for HTTPS; (cache, output)."""
    result = subprocess.run(["cmake", "-S", top, "-B", directory, "-G", "Ninja",
                             "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DWATCHLIST_TESTS=OFF",
                             "-DWATCHLIST_URL=" + HTTPS] + extra,
                            capture_output=True, text=True, timeout=300)
    if result.returncode == 0:
        result = subprocess.run(["cmake", "--build", directory], capture_output=True, text=True,
                                timeout=900)
    if result.returncode != 0:
        return None, result.stdout[-2000:] + result.stderr[-2000:]
    cache = {}
    with open(os.path.join(directory, "CMakeCache.txt")) as handle:
        for line in handle:
            name, _, value = line.rstrip("\n").partition("=")
            cache[name.split(":")[0]] = value
    return cache, ""


def check_release(directory, cache, extra):
    command = [sys.executable, os.path.join(HERE, "check_archive.py"),
               "--make-with", os.path.join(directory, "CPackConfig.cmake"),
               "--platform", cache["WATCHLIST_PACKAGE_PLATFORM"],
               "--version", cache["CMAKE_PROJECT_VERSION"], "--location", HTTPS] + extra
    return subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=600)


def main():
    top = sys.argv[1]
    checks = Checks()
    check_locations(checks)
    with tempfile.TemporaryDirectory(prefix="watchlist-https-archive-") as directory:
        ca, ca_key = lookup_pki.make_ca(os.path.join(directory, "pinned"))
        other, other_key = lookup_pki.make_ca(os.path.join(directory, "other"))
        pinned = ["--tls-ca", ca, "--tls-ca-key", ca_key]
        # Each build: what, its configure options, and its checks: what, the check's
        # options, the exit status wanted, the words its output must hold.
        builds = [
            ("pinned roots", ["-DWATCHLIST_TLS_ROOT=" + ca], [
                ("with the pinned CA", pinned, 0,
                 ["README.txt's trust: pinned roots from ca.pem (1 certificate)",
                  f"ok:   the unpacked host loads the module beside it, which downloads {HTTPS}",
                  'ok:   Watchlist_CheckName answers true for "', "all checks held"]),
                ("served from a CA it does not pin", ["--tls-ca", other, "--tls-ca-key", other_key],
                 1, ["Unable to retreive watchlist.", "FAIL: the unpacked host loads the module"]),
                ("without the CA", [], 77, ["skip: the lookup: " + HTTPS, "all checks held"]),
                ("with a key of no certificate given", ["--tls-ca", ca, "--tls-ca-key", other_key],
                 2, ["is the key of no certificate in"]),
            ]),
            ("system roots", [], [
                ("without a CA", [], 77,
                 ["README.txt's trust: system roots", "skip: the lookup: " + HTTPS,
                  "all checks held"]),
                ("given a CA it does not pin", pinned, 1,
                 ["FAIL: README.txt opens with the location and the pinned roots"]),
            ]),
        ]
        for what, options, cases in builds:
            tree = os.path.join(directory, "build-" + what.replace(" ", "-"))
            cache, problem = build(top, tree, options)
            if not checks.expect(cache is not None, f"a build for {HTTPS} with {what}", problem):
                continue
            for case, arguments, status, words in cases:
                result = check_release(tree, cache, arguments)
                output = result.stdout + result.stderr
                if NO_NAMESPACE in output:
                    print(f"skip: the lookups: {NO_NAMESPACE}")
                    return 77
                missing = [w for w in words if w not in output]
                checks.expect(result.returncode == status and not missing,
                              f"{what}, checked {case}: exit {status}",
                              f"exit {result.returncode}, missing {missing}:\n{output[-3000:]}")
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
