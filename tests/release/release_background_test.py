#!/usr/bin/env python3
"""release.sh --background-refresh and the archives of a background build: the option is
taken with every form of location; a build with WATCHLIST_BACKGROUND_REFRESH names its
archive Corvay_Watchlist-<version>-background-<platform> and opens README.txt with the
background line (after a TLS build's trust line), while a build without it keeps the name
and the README of before; and the archive check holds such an archive to its flavour: it
passes as a background archive and fails as a plain one.

Usage: release_background_test.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_archive  # noqa: E402

PLAIN = "lists.example.org/Watchlist/names.txt"
HTTPS = "https://lists.example.org/Watchlist/names.txt"


def release(top, *arguments):
    return subprocess.run(["bash", os.path.join(top, "scripts", "release.sh")] + list(arguments),
                          cwd="/", capture_output=True, text=True, timeout=120)


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            found = re.match(rf"{name}:[A-Z]*=(.*)", line.rstrip("\n"))
            if found:
                return found.group(1)
    return None


def configure(top, build, location, background):
    extra = ["-DWATCHLIST_BACKGROUND_REFRESH=ON"] if background else []
    return subprocess.run(["cmake", "-S", top, "-B", build, "-G", "Ninja", "-DWATCHLIST_TESTS=OFF",
                           "-DWATCHLIST_URL=" + location] + extra,
                          capture_output=True, text=True, timeout=300)


def main():
    top = os.path.abspath(sys.argv[1])
    checks = Checks()
    for location in (PLAIN, HTTPS):
        result = release(top, "--validate", "--background-refresh", location)
        checks.expect(result.returncode == 0 and "of the right form" in result.stdout,
                      f"--background-refresh is taken with {location}",
                      f"exit {result.returncode}, {result.stderr!r}")
    with open(os.path.join(top, "docs", "operators.md"), encoding="utf-8") as handle:
        guide = handle.read()
    version = None
    with tempfile.TemporaryDirectory(prefix="watchlist-release-background-") as directory:
        # Each row: the location, the option, the README's opening lines (None: the guide as
        # it stands) and the flavour in the archive's name.
        trust_line = f"This build fetches its list over HTTPS from {HTTPS}; trust: system roots."
        rows = [(PLAIN, False, None, ""),
                (PLAIN, True, [check_archive.BACKGROUND_LINE], "-background"),
                (HTTPS, True, [trust_line, check_archive.BACKGROUND_LINE], "-background")]
        for index, (location, background, opening, flavour) in enumerate(rows):
            what = f"{location}, background {'on' if background else 'off'}"
            build = os.path.join(directory, f"build-{index}")
            result = configure(top, build, location, background)
            if not checks.expect(result.returncode == 0, f"configured: {what}", result.stderr[-500:]):
                continue
            version = cache_value(build, "CMAKE_PROJECT_VERSION")
            name = cache_value(build, "WATCHLIST_PACKAGE_FILE")
            checks.expect(name == f"Corvay_Watchlist-{version}{flavour}-linux-x86_64.tar.gz",
                          f"the archive's name: {what}", f"got {name}")
            with open(os.path.join(build, "README.txt"), encoding="utf-8") as handle:
                readme = handle.read()
            want = guide if opening is None else "\n".join(opening) + "\n\n" + guide
            checks.expect(readme == want, f"README.txt: {what}",
                          f"it opens {check_archive.readme_opening(readme.encode())}")

        # The plain location's background build (the second row) packed, and checked as
        # what it is and as what it is not.
        build = os.path.join(directory, "build-1")
        built = subprocess.run(["cmake", "--build", build], capture_output=True, text=True,
                               timeout=900)
        if checks.expect(built.returncode == 0, "the background build builds", built.stdout[-500:]):
            checker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_archive.py")
            common = [sys.executable, checker, "--make-with", os.path.join(build, "CPackConfig.cmake"),
                      "--platform", "linux-x86_64", "--version", version, "--location", PLAIN]
            as_background = subprocess.run(common + ["--background-refresh"], capture_output=True,
                                           text=True, timeout=600)
            # 77: every check held but the lookup, which needs a network namespace.
            checks.expect(as_background.returncode in (0, check_archive.SKIPPED) and
                          "README.txt opens with the background refresh's line" in
                          as_background.stdout,
                          "the background archive passes the check as one",
                          as_background.stdout[-1500:])
            as_plain = subprocess.run(common, capture_output=True, text=True, timeout=600)
            checks.expect(as_plain.returncode == 1 and "the archive is named" in as_plain.stdout,
                          "the background archive fails the check as a plain one",
                          f"exit {as_plain.returncode}: {as_plain.stdout[-500:]}")
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
