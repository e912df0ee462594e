#!/usr/bin/env python3
"""Certificates of chosen end dates, beside the test PKI (tls_pki.py, whose helpers make
them): a CA of its own and two leaves for localhost and 127.0.0.1 under it, one that lasts
a year and one that ends in ten days, for the checks of a certificate's end date.

Usage: tls_pki_dates.py DIRECTORY

DIRECTORY gets ca.pem, lasting.pem and .key, ending-soon.pem and .key; ready.pem last.
From Python: make(directory).
"""
import datetime
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tls_pki  # noqa: E402

LASTING_DAYS = 365
ENDING_SOON_DAYS = 10


def make(directory):
    os.makedirs(directory, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    ca_key, leaf_key = tls_pki._key(), tls_pki._key()
    ca_name = tls_pki._name("Watchlist Dates CA")
    ca = tls_pki._certificate(ca_name, ca_key, ca_name, ca_key, now - day,
                              now + LASTING_DAYS * day, True)
    for name, days in (("lasting", LASTING_DAYS), ("ending-soon", ENDING_SOON_DAYS)):
        leaf = tls_pki._certificate(tls_pki._name("localhost"), leaf_key, ca_name, ca_key,
                                    now - day, now + days * day, False, tls_pki.GOOD_NAMES)
        tls_pki._write(directory, name + ".pem", tls_pki._pem(leaf))
        tls_pki._write(directory, name + ".key", tls_pki._key_pem(leaf_key))
    tls_pki._write(directory, "ca.pem", tls_pki._pem(ca))
    tls_pki._write(directory, "ready.pem", tls_pki._pem(ca))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__.splitlines()[3], file=sys.stderr)
        sys.exit(2)
    make(sys.argv[1])
