"""What the benchmark's measuring parts share: the lookup a host run makes and what it must
print, running a command to its end, and nginx from a configuration of its own."""
import os
import subprocess
import sys
import time

LOOKUP_NAME = 'Watchlist_CheckName("notonthelist")'
UPDATED = b"has been updated"


def log(text):
    print("bench: " + text, file=sys.stderr, flush=True)


def run(command, env=None, expect=None):
    """Runs a command to its end: seconds taken, and its output."""
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    elapsed = time.perf_counter() - start
    if done.returncode != 0 or (expect is not None and expect not in done.stdout):
        sys.exit(f"bench: {' '.join(command)} failed ({done.returncode}): {done.stdout[-300:]!r}")
    return elapsed, done.stdout


def nginx_server(listen, root, tls=None):
    """A server block: plain, or over TLS with tls's (certificate, key) files."""
    if tls is None:
        return f"  server {{ listen {listen}; root {root}; }}"
    return (f"  server {{ listen {listen} ssl; root {root}; ssl_certificate {tls[0]}; "
            f"ssl_certificate_key {tls[1]}; ssl_protocols TLSv1.2 TLSv1.3; }}")


def nginx_configuration(directory, servers):
    """One server per (listen address:port, root) pair, or (listen, root, (certificate,
    key)) for one over TLS; no access log, sendfile on."""
    lines = [nginx_server(*server) for server in servers]
    temp = "".join(f"  {kind}_temp_path {directory}/temp/{kind};\n"
                   for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return (f"daemon off;\nmaster_process off;\nworker_processes 1;\npid {directory}/nginx.pid;\n"
            f"error_log {directory}/error.log;\nevents {{ worker_connections 64; }}\n"
            f"http {{\n  access_log off;\n  default_type text/plain;\n  sendfile on;\n{temp}"
            + "\n".join(lines) + "\n}\n")


def start_nginx(directory, servers, run_in=lambda command: command):
    """nginx from a configuration of its own in directory, started through run_in (a
    namespace's command prefix, or none), once it answers on its first server (which is
    plain HTTP)."""
    os.makedirs(f"{directory}/temp", exist_ok=True)
    with open(f"{directory}/nginx.conf", "w") as out:
        out.write(nginx_configuration(directory, servers))
    process = subprocess.Popen(run_in(["/usr/sbin/nginx", "-p", directory, "-e",
                                       f"{directory}/startup.log", "-c", f"{directory}/nginx.conf"]))
    url = f"http://{servers[0][0]}/Watchlist/names.txt"
    deadline = time.time() + 10
    while time.time() < deadline:
        if process.poll() is not None:
            sys.exit("bench: nginx did not start: " + open(f"{directory}/startup.log").read())
        done = subprocess.run(run_in(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url]),
                              capture_output=True, text=True)
        if done.stdout == "200":
            return process
        time.sleep(0.1)
    process.kill()
    sys.exit(f"bench: nginx did not answer at {url} (is the port free?)")


def keep_wineserver(env, run_in=lambda command: command):
    """The Wine server of env's prefix, started afresh through run_in (a namespace's command
    prefix, or none) and kept running until it is killed, so that no Wine program's start
    waits for one to come up or go down."""
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
    return subprocess.Popen(run_in(["wineserver", "-f", "-p"]), env=env)
