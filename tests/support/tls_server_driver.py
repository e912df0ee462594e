"""The scripted TLS server (tls_server.py) from a Python test driver: started on a free
loopback port with a certificate of a test PKI (tls_pki.py), it lives while the control
connection is held."""
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class TlsServerProcess:
    """tls_server.py in directory (its ready file and log go there), serving a list of names
    lines (the server's default when None) under certificate of pki, in mode, offering
    versions; location, when given, is where a redirect mode points."""

    def __init__(self, pki, certificate, directory, mode="body", versions="both", names=None,
                 location=None):
        ready = os.path.join(directory, "ready")
        command = [sys.executable, os.path.join(HERE, "tls_server.py"), "--pki", pki,
                   "--certificate", certificate, "--mode", mode, "--versions", versions,
                   "--ready", ready, "--log", os.path.join(directory, "server.log")]
        if names is not None:
            command += ["--names", str(names)]
        if location:
            command += ["--location", location]
        self.process = subprocess.Popen(command)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(ready):
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("tls_server.py did not start")
                time.sleep(0.02)
            with open(ready, encoding="ascii") as handle:
                fields = dict(field.split("=") for field in handle.read().split())
            self.port = int(fields["port"])
            self.control = socket.create_connection(("127.0.0.1", int(fields["control"])))
        except BaseException:
            # A server that never became usable goes here: nobody else holds it to stop.
            self.process.kill()
            self.process.wait()
            raise

    def stop(self):
        self.control.close()
        self.process.wait(timeout=60)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
