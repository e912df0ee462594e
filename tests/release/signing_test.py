#!/usr/bin/env python3
"""Signing a release with throwaway keys made here (an openssl CA with a code-signing
certificate and one without that purpose, a PKCS#12 file, a timestamp authority, gpg keys
in GNUPGHOMEs of their own): scripts/sign_release.sh signs copies of this build's DLL and
programs, with and without a timestamp from that authority (openssl ts behind an HTTP
server on loopback), and each verifies against the CA, gives back its unsigned bytes once
the signature is removed, and fails verification after one changed byte; each keeps its
build's PE machine and magic (i386 PE32 or x86-64 PE32+); the signed DLL keeps its exports
and system imports and still loads and answers in the signed watchlist-host.exe under Wine.
SHA256SUMS.asc verifies, and fails after a changed line. The checks that a zip holds the
signed files and that a signed zip is an unsigned one with signatures added find a file
packed unsigned, one signed from other bytes, a changed member and a missing or added one.
Unusable key material (an expired certificate among it), a missing program, a gpg ID of
several keys and a timestamp server that cannot give a timestamp (a closed port, a server
that takes no connection, one that never answers, one that is no timestamp server) are
refused with the reason, by the script and by release.sh (which then has built nothing and
leaves dist/ as it was). The password never shows in any output, nor in the environment of
any program the script or release.sh starts (each program on PATH is a stand-in that keeps
its environment), and the private folder that holds the password file is gone afterwards,
after a signing and after a refusal.

  signing_test.py SOURCE_DIR BIN_DIR WINE_RUN OBJDUMP
"""

import http.server
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_archive import SYSTEM_DLLS, pe_machine_and_magic  # noqa: E402
from checks import Checks  # noqa: E402
import scripted_http_server  # noqa: E402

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
[tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
# The CA's own records, for a certificate whose validity starts in the future.
[signing_ca]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
# openssl ts as the timestamp authority (openssl ts -section tsa_settings).
[tsa_settings]
serial = tsa-serial
signer_cert = tsa.pem
signer_key = tsa-plain.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
ess_cert_id_alg = sha256
"""
GPG_KEY = (b"%no-protection\nKey-Type: RSA\nKey-Length: 2048\nName-Real: Throwaway Release\n"
           b"Name-Email: release@example.org\nExpire-Date: 1d\n%commit\n")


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


def make_gpg_keys(gnupg, count):
    """A GNUPGHOME with count secret keys of one e-mail address; gives their fingerprints."""
    os.mkdir(gnupg, 0o700)
    env = dict(os.environ, GNUPGHOME=gnupg)
    for _ in range(count):
        subprocess.run(["gpg", "--batch", "--gen-key"], check=True, capture_output=True,
                       env=env, input=GPG_KEY)
    listing = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys"],
                             check=True, capture_output=True, text=True, env=env).stdout
    fingerprints, last = [], ""
    for line in listing.splitlines():
        fields = line.split(":")
        if fields[0] == "fpr" and last == "sec":
            fingerprints.append(fields[9])
        last = fields[0]
    return fingerprints


def make_keys(keys):
    """The CA, a code-signing leaf (key encrypted with PASSWORD), a server leaf, a timestamp
    authority's leaf, a PKCS#12 file of the code-signing leaf and one of its certificate
    alone, a code-signing certificate not valid yet and one expired (also in a PKCS#12 file),
    a garbage key and a gpg key; all in the folder keys."""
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
    for leaf in ("code", "server", "tsa"):
        openssl("req", "-newkey", "rsa:2048", "-keyout", f"{leaf}.key", "-passout",
                "file:password", "-out", f"{leaf}.csr", "-subj", f"/CN=Throwaway {leaf}",
                "-config", "openssl.cnf")
        openssl("x509", "-req", "-in", f"{leaf}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", f"{leaf}.pem", "-days", "2", "-extfile",
                "openssl.cnf", "-extensions", leaf)
    openssl("pkey", "-in", "tsa.key", "-passin", "file:password", "-out", "tsa-plain.key")
    with open(os.path.join(keys, "tsa-serial"), "w") as f:
        f.write("01\n")
    open(os.path.join(keys, "index.txt"), "w").close()
    with open(os.path.join(keys, "serial"), "w") as f:
        f.write("1000\n")
    openssl("ca", "-batch", "-config", "openssl.cnf", "-name", "signing_ca", "-cert", "ca.pem",
            "-keyfile", "ca.key", "-in", "code.csr", "-out", "future.pem", "-notext",
            "-startdate", "20990101000000Z", "-enddate", "20991231000000Z",
            "-extfile", "openssl.cnf", "-extensions", "code")
    openssl("ca", "-batch", "-config", "openssl.cnf", "-name", "signing_ca", "-cert", "ca.pem",
            "-keyfile", "ca.key", "-in", "code.csr", "-out", "expired.pem", "-notext",
            "-startdate", "20200101000000Z", "-enddate", "20210101000000Z",
            "-extfile", "openssl.cnf", "-extensions", "code")
    openssl("pkcs12", "-export", "-in", "code.pem", "-inkey", "code.key", "-passin",
            "file:password", "-out", "code.p12", "-passout", "file:password-out")
    openssl("pkcs12", "-export", "-in", "expired.pem", "-inkey", "code.key", "-passin",
            "file:password", "-out", "expired.p12", "-passout", "file:password-out")
    openssl("pkcs12", "-export", "-nokeys", "-in", "code.pem", "-out", "certificate-only.p12",
            "-passout", "file:password-out")
    with open(os.path.join(keys, "garbage.key"), "w") as f:
        f.write("-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n")
    os.mkdir(os.path.join(keys, "a-folder.key"))
    gnupg = os.path.join(keys, "gnupg")
    make_gpg_keys(gnupg, 1)
    return gnupg


class TimestampAuthority:
    """openssl ts behind an HTTP server on a free loopback port: the RFC 3161 exchange that
    osslsigncode makes with a real timestamp server."""

    def __init__(self, keys):
        authority = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                reply = subprocess.run(["openssl", "ts", "-reply", "-config", "openssl.cnf",
                                        "-section", "tsa_settings", "-queryfile", "/dev/stdin",
                                        "-out", "/dev/stdout"],
                                       input=query, capture_output=True, cwd=keys).stdout
                authority.replies += 1
                self.send_response(200 if reply else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.replies = 0
        self._server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def stop(self):
        self._server.shutdown()
        self._server.server_close()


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
                       env, label, timestamped=False):
    """Signs copies of the PE files with key_options and checks each one; timestamped: each
    signature carries a timestamp that verifies against the test CA."""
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
        verified = run(["osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", ca, "-in",
                        signed], checks)
        checks.expect(verified.returncode == 0, f"{label}: {name} verifies against the test CA",
                      verified.stdout[-400:])
        stamped = "Timestamp Server Signature verification: ok" in verified.stdout
        checks.expect(stamped == timestamped, f"{label}: {name} "
                      f"{'carries a timestamp that verifies' if timestamped else 'has no timestamp'}",
                      verified.stdout[-600:])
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
        ("PKCS#12 file without its key", ["--sign-pkcs12", k("certificate-only.p12")] + good,
         None, "holds no private key"),
        ("certificate not valid yet", ["--sign-cert", k("future.pem"), "--sign-key",
                                       k("code.key")] + good, None, "not valid before"),
        ("expired certificate", ["--sign-cert", k("expired.pem"), "--sign-key", k("code.key")]
         + good, None, "the certificate has expired"),
        ("expired certificate in a PKCS#12 file", ["--sign-pkcs12", k("expired.p12")], PASSWORD,
         "the certificate has expired"),
    ]


def closed_port_url():
    """A loopback URL whose port was free a moment ago: nothing listens there."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return "http://127.0.0.1:%d/" % port


def timestamp_refusal_cases(keys, servers):
    """(what, key options with --timestamp, words of the message): good key material and a
    timestamp server that cannot give a timestamp; servers gives the URLs of the ones that
    take no connection, never answer, and are no timestamp server."""
    k = lambda name: os.path.join(keys, name)  # noqa: E731
    good = ["--sign-cert", k("code.pem"), "--sign-key", k("code.key"), "--sign-pass-file",
            k("password")]
    return [
        ("a closed port", good + ["--timestamp", closed_port_url()],
         "cannot be reached: Connection refused"),
        ("a server that takes no connection", good + ["--timestamp", servers["full"]],
         "took no connection within 10 s"),
        ("a server that never answers", good + ["--timestamp", servers["silent"]],
         "gave no timestamp within 30 s"),
        ("a server that is no timestamp server", good + ["--timestamp", servers["not a tsa"]],
         "gave no timestamp to a trial signing: "),
        ("a URL that is not http", good + ["--timestamp", "ftp://127.0.0.1/"],
         "is not an http:// or https:// URL"),
    ]


def listener_that_takes_no_connection():
    """A listener whose queue of connections not yet accepted is full, so that a new one
    gets no answer to its SYN, as behind a firewall that drops it: (listener, the
    connections that fill its queue)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    waiting = []
    for _ in range(3):
        connection = socket.socket()
        connection.setblocking(False)
        connection.connect_ex(listener.getsockname())
        waiting.append(connection)
    return listener, waiting


def path_without(work, program):
    """A PATH folder that holds every program of /usr/bin and /bin but program."""
    folder = os.path.join(work, "path-without-" + program)
    os.mkdir(folder)
    for place in ("/usr/bin", "/bin"):
        for name in os.listdir(place):
            if name != program and not os.path.exists(os.path.join(folder, name)):
                os.symlink(os.path.join(place, name), os.path.join(folder, name))
    return folder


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


def check_gpg_ids(checks, sign, work):
    """An ID that names two secret keys is refused with both fingerprints; each key's
    fingerprint and long key id name one, and are taken."""
    gnupg = os.path.join(work, "gnupg-two")
    fingerprints = make_gpg_keys(gnupg, 2)
    env = dict(os.environ, GNUPGHOME=gnupg)
    result = run(["bash", sign, "check-gpg", "release@example.org"], checks, env=env)
    checks.expect(result.returncode == 2 and "names 2 secret keys" in result.stderr and
                  all(f in result.stderr for f in fingerprints),
                  "refused: an e-mail address of two secret keys, with their fingerprints",
                  f"exit {result.returncode}, {result.stderr!r}")
    for form, key_id in (("fingerprint", fingerprints[1]), ("long key id", fingerprints[1][-16:])):
        result = run(["bash", sign, "check-gpg", key_id], checks, env=env)
        checks.expect(result.returncode == 0 and fingerprints[1] in result.stdout,
                      f"taken: a {form} that names one of them",
                      f"exit {result.returncode}, {result.stderr!r}")
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True)


def check_missing_programs(checks, sign, keys, gnupg, work):
    k = lambda name: os.path.join(keys, name)  # noqa: E731
    for program, command in (
            ("osslsigncode", ["check-code", "--sign-cert", k("code.pem"), "--sign-key",
                              k("code.key"), "--sign-pass-file", k("password")]),
            ("gpg", ["check-gpg", "release@example.org"])):
        env = dict(os.environ, GNUPGHOME=gnupg, PATH=path_without(work, program))
        result = run(["bash", sign, *command], checks, env=env)
        checks.expect(result.returncode == 2 and f"{program} is not installed" in result.stderr,
                      f"refused: {program} not installed", f"exit {result.returncode}, "
                      f"{result.stderr!r}")


def check_timestamps(checks, sign, keys, bin_dir, work, wine_run, objdump):
    """A real timestamp authority: the trial takes it, and the files signed with it carry
    its timestamp."""
    authority = TimestampAuthority(keys)
    try:
        k = lambda name: os.path.join(keys, name)  # noqa: E731
        options = ["--sign-cert", k("code.pem"), "--sign-key", k("code.key"),
                   "--sign-pass-file", k("password"), "--timestamp", authority.url]
        result = run(["bash", sign, "check-code", *options], checks, env=environment(None))
        checks.expect(result.returncode == 0 and "gives timestamps" in result.stdout and
                      authority.replies == 1,
                      "a timestamp server that answers is taken, after one trial timestamp",
                      f"exit {result.returncode}, {authority.replies} replies, "
                      f"{result.stderr!r}")
        check_signed_files(checks, sign, keys, bin_dir, work, wine_run, objdump, options,
                           environment(None), "PEM with a timestamp", timestamped=True)
    finally:
        authority.stop()


def copy_release_scripts(source_dir, top):
    """Puts release.sh and what it runs before a build into the scratch tree top, which is
    no clone: a release that went past its checks would stop there."""
    for part in ("scripts/release.sh", "scripts/sign_release.sh", "scripts/trial_pe.py",
                 "cmake/list_location.cmake"):
        os.makedirs(os.path.join(top, os.path.dirname(part)), exist_ok=True)
        shutil.copy(os.path.join(source_dir, part), os.path.join(top, part))


# Stands in for one program on PATH: keeps the environment it was started with and its
# arguments, each in a file of its own, then runs the program.
RECORDING_STAND_IN = """#!/bin/sh
/bin/cat /proc/$$/environ >"{records}/$$.environment"
printf '%s\\0' "{program}" "$@" >"{records}/$$.arguments"
exec "{program}" "$@"
"""


def recording_path(work, records):
    """A PATH folder with a recording stand-in for every program on this PATH."""
    folder = os.path.join(work, "recording-path")
    os.mkdir(folder)
    for place in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(place):
            continue
        for name in sorted(os.listdir(place)):
            program = os.path.join(place, name)
            stand_in = os.path.join(folder, name)
            if os.path.exists(stand_in) or not os.path.isfile(program) or \
                    not os.access(program, os.X_OK):
                continue
            with open(stand_in, "w") as f:
                f.write(RECORDING_STAND_IN.format(records=records, program=program))
            os.chmod(stand_in, 0o755)
    return folder


def recorded_children(records):
    """[(program name, arguments, environment as bytes)] of every program the stand-ins
    started."""
    children = []
    for name in os.listdir(records):
        if not name.endswith(".arguments"):
            continue
        base = os.path.join(records, name[:-len(".arguments")])
        arguments = open(base + ".arguments", "rb").read().split(b"\0")[:-1]
        environment_bytes = open(base + ".environment", "rb").read()
        children.append((os.path.basename(arguments[0].decode()),
                         [a.decode(errors="replace") for a in arguments[1:]],
                         environment_bytes))
    return children


def child_cases(keys, source_dir, top, copy):
    """(what, command, password in the environment, status, programs that must have run):
    signings and refusals by the script, and a refusal by release.sh after it has run cmake,
    the signing script's checks and gpg."""
    k = lambda name: os.path.join(keys, name)  # noqa: E731
    sign = os.path.join(source_dir, "scripts", "sign_release.sh")
    release = os.path.join(top, "scripts", "release.sh")
    return [
        ("the script's check of a PKCS#12 file", [sign, "check-code", "--sign-pkcs12",
                                                  k("code.p12")], PASSWORD, 0,
         {"openssl", "osslsigncode", "python3"}),
        ("the script's signing with a PKCS#12 file", [sign, "sign-code", "--sign-pkcs12",
                                                      k("code.p12"), copy], PASSWORD, 0,
         {"openssl", "osslsigncode"}),
        ("the script's signing with a PEM key", [sign, "sign-code", "--sign-cert", k("code.pem"),
                                                 "--sign-key", k("code.key"), copy],
         PASSWORD, 0, {"openssl", "osslsigncode"}),
        ("the script's refusal of a wrong password", [sign, "check-code", "--sign-pkcs12",
                                                      k("code.p12")], "not-it", 2, {"openssl"}),
        ("the script's refusal of an expired certificate",
         [sign, "check-code", "--sign-pkcs12", k("expired.p12")], PASSWORD, 2, {"openssl"}),
        ("release.sh's refusal of a gpg key after the code-signing checks",
         [release, "--sign-pkcs12", k("code.p12"), "--gpg-key", "nobody@example.org", LOCATION],
         PASSWORD, 2, {"cmake", "bash", "openssl", "osslsigncode", "gpg"}),
    ]


def check_children_environments(checks, source_dir, keys, gnupg, bin_dir, work):
    """Every program on PATH is a stand-in that keeps its environment and arguments: with
    the password in WATCHLIST_SIGN_PASSWORD, no program that the script or release.sh
    starts has it in its environment, and the private folder that held the password file
    (in TMPDIR, as a child's arguments show) is gone afterwards."""
    records = os.path.join(work, "records")
    os.mkdir(records)
    path = recording_path(work, records)
    copy = os.path.join(work, "signed-by-children.dll")
    with tempfile.TemporaryDirectory(prefix="watchlist-sign-release-") as top:
        copy_release_scripts(source_dir, top)
        for what, command, password, status, programs in child_cases(keys, source_dir, top,
                                                                      copy):
            shutil.copy2(os.path.join(bin_dir, "Corvay_Watchlist.dll"), copy)
            for name in os.listdir(records):
                os.remove(os.path.join(records, name))
            private = tempfile.mkdtemp(prefix="tmpdir-", dir=work)
            env = dict(environment(password), PATH=path, TMPDIR=private, GNUPGHOME=gnupg)
            result = run(["/bin/bash", *command], checks, env=env, cwd="/")
            children = recorded_children(records)
            ran = {name for name, _, _ in children}
            leaked = sorted({name for name, _, environ in children
                             if password.encode() in environ})
            in_private = any(argument.startswith(private + os.sep)
                             for _, arguments, _ in children for argument in arguments)
            checks.expect(result.returncode == status and programs <= ran, f"{what}: runs",
                          f"exit {result.returncode}, ran {sorted(ran)}, {result.stderr!r}")
            checks.expect(leaked == [], f"{what}: the password is in no child's environment "
                          f"({len(children)} programs)", f"in that of {leaked}")
            checks.expect(in_private and os.listdir(private) == [],
                          f"{what}: the private folder in TMPDIR is gone",
                          f"made {in_private}, left {os.listdir(private)}")


def make_zip(path, members):
    """A release zip at path: its one folder holds members, a dict of name to source file."""
    with zipfile.ZipFile(path, "w") as archive:
        for name, source in sorted(members.items()):
            archive.write(source, "Corvay_Watchlist-1.0.0-win32/" + name)


def zip_cases(unsigned, other, changed_text):
    """(what, changes to the members of a zip of the signed files: name to its file, or None
    to leave it out, then what holds-signed and what same-unsigned give: status and words of
    the message); unsigned gives the unsigned files, other a signed DLL of other bytes."""
    return [
        ("the signed files", {}, (0, "holds the signed files"), (0, "with signatures added")),
        ("a DLL packed unsigned", {"Corvay_Watchlist.dll": unsigned["Corvay_Watchlist.dll"]},
         (1, "is not signed"), (1, "is not signed")),
        ("a program packed unsigned", {"watchlist-check.exe": unsigned["watchlist-check.exe"]},
         (1, "is not signed"), (1, "is not signed")),
        ("a DLL signed from other bytes", {"Corvay_Watchlist.dll": other},
         (1, "once its signature is removed"), (1, "once its signature is removed")),
        ("a signed file left out", {"watchlist-fetch.exe": None},
         (1, "watchlist-fetch.exe is not in"), (1, "do not hold the same members")),
        ("an added signed program", {"extra.exe": other},
         (1, "whose unsigned file is not in"), (1, "do not hold the same members")),
        ("a changed text member", {"README.txt": changed_text},
         (0, "holds the signed files"), (1, "README.txt differs")),
    ]


def check_zip_comparisons(checks, sign, keys, bin_dir, work):
    """release.sh's check that a zip holds the signed files (holds-signed) and --check's
    comparison of a signed zip with an unsigned one (same-unsigned), over zips of the files
    signed in the folder "PEM", each changed in one way, and same-unsigned-file over single
    files: every difference is found, and no private folder is left."""
    k = lambda name: os.path.join(keys, name)  # noqa: E731
    folder = os.path.join(work, "zips")
    unsigned_folder = os.path.join(folder, "unsigned")
    private = os.path.join(folder, "tmp")
    for made in (folder, unsigned_folder, private):
        os.mkdir(made)
    for name in PE_FILES:
        shutil.copy2(os.path.join(bin_dir, name), os.path.join(unsigned_folder, name))
    unsigned = {name: os.path.join(unsigned_folder, name) for name in PE_FILES}
    other = os.path.join(folder, "Corvay_Watchlist.dll")
    flip_byte(unsigned["Corvay_Watchlist.dll"], other)
    result = run(["bash", sign, "sign-code", "--sign-cert", k("code.pem"), "--sign-key",
                  k("code.key"), "--sign-pass-file", k("password"), other], checks)
    if not checks.expect(result.returncode == 0, "signs a DLL of other bytes", result.stderr):
        return
    text, changed_text = os.path.join(folder, "README.txt"), os.path.join(folder, "changed.txt")
    with open(text, "w") as f:
        f.write("Corvay Watchlist\r\n")
    with open(changed_text, "w") as f:
        f.write("Corvay Watchlist!\r\n")
    signed = {name: os.path.join(work, "PEM", name) for name in PE_FILES}
    signed["README.txt"] = unsigned["README.txt"] = text
    unsigned_zip = os.path.join(folder, "unsigned.zip")
    make_zip(unsigned_zip, unsigned)
    env = dict(environment(None), TMPDIR=private)

    def compare(what, command, status, words):
        result = run(["bash", sign, *command], checks, env=env)
        said = result.stdout + result.stderr
        checks.expect(result.returncode == status and words in said and os.listdir(private) == [],
                      what, f"exit {result.returncode}, left {os.listdir(private)}, {said!r}")

    for index, (what, changes, holds, same) in enumerate(zip_cases(unsigned, other,
                                                                   changed_text)):
        members = dict(signed, **changes)
        members = {name: source for name, source in members.items() if source is not None}
        signed_zip = os.path.join(folder, f"signed-{index}.zip")
        make_zip(signed_zip, members)
        compare(f"the zip holds the signed files: {what}",
                ["holds-signed", signed_zip, unsigned_folder], *holds)
        compare(f"the signed zip is the unsigned one with signatures: {what}",
                ["same-unsigned", signed_zip, unsigned_zip], *same)
    for what, pair, status, words in (
            ("a signed file", ("watchlist-host.exe", "watchlist-host.exe"), 0, "signed"),
            ("another signed file", ("watchlist-fetch.exe", "watchlist-host.exe"), 1,
             "once its signature is removed")):
        compare(f"one file is its unsigned file signed: {what}",
                ["same-unsigned-file", signed[pair[0]], unsigned[pair[1]]], status, words)
    compare("one file is its unsigned file signed: an unsigned file",
            ["same-unsigned-file", unsigned["watchlist-host.exe"], unsigned["watchlist-host.exe"]],
            1, "is not signed")


def check_release_refusals(checks, source_dir, keys, gnupg, servers):
    """release.sh, copied into a scratch tree, stops on an unusable signing input before any
    build and leaves dist/ absent or empty as it was."""
    cases = [(what, options, password, words)
             for what, options, password, words in refusal_cases(keys)
             if what in ("missing key", "unreadable key", "wrong password from the environment",
                         "certificate without code signing", "PKCS#12 file without its key",
                         "expired certificate")]
    cases.append(("a gpg key that is not there", ["--gpg-key", "nobody@example.org"], None,
                  "no secret key"))
    cases += [("a timestamp server: " + what, options, None, words) for what, options, words in
              timestamp_refusal_cases(keys, servers)]
    with tempfile.TemporaryDirectory(prefix="watchlist-sign-release-") as top:
        copy_release_scripts(source_dir, top)
        dist = os.path.join(top, "dist")
        for what, options, password, words in cases:
            # A server that never answers, or takes no connection, costs the whole wait:
            # once is enough.
            waits = "never answers" in what or "no connection" in what
            for dist_exists in (False,) if waits else (False, True):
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
        check_timestamps(checks, sign, keys, bin_dir, work, wine_run, objdump)
        check_sums_signature(checks, sign, gnupg, work)
        check_zip_comparisons(checks, sign, keys, bin_dir, work)
        check_refusals(checks, sign, keys, gnupg)
        check_children_environments(checks, source_dir, keys, gnupg, bin_dir, work)
        check_gpg_ids(checks, sign, work)
        check_missing_programs(checks, sign, keys, gnupg, work)
        # Listens and never accepts: the connection is made, and no answer ever comes.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        full, waiting = listener_that_takes_no_connection()
        not_a_timestamp_server = scripted_http_server.start("127.0.0.1", 0, [
            [["receive"], ["send", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"],
             ["close"]]] * 8)
        try:
            check_release_refusals(checks, source_dir, keys, gnupg, {
                "full": "http://127.0.0.1:%d/" % full.getsockname()[1],
                "silent": "http://127.0.0.1:%d/" % silent.getsockname()[1],
                "not a tsa": "http://127.0.0.1:%d/" % not_a_timestamp_server.port})
        finally:
            not_a_timestamp_server.stop()
            for held in [silent, full] + waiting:
                held.close()
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=dict(os.environ, GNUPGHOME=gnupg),
                       capture_output=True)
    checks.expect(not any(PASSWORD in output for output in checks.outputs),
                  f"the password is in none of the {len(checks.outputs)} outputs")
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
