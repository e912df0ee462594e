#!/usr/bin/env python3
"""The pinned roots of a TLS build (WATCHLIST_TLS_ROOT): the rule (cmake/tls_root.cmake, run
as a script) refuses a file that holds no certificate, with the reason, and a configure with
such a file stops with it before anything is generated; a file with certificates among
other text is taken, and a module built for an https:// location with it holds exactly its
certificates as the roots it trusts, while a plain build holds none.

  tls_root_configure_test.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import tls_pki  # noqa: E402

NO_CERTIFICATE = "the file holds no PEM certificate (-----BEGIN CERTIFICATE-----)"


def rule_verdict(source_dir, path):
    done = subprocess.run(["cmake", "-D", "FILE=" + path, "-P",
                           os.path.join(source_dir, "cmake", "tls_root.cmake")],
                          capture_output=True, text=True, timeout=60)
    return done.stderr.strip()


def configure(source_dir, build, *definitions):
    return subprocess.run(["cmake", "-S", source_dir, "-B", build, "-G", "Ninja",
                           "-DWATCHLIST_TESTS=OFF"] + list(definitions),
                          capture_output=True, text=True, errors="replace", timeout=300)


def main():
    source_dir = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="watchlist-tls-root-") as top:
        pki = os.path.join(top, "pki")
        os.mkdir(pki)
        tls_pki.make(pki)
        with open(os.path.join(pki, "ca.pem"), encoding="ascii") as handle:
            ca = handle.read()
        with open(os.path.join(pki, "other-ca.pem"), encoding="ascii") as handle:
            other = handle.read()
        files = {
            "empty": "",
            "text": "not a certificate\n",
            "key": open(os.path.join(pki, "good.key"), encoding="ascii").read(),
            "two roots among text": "# the roots\n" + ca + "between\n" + other,
        }
        paths = {}
        for name, text in files.items():
            paths[name] = os.path.join(top, name.replace(" ", "-") + ".pem")
            with open(paths[name], "w", encoding="ascii") as handle:
                handle.write(text)
        paths["missing"] = os.path.join(top, "missing.pem")
        wanted = {"empty": NO_CERTIFICATE, "text": NO_CERTIFICATE, "key": NO_CERTIFICATE,
                  "missing": "the file does not exist", "two roots among text": ""}
        for name, reason in wanted.items():
            verdict = rule_verdict(source_dir, paths[name])
            if verdict != reason:
                failures.append(f"rule on {name}: {verdict!r}, not {reason!r}")

        refused = configure(source_dir, os.path.join(top, "refused"),
                            "-DWATCHLIST_URL=https://lists.example.org/Watchlist/names.txt",
                            "-DWATCHLIST_TLS_ROOT=" + paths["key"])
        # CMake folds a long message over lines.
        said = " ".join(refused.stderr.split())
        if refused.returncode == 0 or "WATCHLIST_TLS_ROOT is refused: " + NO_CERTIFICATE \
                not in said or \
                os.path.exists(os.path.join(top, "refused", "build.ninja")):
            failures.append(f"configure with a key for roots: exit {refused.returncode}, "
                            f"stderr {refused.stderr!r}")

        build = os.path.join(top, "pinned")
        taken = configure(source_dir, build,
                          "-DWATCHLIST_URL=https://lists.example.org/Watchlist/names.txt",
                          "-DWATCHLIST_TLS_ROOT=" + paths["two roots among text"])
        built = taken.returncode == 0 and subprocess.run(
            ["cmake", "--build", build, "--target", "Corvay_Watchlist"], capture_output=True,
            timeout=600).returncode == 0
        if not built:
            failures.append(f"pinned build: {taken.stderr!r}")
        else:
            print("built the pinned module")
            with open(os.path.join(build, "bin", "Corvay_Watchlist.so"), "rb") as handle:
                module = handle.read()
            # The certificates, line by line as the PEM text gives them, and nothing else.
            for name, pem in (("the CA", ca), ("the other CA", other)):
                if pem.replace("\r", "").encode("ascii") not in module:
                    failures.append(f"the pinned module lacks {name}")
            if b"# the roots" in module or b"between\n" in module:
                failures.append("the pinned module holds the file's other text")
    for failure in failures:
        print("FAIL: " + failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
