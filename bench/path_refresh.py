"""The refresh across an emulated real path, where the network, not memory, sets the pace.

bench/emulated_path.sh joins a server's and a client's network namespace through vde_switch
and wirefilter. For each path in turn this sets wirefilter's delay and loss through its
management socket; nginx serves the 1M and 3M-name lists in the server's namespace, and in
the client's it measures curl's bare download, the native module's refresh in
watchlist-host and the DLL's in watchlist-host.exe under Wine, less the start-up of the
same host with an empty list on the client's own loopback, in alternating rounds; where the
builds have the https:// modules, the same over TLS in the same rounds (curl given the
benchmark's CA, the modules pinning it). Before
the rounds it checks each path with one download by each: the round trip ping shows, the
frames lost each way (the taps' counters), and how the receive window and the sender's
congestion window grow (ss). Gives what was measured: summary.py makes the figures of it,
targets.py judges whether each path was as set, path_report.py writes the report's section.

bench.py runs this; scripts/bench.sh builds the modules for the server's address.
"""
import json
import os
import re
import socket
import subprocess
import sys
import time

import common
from lists import EMPTY_PORT, PATH_LISTS, PORTS, TLS_LISTS, TLS_PORTS

# Each path: what the report calls it, wirefilter's delay each way (ms), its loss each way
# (%) and its bandwidth (bytes a second). The bandwidth is set because the switch hands
# the acknowledgements to wirefilter as datagrams on a Unix socket whose buffer is the
# system's default: unbounded, a download ran at up to 100 MB/s in bursts, and 16 to 50%
# of its acknowledgements were dropped there on a path meant to lose none. At 50 MB/s
# (400 Mbit/s) none were, and the data direction loses none at any rate.
BANDWIDTH = 50_000_000
PATHS = [("100 ms round trip, 400 Mbit/s, no loss", 50, 0.0),
         ("50 ms round trip, 400 Mbit/s, 1% loss each way", 25, 1.0)]
# Clients of a path check, in the order they run.
CHECKED = ["curl", "native", "dll"]


def describe():
    output = subprocess.run(["bench/emulated_path.sh", "describe"], capture_output=True, text=True,
                            check=True).stdout
    return dict(line.split("=", 1) for line in output.split())


class Wirefilter:
    """wirefilter's management socket: one command at a time, each answered with a code."""

    def __init__(self, path):
        self.connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.connection.settimeout(5)
        self.connection.connect(path)
        self.read_answer()

    def read_answer(self):
        answer = b""
        while not answer.endswith(b"$ "):
            chunk = self.connection.recv(4096)
            if not chunk:
                sys.exit("bench: wirefilter closed its management socket")
            answer += chunk
        return answer.decode()

    def command(self, text):
        self.connection.sendall(text.encode() + b"\n")
        answer = self.read_answer()
        if "1000 Success" not in answer:
            sys.exit(f"bench: wirefilter refused {text!r}: {answer!r}")
        return answer

    def set_path(self, delay_ms, loss_percent):
        self.command(f"delay {delay_ms}")
        self.command(f"loss {loss_percent:g}")
        self.command(f"bandwidth {BANDWIDTH}")

    def close(self):
        self.connection.close()


class Namespaces:
    """Commands in the path's namespaces, and what the kernel counts there."""

    def __init__(self, names):
        self.names = names
        self.server = names["server_namespace"]
        self.client = names["client_namespace"]
        self.address = names["server_address"]

    def client_command(self, command):
        return ["ip", "netns", "exec", self.client] + command

    def server_command(self, command):
        return ["ip", "netns", "exec", self.server] + command

    def tap_counts(self):
        """Frames each tap has taken from its kernel (sent or dropped at its queue) and given
        to it."""
        counts = {}
        for side in ("server", "client"):
            done = subprocess.run(["ip", "-n", self.names[f"{side}_namespace"], "-s", "-j", "link",
                                   "show", self.names[f"{side}_tap"]],
                                  capture_output=True, text=True, check=True)
            stats = json.loads(done.stdout)[0]["stats64"]
            counts[side] = {"out": stats["tx"]["packets"] + stats["tx"]["dropped"],
                            "in": stats["rx"]["packets"], "queue_dropped": stats["tx"]["dropped"]}
        return counts

    def in_client_namespace(self, pid):
        process, client = os.stat(f"/proc/{pid}/ns/net"), os.stat(f"/run/netns/{self.client}")
        return (process.st_dev, process.st_ino) == (client.st_dev, client.st_ino)


def ping(namespaces, count=400):
    """The round trip ping shows across the path (ms: least, average, most) and the share lost."""
    done = subprocess.run(namespaces.client_command(["ping", "-q", "-n", "-c", str(count), "-i", "0.005",
                                                     "-W", "2", namespaces.address]),
                          capture_output=True, text=True)
    sent, received = map(int, re.search(r"(\d+) packets transmitted, (\d+) received", done.stdout).groups())
    low, average, high = map(float, re.search(r"= ([\d.]+)/([\d.]+)/([\d.]+)/", done.stdout).groups())
    return {"sent": sent, "received": received, "lost": 1 - received / sent,
            "rtt_min_ms": low, "rtt_avg_ms": average, "rtt_max_ms": high}


def socket_sample(namespaces, port):
    """The download's connection as ss shows it, on the client's side and the server's."""
    client = subprocess.run(["ss", "-N", namespaces.client, "-tinmH", "state", "established",
                             "dport", f"= :{port}"], capture_output=True, text=True).stdout
    server = subprocess.run(["ss", "-N", namespaces.server, "-tinH", "state", "established",
                             "sport", f"= :{port}"], capture_output=True, text=True).stdout
    fields = {}
    for key, pattern, text in (("rcv_space", r"rcv_space:(\d+)", client),
                               ("rcv_ssthresh", r"rcv_ssthresh:(\d+)", client),
                               ("receive_buffer", r"skmem:\(r\d+,rb(\d+)", client),
                               ("received", r"bytes_received:(\d+)", client),
                               ("cwnd", r"cwnd:(\d+)", server),
                               ("srtt_us", r"\brtt:([\d.]+)/", server),
                               ("retransmitted", r"retrans:\d+/(\d+)", server)):
        found = re.search(pattern, text)
        if found:
            fields[key] = float(found.group(1)) * 1000 if key == "srtt_us" else int(found.group(1))
    return fields


def watch_download(namespaces, command, env, port, delay_ms, expect):
    """One download, with its connection sampled every 50 ms and the frames counted each way."""
    before = namespaces.tap_counts()
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    samples = []
    while process.poll() is None:
        sample = socket_sample(namespaces, port)
        if sample:
            samples.append(sample)
        time.sleep(0.05)
    output = process.stdout.read()
    seconds = time.perf_counter() - start
    if process.returncode != 0 or (expect is not None and expect not in output):
        sys.exit(f"bench: {' '.join(command)} failed ({process.returncode}): {output[-300:]!r}")
    # The last acknowledgements are still on their way when the client ends.
    time.sleep(4 * delay_ms / 1000 + 0.3)
    after = namespaces.tap_counts()
    data_out = after["server"]["out"] - before["server"]["out"]
    data_in = after["client"]["in"] - before["client"]["in"]
    acks_out = after["client"]["out"] - before["client"]["out"]
    acks_in = after["server"]["in"] - before["server"]["in"]

    def first_and_most(key):
        values = [sample[key] for sample in samples if key in sample]
        return (values[0], max(values)) if values else (0, 0)

    return {"seconds": seconds, "samples": len(samples),
            "data_frames": data_out, "data_lost": 1 - data_in / data_out if data_out else 0,
            "ack_frames": acks_out, "acks_lost": 1 - acks_in / acks_out if acks_out else 0,
            "queue_dropped": after["server"]["queue_dropped"] - before["server"]["queue_dropped"],
            "rcv_space": first_and_most("rcv_space"), "rcv_ssthresh": first_and_most("rcv_ssthresh"),
            "receive_buffer": first_and_most("receive_buffer"), "cwnd": first_and_most("cwnd"),
            "srtt_ms": first_and_most("srtt_us")[1] / 1000,
            "retransmitted": first_and_most("retransmitted")[1]}


def check_path(namespaces, commands, port, delay_ms):
    """What the path really does: ping's round trip and loss, and one download of the 3M
    list by each client, with the frames lost each way and the windows as they grow
    (targets.path_as_set tells whether that is the path as set)."""
    pinged = ping(namespaces)
    downloads = {}
    for key in CHECKED:
        command, env, expect = commands[key]
        downloads[key] = watch_download(namespaces, command, env, port, delay_ms, expect)
    return {"ping": pinged, "downloads": downloads}


def start_wineserver(namespaces, wine_env):
    """The Wine server for the benchmark's prefix, in the client's namespace: Wine's server
    makes the sockets of every Windows program it serves, so the DLL's connection is made
    in the namespace the server runs in."""
    server = common.keep_wineserver(wine_env, namespaces.client_command)
    time.sleep(0.5)
    if server.poll() is not None or not namespaces.in_client_namespace(server.pid):
        server.kill()
        sys.exit("bench: the Wine server for the path did not start in the client's namespace")
    return server


def path_commands(args, namespaces, wine_env, port):
    """What each round runs for the list on port: command, environment, what it must print."""
    url = f"http://{namespaces.address}:{port}/Watchlist/names.txt"
    host = f"{args.native}/bin/watchlist-host"
    host_exe = f"{args.windows}/bin/watchlist-host.exe"
    native = [host, "--module", f"{args.native}/bin/Corvay_Watchlist_Path{port}.so", common.LOOKUP_NAME]
    dll = ["wine", host_exe, "--module", f"{args.windows}/bin/Corvay_Watchlist_Path{port}.dll",
           common.LOOKUP_NAME]
    # The DLL's base: its host with the empty list, from the client's own loopback.
    dll_empty = ["wine", host_exe, "--module",
                 f"{args.windows}/bin/Corvay_Watchlist_Bench{EMPTY_PORT}.dll", common.LOOKUP_NAME]
    commands = {"curl": (namespaces.client_command(["curl", "-s", "-o", "/dev/null", url]), None, None),
                "native": (namespaces.client_command(native), None, common.UPDATED),
                "dll": (namespaces.client_command(dll), wine_env, common.UPDATED),
                "dll_empty": (namespaces.client_command(dll_empty), wine_env, common.UPDATED)}
    return commands


def tls_path_commands(args, namespaces, wine_env, name):
    """The same list over TLS: curl given the benchmark's CA, the https:// modules."""
    port = TLS_PORTS[name]
    url = f"https://{namespaces.address}:{port}/Watchlist/names.txt"
    curl = ["curl", "-s", "-o", "/dev/null", "--cacert", os.path.abspath(f"{args.tls_dir}/ca.pem"), url]
    native = [f"{args.native}/bin/watchlist-host", "--module",
              f"{args.native}/bin/Corvay_Watchlist_PathTls{port}.so", common.LOOKUP_NAME]
    dll = ["wine", f"{args.windows}/bin/watchlist-host.exe", "--module",
           f"{args.windows}/bin/Corvay_Watchlist_PathTls{port}.dll", common.LOOKUP_NAME]
    return {"curl_tls": (namespaces.client_command(curl), None, None),
            "native_tls": (namespaces.client_command(native), None, common.UPDATED),
            "dll_tls": (namespaces.client_command(dll), wine_env, common.UPDATED)}


def start_servers(args, namespaces, directory, wine_env):
    """nginx with the lists in the server's namespace and with the empty list on the
    client's loopback, and the Wine server in the client's; the processes started."""
    data = os.path.abspath(args.data)
    servers = [(f"{namespaces.address}:{PORTS[name]}", f"{data}/nginx/www/{name}") for name in PATH_LISTS]
    if args.tls:
        tls = (os.path.abspath(f"{args.tls_dir}/server.pem"), os.path.abspath(f"{args.tls_dir}/server.key"))
        servers += [(f"{namespaces.address}:{TLS_PORTS[name]}", f"{data}/nginx/www/{name}", tls)
                    for name in TLS_LISTS]
    processes = [common.start_nginx(f"{directory}/nginx-server", servers, namespaces.server_command)]
    processes.append(common.start_nginx(
        f"{directory}/nginx-client", [(f"127.0.0.1:{EMPTY_PORT}", f"{data}/nginx/www/empty")],
        namespaces.client_command))
    processes.append(start_wineserver(namespaces, wine_env))
    return processes


def run_rounds(args, wirefilter, commands, load):
    """Alternating rounds: in each, every path in turn, every list on it, args.path_tries
    tries of curl, the native host, the DLL's host and its empty host one after the other.
    Per path and list, per command, per round, the seconds of each try."""
    tried = {(index, name): {key: [] for key in commands[name]}
             for index in range(len(PATHS)) for name in PATH_LISTS}
    for _ in range(args.path_rounds):
        load.sample()
        for index, (_, delay_ms, loss_percent) in enumerate(PATHS):
            wirefilter.set_path(delay_ms, loss_percent)
            for name in PATH_LISTS:
                round_tries = {key: [] for key in commands[name]}
                for _ in range(args.path_tries):
                    for key, (command, env, expect) in commands[name].items():
                        round_tries[key].append(common.run(command, env=env, expect=expect)[0])
                for key, seconds in round_tries.items():
                    tried[(index, name)][key].append(seconds)
    return tried


def measure(args, wine_env, load):
    """Checks and rounds over every path; brings the path up and, whatever happens, takes
    it down again. Per path, its check and per list the seconds of each try of each round."""
    names = describe()
    namespaces = Namespaces(names)
    directory = os.path.abspath(args.path_dir)
    subprocess.run(["bench/emulated_path.sh", "up", directory], check=True)
    processes = []
    wirefilter = None
    try:
        wirefilter = Wirefilter(f"{directory}/{names['wirefilter_socket']}")
        processes = start_servers(args, namespaces, directory, wine_env)
        commands = {name: path_commands(args, namespaces, wine_env, PORTS[name]) for name in PATH_LISTS}
        if args.tls:
            for name in TLS_LISTS:
                commands[name].update(tls_path_commands(args, namespaces, wine_env, name))
        # Wine's first start in the namespace sets up what later starts reuse.
        common.run(commands[PATH_LISTS[0]]["dll_empty"][0], env=wine_env)
        checks = []
        for label, delay_ms, loss_percent in PATHS:
            common.log(f"checking the path: {label}")
            wirefilter.set_path(delay_ms, loss_percent)
            checks.append(check_path(namespaces, commands["3M"], PORTS["3M"], delay_ms))
        common.log(f"refresh across the paths: {args.path_rounds} rounds of {args.path_tries} tries")
        tried = run_rounds(args, wirefilter, commands, load)
        congestion = subprocess.run(namespaces.server_command(
            ["sysctl", "-n", "net.ipv4.tcp_congestion_control"]), capture_output=True, text=True)
        return {"congestion_control": congestion.stdout.strip(), "bandwidth": BANDWIDTH,
                "rounds": args.path_rounds, "tries": args.path_tries,
                "paths": [{"label": label, "delay_ms": delay_ms, "loss_percent": loss_percent,
                           "check": checks[index],
                           "lists": {name: tried[(index, name)] for name in PATH_LISTS}}
                          for index, (label, delay_ms, loss_percent) in enumerate(PATHS)]}
    finally:
        if wirefilter is not None:
            wirefilter.close()
        subprocess.run(["wineserver", "-k"], env=wine_env, stderr=subprocess.DEVNULL)
        for process in processes:
            process.terminate()
        for process in processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        subprocess.run(["bench/emulated_path.sh", "down", directory], check=False)
