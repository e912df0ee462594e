#!/usr/bin/env python3
"""release.sh refuses every kind of list location the module cannot read, before it builds
anything: it shows the expected form, exits 2 and leaves dist/ as it was (empty, or absent).
It accepts the forms a release is made for. Runs a copy of the script and of the location's
rule in a scratch tree. Configuring the project with such a WATCHLIST_URL stops too, by the
same rule, with the form in the message. --help and -h print the usage with every option of
the script's command line and every variable of the environment it reads, on standard
output, exit 0 and build nothing; an unknown option gives the usage on standard error.

  release_refusals_test.py SOURCE_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

REFUSED = [
    ("empty", ""),
    ("scheme http", "http://lists.example.org/Watchlist/names.txt"),
    ("scheme in capitals", "HTTP://lists.example.org/Watchlist/names.txt"),
    # https:// as written is a location of a TLS build; other forms of it are no scheme.
    ("scheme https in capitals", "HTTPS://lists.example.org/Watchlist/names.txt"),
    ("scheme https twice", "https://https://lists.example.org/Watchlist/names.txt"),
    ("scheme https without a host", "https:///Watchlist/names.txt"),
    ("empty host", "/Watchlist/names.txt"),
    ("empty host before a port", ":8080/Watchlist/names.txt"),
    ("space in the host", "lists example.org/Watchlist/names.txt"),
    ("space in the path", "lists.example.org/Watch list/names.txt"),
    ("tab", "lists.example.org/Watchlist/names.txt\t"),
    ("line feed", "lists.example.org/Watchlist/\nnames.txt"),
    ("carriage return", "lists.example.org/Watchlist/names.txt\r"),
    ("escape byte", "lists.example.org/\x1b[31m/names.txt"),
    ("delete byte", "lists.example.org/Watchlist/names\x7f.txt"),
    ("port 0", "lists.example.org:0/Watchlist/names.txt"),
    ("port 65536", "lists.example.org:65536/Watchlist/names.txt"),
    ("port 99999", "lists.example.org:99999/Watchlist/names.txt"),
    ("empty port", "lists.example.org:/Watchlist/names.txt"),
    ("port with letters", "lists.example.org:80a/Watchlist/names.txt"),
    ("negative port", "lists.example.org:-80/Watchlist/names.txt"),
    ("no path", "lists.example.org"),
    ("no path with a port", "lists.example.org:8080"),
    ("a bare slash for path", "lists.example.org/"),
    ("quote", 'lists.example.org/Watchlist/"names.txt'),
    ("backslash", "lists.example.org\\Watchlist/names.txt"),
    ("semicolon", "lists.example.org/Watchlist/names.txt;x"),
]

# What a configure is tried with: the kinds of mistake a person makes on the command line.
CONFIGURE_REFUSED = ["scheme http", "scheme https in capitals", "port 65536", "quote", "backslash", "space in the path"]

ACCEPTED = [
    "lists.example.org/Watchlist/names.txt",
    "localhost/Watchlist/names.txt",
    "127.0.0.1:18080/Watchlist/names.txt",
    "lists.example.org:1/Watchlist/names.txt",
    "lists.example.org:65535/Watchlist/names.txt",
    "https://lists.example.org/Watchlist/names.txt",
    "https://127.0.0.1:8443/Watchlist/names.txt",
]

FORM = "host[:port]/path"
# Read by the script, but no setting of the release's own.
GENERAL_VARIABLES = {"TMPDIR"}


def options_and_variables(script_text):
    """The options the script's command line takes, from the patterns of its option loop,
    and the environment variables it reads with a default (${NAME:-...}, ${NAME:+...})."""
    loop = script_text.split('while [ $# -gt 0 ]; do', 1)[1].split("esac", 1)[0]
    options = set()
    for pattern in re.findall(r"^\s*(-[^)*]*)\)", loop, re.M):
        options.update(option.strip() for option in pattern.split("|"))
    variables = set(re.findall(r"\$\{([A-Z][A-Z0-9_]*):?[-+]", script_text))
    return options, variables - GENERAL_VARIABLES


def help_and_unknown_options(top, script):
    """--help and -h: the usage with every option and variable, on standard output, exit 0,
    nothing built; an unknown option: the usage on standard error, exit 2."""
    failures = 0
    with open(script) as handle:
        options, variables = options_and_variables(handle.read())
    # The reading of the script must find its options at all, or the check below is empty.
    if not {"--help", "-h", "--sign-pkcs12", "--timestamp", "--gpg-key"} <= options or \
            "RELEASE_TESTS" not in variables:
        print(f"FAIL: the script's options and variables not found: {options}, {variables}")
        return 1
    shown = None
    for flag in ("--help", "-h"):
        result = subprocess.run(["bash", script, flag], cwd="/", capture_output=True, text=True,
                                timeout=60)
        words = set(re.findall(r"[-A-Za-z0-9_]+", result.stdout))
        missing = sorted((options | variables) - words)
        held = (result.returncode == 0 and result.stderr == "" and
                result.stdout.startswith("usage: scripts/release.sh ") and not missing and
                (shown is None or result.stdout == shown) and
                not os.path.exists(os.path.join(top, "build")) and
                not os.path.exists(os.path.join(top, "dist")))
        shown = result.stdout
        if not held:
            failures += 1
            print(f"FAIL: {flag}: exit {result.returncode}, missing {missing}, "
                  f"stderr {result.stderr!r}, stdout {result.stdout!r}")
        else:
            print(f"ok:   {flag} shows the usage with {len(options)} options and "
                  f"{len(variables)} variables")
    result = subprocess.run(["bash", script, "--no-such-option", ACCEPTED[0]], cwd="/",
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 2 or result.stdout != "" or \
            not result.stderr.startswith("usage: scripts/release.sh ") or "--help" not in result.stderr:
        failures += 1
        print(f"FAIL: an unknown option: exit {result.returncode}, stderr {result.stderr!r}")
    else:
        print("ok:   an unknown option gives the usage on standard error")
    return failures


def configure_refusals(source_dir):
    """Configures the project with each location of CONFIGURE_REFUSED; gives the failures."""
    failures = 0
    locations = dict(REFUSED)
    for kind in CONFIGURE_REFUSED:
        with tempfile.TemporaryDirectory(prefix="watchlist-configure-refusal-") as build:
            result = subprocess.run(["cmake", "-S", source_dir, "-B", build, "-G", "Ninja",
                                     "-DWATCHLIST_TESTS=OFF", "-DWATCHLIST_URL=" + locations[kind]],
                                    capture_output=True, text=True, errors="replace", timeout=120)
            held = (result.returncode != 0 and FORM in result.stderr and
                    "WATCHLIST_URL is refused" in result.stderr and
                    not os.path.exists(os.path.join(build, "build.ninja")))
            if not held:
                failures += 1
                print(f"FAIL: configure with {kind} {locations[kind]!r}: exit {result.returncode}, "
                      f"stderr {result.stderr!r}")
            else:
                print(f"ok:   configure refused: {kind}")
    return failures


def main():
    source_dir = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory(prefix="watchlist-release-refusals-") as top:
        for part in ("scripts/release.sh", "cmake/list_location.cmake"):
            os.makedirs(os.path.join(top, os.path.dirname(part)), exist_ok=True)
            shutil.copy(os.path.join(source_dir, part), os.path.join(top, part))
        script = os.path.join(top, "scripts", "release.sh")
        for kind, location in REFUSED:
            failures_before = failures
            for dist_exists in (False, True):
                dist = os.path.join(top, "dist")
                shutil.rmtree(dist, ignore_errors=True)
                if dist_exists:
                    os.mkdir(dist)
                # From another directory: the script finds its tree from its own place.
                result = subprocess.run(["bash", script, location], cwd="/", capture_output=True,
                                        text=True, errors="replace", timeout=60)
                left = os.listdir(dist) if os.path.isdir(dist) else None
                held = (result.returncode == 2 and FORM in result.stderr and
                        "refused" in result.stderr and
                        left == ([] if dist_exists else None))
                if not held:
                    failures += 1
                    print(f"FAIL: {kind} {location!r} (dist/ {'empty' if dist_exists else 'absent'}"
                          f" before): exit {result.returncode}, dist/ now {left}, "
                          f"stderr {result.stderr!r}")
            if failures == failures_before:
                print(f"ok:   refused: {kind}: {result.stderr.splitlines()[0]}")
        for location in ACCEPTED:
            result = subprocess.run(["bash", script, "--validate", location], cwd="/",
                                    capture_output=True, text=True, timeout=60)
            if result.returncode != 0:
                failures += 1
                print(f"FAIL: {location!r} is refused: {result.stderr!r}")
            else:
                print(f"ok:   accepted: {location}")
        if os.path.exists(os.path.join(top, "dist")):
            shutil.rmtree(os.path.join(top, "dist"))
        failures += help_and_unknown_options(top, script)
    failures += configure_refusals(source_dir)
    total = len(REFUSED) + len(ACCEPTED) + len(CONFIGURE_REFUSED) + 3
    print(f"{total - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
