#!/usr/bin/env python3
"""A real nginx for tests that run programs: started in the foreground on a free loopback
port, with a configuration of its own in a temporary directory, serving a root that the
test fills (server_process.py runs it).

From Python: start(server_directives, files) gives a ServerProcess with .port, .root and
.stop(); server_directives go into its one server block (an include of a file is fine),
files maps paths under the root to their bytes. A test whose client is built for one
location passes its address and port; when another program holds that port, start() fails
at once rather than let the client talk to that program. worker_user ("nobody nogroup")
runs the worker as that user under a master that stays root, as a system's nginx does, and
makes the root readable by all: only then can a file be unreadable to nginx when the test
runs as root. tls, a (certificate file, key file) pair, puts the listener on TLS alone;
listen_options (" ssl") go after the listener's address instead, for a server over TLS whose
certificate the directives name.
"""
import os

import server_process

NGINX = "/usr/sbin/nginx"


def _configuration(directory, address, port, server_directives, worker_user, tls,
                   listen_options=""):
    temp = os.path.join(directory, "temp")
    processes = f"master_process on;\nuser {worker_user};" if worker_user else "master_process off;"
    listen_tls = ""
    if tls:
        listen_tls = f" ssl;\n    ssl_certificate {tls[0]};\n    ssl_certificate_key {tls[1]}"
    return f"""daemon off;
{processes}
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
    listen {address}:{port}{listen_tls}{listen_options};
    root {directory}/www;
    {server_directives}
  }}
}}
"""


def start(server_directives, files, address="127.0.0.1", port=None, worker_user=None, tls=None,
          listen_options=""):
    def write(directory, address, ports):
        os.makedirs(os.path.join(directory, "temp"), exist_ok=True)
        with open(os.path.join(directory, "nginx.conf"), "w") as handle:
            handle.write(_configuration(directory, address, ports[0], server_directives,
                                        worker_user, tls, listen_options))

    def arguments(directory):
        return ["-p", directory, "-c", os.path.join(directory, "nginx.conf")]

    return server_process.start("nginx", NGINX, arguments, write, files, address=address,
                                ports=None if port is None else [port],
                                readable_by_all=worker_user is not None)
