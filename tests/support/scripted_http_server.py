#!/usr/bin/env python3
"""The scripted HTTP server as a command, for tests that run programs (watchlist-fetch.exe
under Wine, the stand-in host): each accepted connection plays its script byte for byte and
the requests received are written out as JSON.

Usage:
  scripted_http_server.py [--address 127.0.0.1] [--port 0] [--requests FILE] SCRIPT_FILE

SCRIPT_FILE holds a JSON list with one script per connection, in the order they are
accepted; a script is a list of steps:
  ["receive"]          read the request up to its empty line and keep it
  ["send", "text"]     send the text, each character one byte (0 to 255)
  ["pause", ms]        wait
  ["close"]            orderly close: FIN, then wait for the client to close
  ["reset"]            abortive close: RST
  ["hold"]             send nothing until the client closes
A connection beyond the scripts is closed at once. A server that cannot listen says why
and exits with status 1. The server prints "port=<n>" on a line of its own once it listens, and ends after the last script, or on SIGTERM. --requests
names a file that gets the requests received (a JSON list of texts) as each one arrives.

From Python: start(address, port, scripts) gives a server with .port, .requests and .stop();
scripts may be a function of the port the server got.
"""
import argparse
import json
import os
import select
import signal
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from free_port import listen_on_one_port  # noqa: E402

PATIENCE_SECONDS = 120


def _wait_readable(sock, stop, seconds):
    """True when sock is readable; False when the time ran out or the server stops."""
    ready, _, _ = select.select([sock, stop], [], [], seconds)
    return sock in ready and stop not in ready


class Server:
    def __init__(self, listener, scripts, on_request=None):
        self.listener = listener
        self.port = self.listener.getsockname()[1]
        self.scripts = scripts
        self.requests = []
        self.on_request = on_request
        self._wake_read, self._wake_write = socket.socketpair()
        self.finished = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def stop(self):
        self._wake_write.send(b"x")
        self._thread.join()
        self.listener.close()
        self._wake_read.close()
        self._wake_write.close()

    def _serve(self):
        for script in self.scripts:
            if not _wait_readable(self.listener, self._wake_read, PATIENCE_SECONDS):
                break
            connection, _ = self.listener.accept()
            self._play(connection, script)
        self.finished.set()
        # Connections beyond the scripts are closed at once, until the server stops.
        while _wait_readable(self.listener, self._wake_read, PATIENCE_SECONDS):
            connection, _ = self.listener.accept()
            connection.close()

    def _receive(self, connection):
        request = b""
        while b"\r\n\r\n" not in request and _wait_readable(
                connection, self._wake_read, PATIENCE_SECONDS):
            piece = connection.recv(4096)
            if not piece:
                break
            request += piece
        self.requests.append(request.decode("latin-1"))
        if self.on_request:
            self.on_request(self.requests)

    def _drain(self, connection):
        try:
            while _wait_readable(connection, self._wake_read, PATIENCE_SECONDS):
                if not connection.recv(4096):
                    return
        except OSError:
            return

    def _play(self, connection, script):
        for step in script:
            kind = step[0]
            if kind == "receive":
                self._receive(connection)
            elif kind == "send":
                try:
                    connection.sendall(step[1].encode("latin-1"))
                except OSError:
                    pass  # the client has gone; the rest of the script still plays
            elif kind == "pause":
                select.select([self._wake_read], [], [], step[1] / 1000.0)
            elif kind == "close":
                break
            elif kind == "reset":
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                      struct.pack("ii", 1, 0))
                connection.close()
                return
            elif kind == "hold":
                self._drain(connection)
            else:
                raise ValueError("unknown step %r" % (kind,))
        try:
            connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        self._drain(connection)
        connection.close()


def start(address, port, scripts, on_request=None):
    """A server on address and port (0: a free one). scripts is the list, or a function
    of the port the server got that gives it, for responses that name the server itself.
    A bind that fails ends the program with the reason."""
    got, listeners = listen_on_one_port([address], port)
    if callable(scripts):
        scripts = scripts(got)
    return Server(listeners[0], scripts, on_request)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--requests")
    parser.add_argument("script_file")
    arguments = parser.parse_args()
    with open(arguments.script_file, encoding="utf-8") as file:
        scripts = json.load(file)

    def write_requests(requests):
        if arguments.requests:
            with open(arguments.requests, "w", encoding="utf-8") as out:
                json.dump(requests, out)

    server = start(arguments.address, arguments.port, scripts, write_requests)
    signal.signal(signal.SIGTERM, lambda *_: server._wake_write.send(b"x"))
    print("port=%d" % server.port, flush=True)
    server.finished.wait()
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
