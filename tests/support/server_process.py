"""A web server of Debian's run for a test: in the foreground, from a configuration of the
test's own in a temporary directory, on free loopback ports, serving a root that the test
fills. The server counts as started once the process itself listens on every port it was
given: a server that could not bind one, or lost it to another program, fails start() with
its log, rather than leave the client talking to somebody else.

From Python: start(name, program, arguments, write_configuration, files) gives a
ServerProcess with .port (and .ports when more were asked for), .directory, .root, .log()
and .stop(). arguments(directory) gives the program's arguments, environment(directory)
its environment (by default the test's), and write_configuration(directory, address,
ports) writes the configuration there.
"""
import os
import shutil
import socket
import subprocess
import tempfile
import time

from free_port import listen_on_one_port

START_ATTEMPTS = 5
START_PATIENCE_SECONDS = 15


class ServerProcess:
    def __init__(self, name, directory, ports, process):
        self.name = name
        self.directory = directory
        self.ports = ports
        self.port = ports[0]
        self.root = os.path.join(directory, "www")
        self._process = process

    def log(self):
        return read_logs(self.directory)

    def stop(self):
        self._process.terminate()
        try:
            self._process.wait(10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)


def read_logs(directory):
    """The server's own output and its error log, for a failure's message."""
    text = ""
    for name in ("output.log", "error.log"):
        path = os.path.join(directory, name)
        if os.path.exists(path):
            with open(path, errors="replace") as handle:
                text += "%s:\n%s\n" % (name, handle.read())
    return text


def write_files(root, files):
    for path, data in files.items():
        target = os.path.join(root, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as handle:
            handle.write(data)


def open_to_all(directory):
    """Servers that drop root to nobody read the tree: directories 755, files 644."""
    for place, directories, names in os.walk(directory):
        os.chmod(place, 0o755)
        for name in names:
            os.chmod(os.path.join(place, name), 0o644)


def _free_ports(address, count):
    """Ports free a moment ago, all different: each listener is held until all are had."""
    held = []
    try:
        for _ in range(count):
            port, listeners = listen_on_one_port([address])
            held.extend(listeners)
        return [listener.getsockname()[1] for listener in held]
    finally:
        for listener in held:
            listener.close()


def _listening_inodes(address, ports):
    """The inodes of the sockets that listen on address at each of ports, from /proc."""
    wanted = {"%s:%04X" % (socket.inet_aton(address)[::-1].hex().upper(), port): port
              for port in ports}
    inodes = {port: [] for port in ports}
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1] in wanted and fields[3] == "0A":
                inodes[wanted[fields[1]]].append(fields[9])
    return inodes


def _listens(process, address, ports):
    """True when the process itself holds the one listening socket on each of the ports
    (two, as SO_REUSEPORT allows, would share the connections)."""
    inodes = _listening_inodes(address, ports)
    if any(len(found) != 1 for found in inodes.values()):
        return False
    held = set()
    try:
        directory = "/proc/%d/fd" % process.pid
        for descriptor in os.listdir(directory):
            held.add(os.readlink(os.path.join(directory, descriptor)))
    except OSError:
        return False
    return all("socket:[%s]" % found[0] in held for found in inodes.values())


def _run(command, directory, address, ports, environment):
    """The process once it listens on the ports, or None when it exited or never did."""
    with open(os.path.join(directory, "output.log"), "ab") as output:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, env=environment)
    deadline = time.monotonic() + START_PATIENCE_SECONDS
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return None
        if _listens(process, address, ports):
            return process
        time.sleep(0.02)
    process.kill()
    process.wait()
    return None


def start(name, program, arguments, write_configuration, files, address="127.0.0.1",
          ports=None, port_count=1, environment=None, readable_by_all=False):
    """Starts the server; ports fixes the ports (one attempt), otherwise free ones are
    picked, and another set is tried when the server could not have them."""
    if not os.access(program, os.X_OK):
        raise RuntimeError(program + " is not installed")
    directory = tempfile.mkdtemp(prefix="watchlist-%s-" % name)
    os.makedirs(os.path.join(directory, "www"))
    write_files(os.path.join(directory, "www"), files)
    if readable_by_all:
        open_to_all(directory)
    for _ in range(START_ATTEMPTS if ports is None else 1):
        attempt = ports or _free_ports(address, port_count)
        write_configuration(directory, address, attempt)
        process = _run([program] + arguments(directory), directory, address, attempt,
                       environment(directory) if environment else None)
        if process is not None:
            return ServerProcess(name, directory, attempt, process)
    log = read_logs(directory)
    shutil.rmtree(directory, ignore_errors=True)
    raise RuntimeError("%s did not start on %s port %s: %s" % (name, address, attempt, log))
