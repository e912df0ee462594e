#!/usr/bin/env python3
"""A test PKI, made at test time so that nothing kept in the tree expires: a test CA, a
second CA that nobody trusts, an intermediate under the test CA, and the servers'
certificates with their keys.

Usage: tls_pki.py DIRECTORY

DIRECTORY gets ca.pem (the test CA, the root the tests pin) and other-ca.pem, and for each
certificate NAME.pem (the certificate, then the intermediate where it has one: what the
server sends) and NAME.key:
  good           localhost and 127.0.0.1, under the test CA
  wrong-name     elsewhere.invalid only
  expired        good's names, its validity ended yesterday
  not-yet-valid  good's names, valid from tomorrow
  self-signed    good's names, signed by its own key
  from-other-ca  good's names, under the CA nobody trusts (other-ca.pem)
  intermediate   good's names, under the intermediate (its file carries the chain)
  ip-only        the address 127.0.0.1 alone, no DNS name
The files appear under temporary names and are renamed into place, ready.pem last, so a
reader that sees ready.pem sees them all.

From Python: make(directory).
"""
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

ORGANISATION = "Watchlist Test"
GOOD_NAMES = ["DNS:localhost", "IP:127.0.0.1"]
LEAVES = ["good", "wrong-name", "expired", "not-yet-valid", "self-signed",
          "from-other-ca", "intermediate", "ip-only"]


def _name(common_name):
    # Most general first, as a name is kept: printed most specific first, "CN=...,O=...".
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, ORGANISATION),
                      x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _key():
    # RSA, which every TLS stack and every chain engine of the tests' systems verifies.
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def _alt_names(names):
    entries = []
    for entry in names:
        kind, value = entry.split(":", 1)
        entries.append(x509.DNSName(value) if kind == "DNS"
                       else x509.IPAddress(ipaddress.ip_address(value)))
    return x509.SubjectAlternativeName(entries)


def _certificate(subject, key, issuer, issuer_key, start, end, authority, names=None):
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(start).not_valid_after(end)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                              critical=False)
               .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                   issuer_key.public_key()), critical=False))
    if authority:
        builder = (builder.add_extension(x509.BasicConstraints(ca=True, path_length=None),
                                         critical=True)
                   .add_extension(x509.KeyUsage(False, False, False, False, False, True, True,
                                                False, False), critical=True))
    else:
        builder = (builder.add_extension(x509.BasicConstraints(ca=False, path_length=None),
                                         critical=True)
                   .add_extension(x509.KeyUsage(True, False, True, False, False, False, False,
                                                False, False), critical=True)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                                  critical=False)
                   .add_extension(_alt_names(names), critical=False))
    return builder.sign(issuer_key, hashes.SHA256())


def _pem(*certificates):
    return b"".join(c.public_bytes(serialization.Encoding.PEM) for c in certificates)


def _key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def _write(directory, name, data):
    temporary = os.path.join(directory, name + ".part")
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, os.path.join(directory, name))


def make(directory):
    os.makedirs(directory, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    # Valid from a day ago, so that a clock a little behind still finds them valid.
    start, end = now - day, now + 30 * day

    ca_key, other_key, middle_key, leaf_key = _key(), _key(), _key(), _key()
    ca_name, other_name = _name("Watchlist Test CA"), _name("Watchlist Other CA")
    middle_name = _name("Watchlist Test Intermediate")
    ca = _certificate(ca_name, ca_key, ca_name, ca_key, start, end, True)
    other = _certificate(other_name, other_key, other_name, other_key, start, end, True)
    middle = _certificate(middle_name, middle_key, ca_name, ca_key, start, end, True)

    def leaf(issuer, issuer_key, names, valid_from=start, valid_to=end,
             subject="localhost"):
        return _certificate(_name(subject), leaf_key, issuer, issuer_key, valid_from, valid_to,
                            False, names)

    chains = {
        "good": [leaf(ca_name, ca_key, GOOD_NAMES)],
        "wrong-name": [leaf(ca_name, ca_key, ["DNS:elsewhere.invalid"],
                            subject="elsewhere.invalid")],
        "expired": [leaf(ca_name, ca_key, GOOD_NAMES, now - 10 * day, now - day)],
        "not-yet-valid": [leaf(ca_name, ca_key, GOOD_NAMES, now + day, now + 10 * day)],
        "self-signed": [leaf(_name("localhost"), leaf_key, GOOD_NAMES)],
        "from-other-ca": [leaf(other_name, other_key, GOOD_NAMES)],
        "intermediate": [leaf(middle_name, middle_key, GOOD_NAMES), middle],
        "ip-only": [leaf(ca_name, ca_key, ["IP:127.0.0.1"], subject="127.0.0.1")],
    }
    _write(directory, "other-ca.pem", _pem(other))
    for name in LEAVES:
        _write(directory, name + ".pem", _pem(*chains[name]))
        _write(directory, name + ".key", _key_pem(leaf_key))
    _write(directory, "ca.pem", _pem(ca))
    _write(directory, "ready.pem", _pem(ca))


def main():
    if len(sys.argv) != 2:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    make(sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
