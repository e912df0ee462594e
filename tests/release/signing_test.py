#!/usr/bin/env python3
"""Signing a release with throwaway keys made here (an openssl CA with a code-signing
certificate and one without that purpose, a PKCS#12 file, a gpg key in its own GNUPGHOME):
scripts/sign_release.sh signs copies of this build's DLL and programs, and each verifies
against the CA, gives back its unsigned bytes once the signature is removed, and fails
verification after one changed byte; each keeps its build's PE machine and magic (i386 PE32
or x86-64 PE32+); the signed DLL keeps its exports and system imports and still loads and
answers in the signed watchlist-host.exe under Wine. SHA256SUMS.asc
verifies, and fails after a changed line. Unusable key material is refused with its reason,
by the script and by release.sh (which then leaves dist/ as it was), and the password never
shows in any output.

  signing_test.py SOURCE_DIR BIN_DIR WINE_RUN OBJDUMP
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_archive import SYSTEM_DLLS, pe_machine_and_magic  # noqa: E402
from checks import Checks  # noqa: E402

PE_FILES = ["Corvay_Watchlist.dll", "watchlist-host.exe", "watchlist-fetch.exe",
            "watchlist-check.exe"]
EXPORTS = 4
PASSWORD = "Tr0wAway-pass-7c1e"
LOCATION = "lists.example.org/Watchlist/names.txt"

OPENSSL_CONFIG = """[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[code]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[server]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
"""


class SigningChecks(Checks):
    """Checks that also keep every command's output, to look for the password in."""

    def __init__(self):
        super().__init__()
        self.outputs = []


def run(command, checks, env=None, cwd=None):
    result = subprocess.run(command, capture_output=True, text=True, errors="replace",
                            env=env, cwd=cwd, timeout=300)
    checks.outputs.append(result.stdout + result.stderr)
    return result


def make_keys(keys):
    """The CA, a code-signing leaf (key encrypted with PASSWORD), a server leaf, a PKCS#12
    file of the code-signing leaf, a garbage key and a gpg key; all in the folder keys."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=keys)

    with open(os.path.join(keys, "openssl.cnf"), "w") as f:
        f.write(OPENSSL_CONFIG)
    # openssl reads a second line for -passout when both name the same file: two copies.
    for name in ("password", "password-out"):
        with open(os.path.join(keys, name), "w") as f:
            f.write(PASSWORD + "\n")
        os.chmod(os.path.join(keys, name), 0o600)
    with open(os.path.join(keys, "wrong-password"), "w") as f:
        f.write("not-the-password\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
            "ca.pem", "-days", "2", "-subj", "/CN=Throwaway Test CA", "-config", "openssl.cnf",
            "-extensions", "ca")
    for leaf in ("code", "server"):
        openssl("req", "-newkey", "rsa:2048", "-keyout", f"{leaf}.key", "-passout",
                "file:password", "-out", f"{leaf}.csr", "-subj", f"/CN=Throwaway {leaf}",
                "-config", "openssl.cnf")
        openssl("x509", "-req", "-in", f"{leaf}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", f"{leaf}.pem", "-days", "2", "-extfile",
                "openssl.cnf", "-extensions", leaf)
    openssl("pkcs12", "-export", "-in", "code.pem", "-inkey", "code.key", "-passin",
            "file:password", "-out", "code.p12", "-passout", "file:password-out")
    with open(os.path.join(keys, "garbage.key"), "w") as f:
        f.write("-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n")
    os.mkdir(os.path.join(keys, "a-folder.key"))
    gnupg = os.path.join(keys, "gnupg")
    os.mkdir(gnupg, 0o700)
    subprocess.run(["gpg", "--batch", "--gen-key"], check=True, capture_output=True,
                   env=dict(os.environ, GNUPGHOME=gnupg),
                   input=b"%no-protection\nKey-Type: RSA\nKey-Length: 2048\n"
                         b"Name-Real: Throwaway Release\nName-Email: release@example.org\n"
                         b"Expire-Date: 1d\n%commit\n")
    return gnupg


def flip_byte(source, target):
    """Copies source to target with the byte at its middle changed."""
    data = bytearray(open(source, "rb").read())
    data[len(data) // 2] ^= 0x01
    open(target, "wb").write(bytes(data))


def pe_headers(objdump, path):
    return subprocess.run([objdump, "-p", path], capture_output=True, text=True,
                          check=True).stdout


def exports_and_imports(headers):
    lines = headers.splitlines()
    imports = {line.split()[-1].upper() for line in lines if "DLL Name:" in line}
    names, in_names = [], False
    for line in lines:
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
        elif in_names and line.strip().startswith("["):
            names.append(line.split()[-1])
        elif in_names:
            in_names = False
    return names, imports


def check_signed_files(checks, sign, keys, bin_dir, work, wine_run, objdump, key_options,
                       env, label):
    """Signs copies of the PE files with key_options and checks each one."""
    folder = os.path.join(work, label)
    os.mkdir(folder)
    for name in PE_FILES:
        shutil.copy2(os.path.join(bin_dir, name), os.path.join(folder, name))
    result = run(["bash", sign, "sign-code", *key_options,
                  *[os.path.join(folder, name) for name in PE_FILES]], checks, env=env)
    if not checks.expect(result.returncode == 0, f"{label}: signs the DLL and the programs",
                         result.stderr):
        return
    ca = os.path.join(keys, "ca.pem")
    for name in PE_FILES:
        signed = os.path.join(folder, name)
        verified = run(["osslsigncode", "verify", "-CAfile", ca, "-in", signed], checks)
        checks.expect(verified.returncode == 0, f"{label}: {name} verifies against the test CA",
                      verified.stdout[-400:])
        checks.expect(os.stat(signed).st_mode == os.stat(os.path.join(bin_dir, name)).st_mode,
                      f"{label}: {name} keeps its mode")
        bare = signed + ".bare"
        run(["osslsigncode", "remove-signature", "-in", signed, "-out", bare], checks)
        same = os.path.exists(bare) and \
            open(bare, "rb").read() == open(os.path.join(bin_dir, name), "rb").read()
        checks.expect(same, f"{label}: {name} without its signature is the unsigned file")
        changed = signed + ".changed"
        flip_byte(signed, changed)
        verified = run(["osslsigncode", "verify", "-CAfile", ca, "-in", changed], checks)
        checks.expect(verified.returncode != 0, f"{label}: {name} with one changed byte fails")
    dll = os.path.join(folder, "Corvay_Watchlist.dll")
    names, imports = exports_and_imports(pe_headers(objdump, dll))
    unsigned_names, unsigned_imports = exports_and_imports(
        pe_headers(objdump, os.path.join(bin_dir, "Corvay_Watchlist.dll")))
    checks.expect(len(names) == EXPORTS and names == unsigned_names,
                  f"{label}: the signed DLL has its {EXPORTS} exports", names)
    checks.expect(imports == unsigned_imports and imports <= SYSTEM_DLLS,
                  f"{label}: the signed DLL imports only system DLLs", imports)
    kind = pe_machine_and_magic(os.path.join(bin_dir, "Corvay_Watchlist.dll"))
    for name in PE_FILES:
        found = pe_machine_and_magic(os.path.join(folder, name))
        checks.expect(found == kind, f"{label}: the signed {name} keeps machine {kind[0]:#x} "
                      f"and magic {kind[1]:#x}", f"got {found}")
    check_dll = os.path.join(os.path.dirname(os.path.dirname(__file__)), "windows",
                             "check_host_loads_dll.sh")
    loaded = run(["bash", check_dll, wine_run, os.path.join(folder, "watchlist-host.exe"), dll],
                 checks)
    checks.expect(loaded.returncode == 0,
                  f"{label}: the signed DLL loads and answers in the signed host under Wine",
                  loaded.stdout[-400:])


def check_sums_signature(checks, sign, gnupg, work):
    env = dict(os.environ, GNUPGHOME=gnupg)
    sums = os.path.join(work, "SHA256SUMS")
    with open(sums, "w") as f:
        f.write("".join(f"{i:064x}  Corvay_Watchlist-1.0.0-{p}\n"
                        for i, p in enumerate(["linux-x86.tar.gz", "linux-x86_64.tar.gz",
                                               "win32.zip", "win64.zip"])))
    result = run(["bash", sign, "sign-sums", "release@example.org", sums], checks, env=env)
    asc = sums + ".asc"
    checks.expect(result.returncode == 0 and os.path.exists(asc) and
                  open(asc).read().startswith("-----BEGIN PGP SIGNATURE-----"),
                  "writes SHA256SUMS.asc, an armoured detached signature", result.stderr)
    verified = run(["gpg", "--batch", "--verify", asc, sums], checks, env=env)
    checks.expect(verified.returncode == 0, "SHA256SUMS.asc verifies", verified.stderr)
    lines = open(sums).read().splitlines(keepends=True)
    lines[1] = lines[1].replace("0", "f", 1)
    with open(sums, "w") as f:
        f.write("".join(lines))
    verified = run(["gpg", "--batch", "--verify", asc, sums], checks, env=env)
    checks.expect(verified.returncode != 0, "SHA256SUMS.asc fails after a changed line")


def refusal_cases(keys):
    """(what, key options, password in the environment or None, words of the message)."""
    k = lambda name: os.path.join(keys, name)  # noqa: E731
    good = ["--sign-pass-file", k("password")]
    return [
        ("missing certificate", ["--sign-cert", k("none.pem"), "--sign-key", k("code.key")] + good,
         None, "certificate"),
        ("missing key", ["--sign-cert", k("code.pem"), "--sign-key", k("none.key")] + good,
         None, "key " + k("none.key") + " is missing"),
        ("missing PKCS#12 file", ["--sign-pkcs12", k("none.p12")] + good, None, "is missing"),
        ("missing password file", ["--sign-cert", k("code.pem"), "--sign-key", k("code.key"),
                                   "--sign-pass-file", k("none")], None, "password file"),
        ("unreadable key", ["--sign-cert", k("code.pem"), "--sign-key", k("a-folder.key")] + good,
         None, "not readable"),
        ("key that is not a key", ["--sign-cert", k("code.pem"), "--sign-key", k("garbage.key")]
         + good, None, "does not open"),
        ("wrong password from a file", ["--sign-cert", k("code.pem"), "--sign-key", k("code.key"),
                                        "--sign-pass-file", k("wrong-password")], None,
         "wrong password"),
        ("wrong password from the environment", ["--sign-pkcs12", k("code.p12")], "not-it",
         "wrong password"),
        ("no password for an encrypted key", ["--sign-cert", k("code.pem"), "--sign-key",
                                              k("code.key")], None, "wrong password"),
        ("certificate without code signing", ["--sign-cert", k("server.pem"), "--sign-key",
                                              k("server.key")] + good, None, "code-signing"),
        ("key of another certificate", ["--sign-cert", k("code.pem"), "--sign-key",
                                        k("server.key")] + good, None, "not the certificate's key"),
    ]


def environment(password):
    env = {key: value for key, value in os.environ.items() if key != "WATCHLIST_SIGN_PASSWORD"}
    if password is not None:
        env["WATCHLIST_SIGN_PASSWORD"] = password
    return env


def check_refusals(checks, sign, keys, gnupg):
    for what, options, password, words in refusal_cases(keys):
        result = run(["bash", sign, "check-code", *options], checks, env=environment(password))
        checks.expect(result.returncode == 2 and "refused" in result.stderr and
                      words in result.stderr, f"refused: {what}",
                      f"exit {result.returncode}, {result.stderr!r}")
    result = run(["bash", sign, "check-gpg", "nobody@example.org"], checks,
                 env=dict(os.environ, GNUPGHOME=gnupg))
    checks.expect(result.returncode == 2 and "no secret key" in result.stderr,
                  "refused: a gpg key that is not there", result.stderr)


def check_release_refusals(checks, source_dir, keys, gnupg):
    """release.sh, copied into a scratch tree, stops on unusable key material before any
    build and leaves dist/ absent or empty as it was."""
    k = lambda name: os.path.join(keys, name)  # noqa: E731
    cases = [(what, options, password, words)
             for what, options, password, words in refusal_cases(keys)
             if what in ("missing key", "unreadable key", "wrong password from the environment",
                         "certificate without code signing")]
    cases.append(("a gpg key that is not there", ["--gpg-key", "nobody@example.org"], None,
                  "no secret key"))
    with tempfile.TemporaryDirectory(prefix="watchlist-sign-release-") as top:
        for part in ("scripts/release.sh", "scripts/sign_release.sh", "cmake/list_location.cmake"):
            os.makedirs(os.path.join(top, os.path.dirname(part)), exist_ok=True)
            shutil.copy(os.path.join(source_dir, part), os.path.join(top, part))
        dist = os.path.join(top, "dist")
        for what, options, password, words in cases:
            for dist_exists in (False, True):
                shutil.rmtree(dist, ignore_errors=True)
                if dist_exists:
                    os.mkdir(dist)
                env = dict(environment(password), GNUPGHOME=gnupg)
                result = run(["bash", os.path.join(top, "scripts", "release.sh"), *options,
                              LOCATION], checks, env=env, cwd="/")
                left = os.listdir(dist) if os.path.isdir(dist) else None
                checks.expect(result.returncode == 2 and words in result.stderr and
                              "nothing was written into dist/" in result.stderr and
                              left == ([] if dist_exists else None) and
                              not os.path.exists(os.path.join(top, "build")),
                              f"release.sh refused: {what} (dist/ "
                              f"{'empty' if dist_exists else 'absent'} before)",
                              f"exit {result.returncode}, dist/ {left}, {result.stderr!r}")


def main():
    source_dir, bin_dir, wine_run, objdump = sys.argv[1:5]
    sign = os.path.join(source_dir, "scripts", "sign_release.sh")
    checks = SigningChecks()
    with tempfile.TemporaryDirectory(prefix="watchlist-signing-") as work:
        os.chmod(work, stat.S_IRWXU)
        keys = os.path.join(work, "keys")
        os.mkdir(keys, 0o700)
        gnupg = make_keys(keys)
        k = lambda name: os.path.join(keys, name)  # noqa: E731
        check_signed_files(checks, sign, keys, bin_dir, work, wine_run, objdump,
                           ["--sign-cert", k("code.pem"), "--sign-key", k("code.key"),
                            "--sign-pass-file", k("password")], environment(None), "PEM")
        check_signed_files(checks, sign, keys, bin_dir, work, wine_run, objdump,
                           ["--sign-pkcs12", k("code.p12")], environment(PASSWORD), "PKCS#12")
        check_sums_signature(checks, sign, gnupg, work)
        check_refusals(checks, sign, keys, gnupg)
        check_release_refusals(checks, source_dir, keys, gnupg)
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=dict(os.environ, GNUPGHOME=gnupg),
                       capture_output=True)
    checks.expect(not any(PASSWORD in output for output in checks.outputs),
                  f"the password is in none of the {len(checks.outputs)} outputs")
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
