#!/usr/bin/env python3
"""A scripted TLS server for what real servers will not do: on a free loopback port, it
plays one way of answering a request over TLS, with a certificate of the test PKI
(tls_pki.py), on every connection it accepts.

Usage:
  tls_server.py --pki DIRECTORY [--certificate good] [--versions both|1.1|1.2|1.3]
                [--mode MODE] [--names N] [--location URL] --ready FILE

MODE is one of:
  body          read the request, send a 200 response with the body, then close_notify;
                its header names the SNI that came ("X-Server-Name: localhost", or
                "X-Server-Name: none")
  cut           the same, then end the TCP connection with no close_notify
  cut-short     the same but 10 bytes short of the announced Content-Length
  redirect      a 301 to --location (e.g. an http:// one), then close_notify
  garbage       no TLS at all: read the ClientHello, answer plain HTTP bytes and close
  alert         read the ClientHello, answer a fatal handshake_failure alert and close
The body is N lines "Name<i>\\n", i from 0 (tls_server.body_of gives it).

Once it listens it writes "port=<tls> control=<control>" to the ready FILE (under a
temporary name first, then renamed). The test then connects to the control port and holds
that connection: when it closes (the test stops the server, or its process ended) the server
ends, so no server outlives its test on any system. A server whose control connection
does not come within 60 seconds ends too. Its output goes to --log FILE when given.
"""
import argparse
import os
import select
import socket
import ssl
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from free_port import listen_on_one_port  # noqa: E402

CONTROL_PATIENCE_SECONDS = 60
# A handshake_failure alert in a TLS 1.2 record: level fatal (2), description 40.
HANDSHAKE_FAILURE_ALERT = bytes([21, 3, 3, 0, 2, 2, 40])
PLAIN_ANSWER = b"HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n"


def body_of(names):
    return "".join("Name%d\n" % i for i in range(names)).encode("ascii")


class _Heard:
    """The SNI of the connection being served (one at a time)."""
    server_name = None


def _hear_server_name(_connection, server_name, _context):
    _Heard.server_name = server_name


def _context(arguments):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.sni_callback = _hear_server_name
    stem = os.path.join(arguments.pki, arguments.certificate)
    context.load_cert_chain(stem + ".pem", stem + ".key")
    versions = {"1.1": (ssl.TLSVersion.TLSv1_1, ssl.TLSVersion.TLSv1_1),
                "both": (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3),
                "1.2": (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_2),
                "1.3": (ssl.TLSVersion.TLSv1_3, ssl.TLSVersion.TLSv1_3)}
    context.minimum_version, context.maximum_version = versions[arguments.versions]
    if arguments.versions == "1.1":
        # OpenSSL 3 offers TLS 1.1 only at security level 0.
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    return context


def _read_request(connection):
    request = b""
    while b"\r\n\r\n" not in request:
        piece = connection.recv(4096)
        if not piece:
            break
        request += piece
    return request


def _response(arguments):
    if arguments.mode == "redirect":
        return ("HTTP/1.0 301 Moved Permanently\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n"
                % arguments.location).encode("latin-1")
    body = body_of(arguments.names)
    header = "HTTP/1.0 200 OK\r\nX-Server-Name: %s\r\nContent-Length: %d\r\n\r\n" % (
        _Heard.server_name or "none", len(body))
    response = header.encode("ascii") + body
    return response[:-10] if arguments.mode == "cut-short" else response


def _drain(connection):
    """Reads until the client closes, so that closing does not turn into a reset."""
    try:
        while connection.recv(4096):
            pass
    except OSError:
        pass


def _serve_plain(connection, arguments):
    """No TLS: the ClientHello's first bytes are read and something else is answered."""
    connection.recv(4096)
    connection.sendall(HANDSHAKE_FAILURE_ALERT if arguments.mode == "alert" else PLAIN_ANSWER)
    connection.shutdown(socket.SHUT_WR)
    _drain(connection)


def _serve_tls(connection, arguments, context):
    _Heard.server_name = None
    try:
        secure = context.wrap_socket(connection, server_side=True)
    except (ssl.SSLError, OSError) as error:
        print("handshake failed: %s" % error, flush=True)
        return
    try:
        _read_request(secure)
        secure.sendall(_response(arguments))
        if arguments.mode in ("cut", "cut-short"):
            # Python's TLS sends no close_notify unless asked: this is a bare TCP end.
            secure.shutdown(socket.SHUT_WR)
            _drain(secure)
        else:
            # Sends close_notify, then waits for the client's or for its close.
            plain = secure.unwrap()
            plain.shutdown(socket.SHUT_WR)
            _drain(plain)
    except (ssl.SSLError, OSError) as error:
        print("connection ended: %s" % error, flush=True)
    finally:
        secure.close()


def _serve(listener, arguments, context):
    while True:
        connection, _ = listener.accept()
        if arguments.mode in ("garbage", "alert"):
            _serve_plain(connection, arguments)
        else:
            _serve_tls(connection, arguments, context)
        connection.close()


def _write_ready(path, text):
    temporary = path + ".part"
    with open(temporary, "w", encoding="ascii") as out:
        out.write(text)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pki", required=True)
    parser.add_argument("--certificate", default="good")
    parser.add_argument("--versions", choices=["1.1", "both", "1.2", "1.3"], default="both")
    parser.add_argument("--mode", default="body",
                        choices=["body", "cut", "cut-short", "redirect", "garbage", "alert"])
    parser.add_argument("--names", type=int, default=3)
    parser.add_argument("--location", default="http://127.0.0.1/Watchlist/names.txt")
    parser.add_argument("--ready", required=True)
    parser.add_argument("--log")
    arguments = parser.parse_args()
    if arguments.log:
        log = os.open(arguments.log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        os.dup2(log, 1)
        os.dup2(log, 2)
    context = _context(arguments)
    port, listeners = listen_on_one_port(["127.0.0.1"])
    control_port, controls = listen_on_one_port(["127.0.0.1"])
    _write_ready(arguments.ready, "port=%d control=%d\n" % (port, control_port))
    ready, _, _ = select.select(controls, [], [], CONTROL_PATIENCE_SECONDS)
    if not ready:
        print("no control connection came", flush=True)
        return 1
    control, _ = controls[0].accept()
    threading.Thread(target=_serve, args=(listeners[0], arguments, context), daemon=True).start()
    # The test holds the control connection for the server's life.
    while control.recv(1024):
        pass
    # The serving thread may be in the middle of a connection: the process ends at once.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
