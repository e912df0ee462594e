#!/usr/bin/env python3
"""The benchmark's own CA and nginx's certificate under it, made at bench time: the CA is
the root the benchmark's https:// modules pin, and curl is given with --cacert; the
server's certificate names 127.0.0.1 and the emulated path's server address.

Usage: tls_certificates.py DIRECTORY ADDRESS

Writes DIRECTORY/ca.pem, server.pem and server.key, unless those there already name
ADDRESS and stay valid for two days more (a new CA would rebuild every pinned module).
"""
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

DAYS = 30
KEPT_WHILE_DAYS_LEFT = 2


def still_good(directory, addresses):
    try:
        with open(os.path.join(directory, "server.pem"), "rb") as handle:
            certificate = x509.load_pem_x509_certificate(handle.read())
        os.stat(os.path.join(directory, "ca.pem"))
        os.stat(os.path.join(directory, "server.key"))
    except (OSError, ValueError):
        return False
    names = certificate.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    # Naive UTC, which every version of cryptography gives.
    left = certificate.not_valid_after - datetime.datetime.utcnow()
    return (set(names.get_values_for_type(x509.IPAddress)) == set(addresses)
            and left > datetime.timedelta(days=KEPT_WHILE_DAYS_LEFT))


def certificate(subject, key, issuer, issuer_key, start, authority, addresses=()):
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(start).not_valid_after(start + datetime.timedelta(days=DAYS))
               .add_extension(x509.BasicConstraints(ca=authority, path_length=None), critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                              critical=False)
               .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                   issuer_key.public_key()), critical=False))
    if authority:
        builder = builder.add_extension(x509.KeyUsage(False, False, False, False, False, True, True,
                                                      False, False), critical=True)
    else:
        builder = (builder.add_extension(x509.KeyUsage(True, False, False, False, False, False,
                                                       False, False, False), critical=True)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                                  critical=False)
                   .add_extension(x509.SubjectAlternativeName(
                       [x509.IPAddress(address) for address in addresses]), critical=False))
    return builder.sign(issuer_key, hashes.SHA256())


def write(directory, name, data):
    temporary = os.path.join(directory, name + ".new")
    with open(temporary, "wb") as handle:
        handle.write(data)
    os.replace(temporary, os.path.join(directory, name))


def make(directory, address):
    addresses = [ipaddress.ip_address("127.0.0.1"), ipaddress.ip_address(address)]
    if still_good(directory, addresses):
        return
    os.makedirs(directory, exist_ok=True)
    # RSA, which every TLS stack and chain engine of the benchmark's systems verifies.
    ca_key, server_key = (rsa.generate_private_key(public_exponent=65537, key_size=2048)
                          for _ in range(2))
    start = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=1)
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Watchlist Bench CA")])
    server_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")])
    ca = certificate(ca_name, ca_key, ca_name, ca_key, start, True)
    server = certificate(server_name, server_key, ca_name, ca_key, start, False, addresses)
    pem = serialization.Encoding.PEM
    write(directory, "server.key", server_key.private_bytes(
        pem, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    write(directory, "server.pem", server.public_bytes(pem))
    write(directory, "ca.pem", ca.public_bytes(pem))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.splitlines()[4])
    make(sys.argv[1], sys.argv[2])
