"""A real Caddy 2 for tests: Debian's caddy in the foreground, its HTTP and HTTPS ports two
free loopback ports, from a Caddyfile of its own in a temporary directory. It keeps to
itself: no admin endpoint, certificates from its own local authority (nothing asked of
the network, nothing put in the system's trust store), its data and configuration under
the directory.

From Python: start(sites, files) gives a ServerProcess (server_process.py) whose .port is
the HTTP port and .ports[1] the HTTPS one; sites are the Caddyfile's site blocks, in which
ROOT stands for the served root. A site written http://NAME is served on the HTTP port.
"""
import os

import server_process

CADDY = "/usr/bin/caddy"


def _caddyfile(directory, address, ports, sites):
    return f"""{{
    admin off
    default_bind {address}
    http_port {ports[0]}
    https_port {ports[1]}
    local_certs
    skip_install_trust
    storage file_system {directory}/data
}}
{sites.replace("ROOT", os.path.join(directory, "www"))}
"""


def start(sites, files, address="127.0.0.1"):
    def environment(directory):
        # Caddy keeps its configuration and data under these, not under /root.
        return dict(os.environ, HOME=directory, XDG_CONFIG_HOME=os.path.join(directory, "config"),
                    XDG_DATA_HOME=os.path.join(directory, "data"))

    def write(directory, address, ports):
        with open(os.path.join(directory, "Caddyfile"), "w") as handle:
            handle.write(_caddyfile(directory, address, ports, sites))

    def arguments(directory):
        return ["run", "--adapter", "caddyfile", "--config", os.path.join(directory, "Caddyfile")]

    return server_process.start("caddy", CADDY, arguments, write, files, address=address,
                                port_count=2, environment=environment)
