#!/usr/bin/env python3
"""A real nginx for tests that run programs: started in the foreground on a free loopback
port, with a configuration of its own in a temporary directory, serving a root that the
test fills.

From Python: start(server_directives, files) gives an Nginx with .port, .root and .stop();
server_directives go into its one server block (an include of a file is fine), files maps
paths under the root to their bytes. A test whose client is built for one location passes
its address and port; when another program holds that port, start() fails at once rather
than let the client talk to that program.
"""
import http.client
import os
import shutil
import socket
import subprocess
import tempfile
import time

NGINX = "/usr/sbin/nginx"
START_ATTEMPTS = 5
START_PATIENCE_SECONDS = 10


def _free_port():
    """A port that was free a moment ago; a lost race makes start() try another."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _configuration(directory, address, port, server_directives, marker):
    temp = os.path.join(directory, "temp")
    return f"""daemon off;
master_process off;
worker_processes 1;
pid {directory}/nginx.pid;
error_log {directory}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  default_type text/plain;
  client_body_temp_path {temp};
  proxy_temp_path {temp};
  fastcgi_temp_path {temp};
  uwsgi_temp_path {temp};
  scgi_temp_path {temp};
  server {{
    listen {address}:{port};
    root {directory}/www;
    {server_directives}
  }}
  # Answers only to its own name: tells this nginx from a program that won the port.
  server {{
    listen {address}:{port};
    server_name {marker};
    location / {{ return 200 "{marker}"; }}
  }}
}}
"""


class Nginx:
    def __init__(self, directory, port, process):
        self.directory = directory
        self.port = port
        self.root = os.path.join(directory, "www")
        self._process = process

    def stop(self):
        self._process.terminate()
        try:
            self._process.wait(10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)


def _serves_marker(address, port, marker):
    """True when the server on port is this nginx: it answers the marker's name. Another
    program that won the port in a race would answer something else, or nothing."""
    try:
        connection = http.client.HTTPConnection(address, port, timeout=2)
        try:
            connection.request("GET", "/", headers={"Host": marker})
            response = connection.getresponse()
            return response.status == 200 and response.read() == marker.encode()
        finally:
            connection.close()
    except (OSError, http.client.HTTPException):
        return False


def _run(directory, address, port, marker):
    """The nginx process once it serves on port, or None when it exited first."""
    process = subprocess.Popen([NGINX, "-p", directory, "-c", os.path.join(directory, "nginx.conf")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + START_PATIENCE_SECONDS
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return None
        if _serves_marker(address, port, marker):
            return process
        time.sleep(0.02)
    process.kill()
    process.wait()
    return None


def start(server_directives, files, address="127.0.0.1", port=None):
    if not os.access(NGINX, os.X_OK):
        raise RuntimeError(NGINX + " is not installed")
    directory = tempfile.mkdtemp(prefix="watchlist-nginx-")
    os.makedirs(os.path.join(directory, "temp"))
    os.makedirs(os.path.join(directory, "www"))
    for path, data in files.items():
        target = os.path.join(directory, "www", path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as handle:
            handle.write(data)
    marker = "watchlist-nginx-%d-%s" % (os.getpid(), os.path.basename(directory)[-8:].lower())
    # A fixed port gets one attempt: nothing else would do.
    for _ in range(START_ATTEMPTS if port is None else 1):
        attempt = _free_port() if port is None else port
        with open(os.path.join(directory, "nginx.conf"), "w") as handle:
            handle.write(_configuration(directory, address, attempt, server_directives, marker))
        process = _run(directory, address, attempt, marker)
        if process is not None:
            return Nginx(directory, attempt, process)
    log = ""
    if os.path.exists(os.path.join(directory, "error.log")):
        with open(os.path.join(directory, "error.log"), errors="replace") as handle:
            log = handle.read()
    shutil.rmtree(directory, ignore_errors=True)
    raise RuntimeError("nginx did not start: " + log)
