#!/usr/bin/env python3
"""The certificates of an archive check's lookup over TLS: a CA with its key (for a test to
pin in a release), and, at check time, the server's certificate for the list location's host
issued by the CA a release pins (the key never goes into an archive).

Usage: lookup_pki.py make-ca DIRECTORY      writes DIRECTORY/ca.pem and DIRECTORY/ca.key
       lookup_pki.py matches ROOTS KEY      exit 0 when KEY is the key of a certificate of
                                            ROOTS, 1 (with the reason) when not

From Python: make_ca(directory), issuing_root(roots, key), issue_server(roots, key, host,
directory).
"""
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import serialization

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import tls_pki  # noqa: E402


def _validity():
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    # From a day ago, so that a clock a little behind still finds it valid.
    return now - day, now + 30 * day


def make_ca(directory):
    """Writes ca.pem and ca.key, a CA of its own, into directory; gives their paths."""
    os.makedirs(directory, exist_ok=True)
    key = tls_pki._key()
    name = tls_pki._name("Watchlist Release Check CA")
    start, end = _validity()
    ca = tls_pki._certificate(name, key, name, key, start, end, True)
    certificate, private = os.path.join(directory, "ca.pem"), os.path.join(directory, "ca.key")
    tls_pki._write(directory, "ca.key", tls_pki._key_pem(key))
    tls_pki._write(directory, "ca.pem", tls_pki._pem(ca))
    return certificate, private


def _load(roots, key):
    with open(roots, "rb") as handle:
        certificates = x509.load_pem_x509_certificates(handle.read())
    with open(key, "rb") as handle:
        private = serialization.load_pem_private_key(handle.read(), password=None)
    return certificates, private


def issuing_root(roots, key):
    """(certificate, key) of the certificate of roots whose key the file key holds, or
    (None, reason) when none is."""
    try:
        certificates, private = _load(roots, key)
    except (OSError, ValueError, TypeError) as error:
        return None, f"{roots} and {key} could not be read as PEM ({error})"
    public = private.public_key().public_bytes(serialization.Encoding.DER,
                                               serialization.PublicFormat.SubjectPublicKeyInfo)
    for certificate in certificates:
        if certificate.public_key().public_bytes(
                serialization.Encoding.DER,
                serialization.PublicFormat.SubjectPublicKeyInfo) == public:
            return certificate, private
    return None, f"{key} is the key of no certificate in {roots}"


def issue_server(roots, key, host, directory):
    """Writes server.pem and server.key for host (a name or an address), issued by the
    certificate of roots that key belongs to; gives their paths, or raises ValueError."""
    root, private = issuing_root(roots, key)
    if root is None:
        raise ValueError(private)
    try:
        ipaddress.ip_address(host)
        names = ["IP:" + host]
    except ValueError:
        names = ["DNS:" + host]
    leaf_key = tls_pki._key()
    start, end = _validity()
    leaf = tls_pki._certificate(tls_pki._name(host), leaf_key, root.subject, private, start, end,
                                False, names)
    os.makedirs(directory, exist_ok=True)
    tls_pki._write(directory, "server.key", tls_pki._key_pem(leaf_key))
    tls_pki._write(directory, "server.pem", tls_pki._pem(leaf))
    return os.path.join(directory, "server.pem"), os.path.join(directory, "server.key")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make-ca":
        make_ca(sys.argv[2])
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "matches":
        root, reason = issuing_root(sys.argv[2], sys.argv[3])
        if root is None:
            print(reason, file=sys.stderr)
            return 1
        return 0
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
