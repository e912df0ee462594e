"""The refresh across an emulated real path, where the network, not memory, sets the pace.

bench/emulated_path.sh joins a server's and a client's network namespace through vde_switch
and wirefilter. For each path in turn this sets wirefilter's delay and loss through its
management socket; nginx serves the 1M and 3M-name lists in the server's namespace, and in
the client's it measures curl's bare download, the native module's refresh in
watchlist-host and the DLL's in watchlist-host.exe under Wine, less the start-up of the
same host with an empty list on the client's own loopback, in alternating rounds. Before
the rounds it checks each path with one download by each: the round trip ping shows, the
frames lost each way (the taps' counters), and how the receive window and the sender's
congestion window grow (ss).

bench.py runs this; scripts/bench.sh builds the modules for the server's address.
"""
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import time

import common

# Each path: what the report calls it, wirefilter's delay each way (ms), its loss each way
# (%) and its bandwidth (bytes a second). The bandwidth is set because the switch hands
# the acknowledgements to wirefilter as datagrams on a Unix socket whose buffer is the
# system's default: unbounded, a download ran at up to 100 MB/s in bursts, and 16 to 50%
# of its acknowledgements were dropped there on a path meant to lose none. At 50 MB/s
# (400 Mbit/s) none were, and the data direction loses none at any rate.
BANDWIDTH = 50_000_000
PATHS = [("100 ms round trip, 400 Mbit/s, no loss", 50, 0.0),
         ("50 ms round trip, 400 Mbit/s, 1% loss each way", 25, 1.0)]
# The lists served across the path, on the ports the loopback nginx uses for them
# (scripts/bench.sh builds the modules for these ports at the server's address).
PATH_LISTS = ["1M", "3M"]
TARGET = 1.1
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


def check_path(namespaces, commands, port, delay_ms, loss_percent):
    """What the path really does: ping's round trip and loss, and one download of the 3M
    list by each client, with the frames lost each way and the windows as they grow. The
    path is as set when ping's round trip is within 10% of twice the delay, and curl's
    download lost under 0.1% of its frames each way on a path without loss, and of its data
    frames within half of the loss set on a lossy one. There the switch drops some of the
    many acknowledgements that a loss brings (each out-of-order frame is acknowledged) on
    top of the loss set: they are reported, not held to it."""
    pinged = ping(namespaces)
    downloads = {}
    for key in CHECKED:
        command, env, expect = commands[key]
        downloads[key] = watch_download(namespaces, command, env, port, delay_ms, expect)
    expected_rtt = 2 * delay_ms
    rtt_as_set = abs(pinged["rtt_avg_ms"] - expected_rtt) <= 0.1 * expected_rtt
    loss = loss_percent / 100

    def loss_as_set(measured):
        return measured < 0.001 if loss == 0 else abs(measured - loss) <= loss / 2

    curl = downloads["curl"]
    as_set = rtt_as_set and loss_as_set(curl["data_lost"]) and (loss > 0 or loss_as_set(curl["acks_lost"]))
    return {"ping": pinged, "downloads": downloads, "as_set": as_set}


def start_wineserver(namespaces, wine_env):
    """The Wine server for the benchmark's prefix, in the client's namespace: Wine's server
    makes the sockets of every Windows program it serves, so the DLL's connection is made
    in the namespace the server runs in."""
    subprocess.run(["wineserver", "-k"], env=wine_env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=wine_env, stderr=subprocess.DEVNULL)
    server = subprocess.Popen(namespaces.client_command(["wineserver", "-f", "-p"]), env=wine_env)
    time.sleep(0.5)
    if server.poll() is not None or not namespaces.in_client_namespace(server.pid):
        server.kill()
        sys.exit("bench: the Wine server for the path did not start in the client's namespace")
    return server


def ratios(tries, peer, less=None):
    """Per round, the median of its tries' ratios to peer (less the base first, when given)."""
    rounds = []
    for index, seconds in enumerate(tries):
        bases = less[index] if less is not None else [0.0] * len(seconds)
        rounds.append(statistics.median((value - base) / bare for value, base, bare
                                        in zip(seconds, bases, peer[index])))
    return rounds


def summarise(tried):
    native = ratios(tried["native"], tried["curl"])
    dll = ratios(tried["dll"], tried["curl"], less=tried["dll_empty"])
    less_start = [statistics.median(listed - base for listed, base in zip(row, base_row))
                  for row, base_row in zip(tried["dll"], tried["dll_empty"])]
    median_of_rounds = {key: statistics.median(statistics.median(row) for row in value)
                        for key, value in tried.items()}
    return {"tries": tried, "curl_s": median_of_rounds["curl"], "native_s": median_of_rounds["native"],
            "dll_s": median_of_rounds["dll"], "dll_empty_s": median_of_rounds["dll_empty"],
            "dll_less_start_s": statistics.median(less_start),
            "native_ratio": statistics.median(native), "native_ratio_worst": max(native),
            "native_rounds": native,
            "dll_ratio": statistics.median(dll), "dll_ratio_worst": max(dll), "dll_rounds": dll}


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
                 f"{args.windows}/bin/Corvay_Watchlist_Bench{common.EMPTY_PORT}.dll", common.LOOKUP_NAME]
    return {"curl": (namespaces.client_command(["curl", "-s", "-o", "/dev/null", url]), None, None),
            "native": (namespaces.client_command(native), None, common.UPDATED),
            "dll": (namespaces.client_command(dll), wine_env, common.UPDATED),
            "dll_empty": (namespaces.client_command(dll_empty), wine_env, common.UPDATED)}


def start_servers(args, namespaces, directory, wine_env):
    """nginx with the lists in the server's namespace and with the empty list on the
    client's loopback, and the Wine server in the client's; the processes started."""
    data = os.path.abspath(args.data)
    ports = dict((name, port) for name, _, port in common.LISTS)
    processes = [common.start_nginx(
        f"{directory}/nginx-server",
        [(f"{namespaces.address}:{ports[name]}", f"{data}/nginx/www/{name}") for name in PATH_LISTS],
        namespaces.server_command)]
    processes.append(common.start_nginx(
        f"{directory}/nginx-client", [(f"127.0.0.1:{common.EMPTY_PORT}", f"{data}/nginx/www/empty")],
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
    it down again."""
    names = describe()
    namespaces = Namespaces(names)
    directory = os.path.abspath(args.path_dir)
    ports = dict((name, port) for name, _, port in common.LISTS)
    subprocess.run(["bench/emulated_path.sh", "up", directory], check=True)
    processes = []
    wirefilter = None
    try:
        wirefilter = Wirefilter(f"{directory}/{names['wirefilter_socket']}")
        processes = start_servers(args, namespaces, directory, wine_env)
        commands = {name: path_commands(args, namespaces, wine_env, ports[name]) for name in PATH_LISTS}
        # Wine's first start in the namespace sets up what later starts reuse.
        common.run(commands[PATH_LISTS[0]]["dll_empty"][0], env=wine_env)
        checks = []
        for label, delay_ms, loss_percent in PATHS:
            common.log(f"checking the path: {label}")
            wirefilter.set_path(delay_ms, loss_percent)
            checks.append(check_path(namespaces, commands["3M"], ports["3M"], delay_ms, loss_percent))
        common.log(f"refresh across the paths: {args.path_rounds} rounds of {args.path_tries} tries")
        tried = run_rounds(args, wirefilter, commands, load)
        congestion = subprocess.run(namespaces.server_command(
            ["sysctl", "-n", "net.ipv4.tcp_congestion_control"]), capture_output=True, text=True)
        return {"congestion_control": congestion.stdout.strip(), "bandwidth": BANDWIDTH,
                "rounds": args.path_rounds, "tries": args.path_tries,
                "paths": [{"label": label, "delay_ms": delay_ms, "loss_percent": loss_percent,
                           "check": checks[index],
                           "lists": {name: summarise(tried[(index, name)]) for name in PATH_LISTS}}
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


def percent(value):
    return f"{value * 100:.2f}%"


CLIENT_NAMES = {"curl": "curl", "native": "native host", "dll": "DLL's host"}


def check_lines(results):
    """The path checks: what ping shows, then each client's download."""
    mib = 1 << 20
    lines = ["What each path does: ping (400 echoes), and one download of the 3M list by each "
             "client before the rounds, with the frames lost each way (the taps' counters) and its "
             "connection every 50 ms as `ss -ti` shows it (first sample -> largest).", "",
             "| path | ping round trip least / average / most | ping echoes lost | as set |",
             "|---|---|---|---|"]
    for path in results["paths"]:
        pinged = path["check"]["ping"]
        lines.append(f"| {path['label']} | {pinged['rtt_min_ms']:.1f} / {pinged['rtt_avg_ms']:.1f} / "
                     f"{pinged['rtt_max_ms']:.1f} ms | {percent(pinged['lost'])} of {pinged['sent']} | "
                     + ("yes" if path["check"]["as_set"] else "**no**") + " |")
    lines += ["", "| path | client | time | data frames lost | ACK frames lost | receive buffer (rb) "
              "| rcv_space | rcv_ssthresh | server's cwnd | retransmitted | server's largest smoothed RTT |",
              "|---|---|---|---|---|---|---|---|---|---|---|"]
    for path in results["paths"]:
        for key in CHECKED:
            download = path["check"]["downloads"][key]
            rb, space, threshold, cwnd = (download[field] for field in
                                          ("receive_buffer", "rcv_space", "rcv_ssthresh", "cwnd"))
            lines.append(
                f"| {path['label']} | {CLIENT_NAMES[key]} | {download['seconds']:.2f} s | "
                f"{percent(download['data_lost'])} of {download['data_frames']} | "
                f"{percent(download['acks_lost'])} of {download['ack_frames']} | "
                f"{rb[0] / mib:.2f} -> {rb[1] / mib:.2f} MB | {space[0] / 1024:.0f} KB -> {space[1] / mib:.2f} MB | "
                f"{threshold[0] / 1024:.0f} KB -> {threshold[1] / mib:.2f} MB | {cwnd[0]} -> {cwnd[1]} | "
                f"{download['retransmitted']} | {download['srtt_ms']:.0f} ms |")
    return lines


def report(results, sizes):
    """The report's lines for the paths, and whether every target was met."""
    mib = 1 << 20
    lines = ["## Across an emulated real path", "",
             "Two network namespaces joined through `vde_switch` and `wirefilter` (the client's tap "
             "on a switch, the server's plugged into wirefilter), at "
             f"{results['bandwidth'] * 8 / 1e6:.0f} Mbit/s; nginx serves the lists in the server's "
             "namespace, and curl, the native host and the DLL's host under Wine run in the client's, "
             f"in {results['rounds']} alternating rounds of {results['tries']} tries each. The server "
             f"sends with {results['congestion_control']}. A round's ratio is the median of its "
             "tries' ratios, each from one run of curl and the host (for the DLL, less the same host "
             "with an empty list from the client's own loopback, run right after); the figure is "
             "the median of the rounds, the worst round in brackets.", ""]
    lines += check_lines(results)
    lines += ["", "| path | names (bytes) | curl | native refresh | / curl | DLL refresh less start-up "
              "| / curl | target | |", "|---|---|---|---|---|---|---|---|---|"]
    met = all(path["check"]["as_set"] for path in results["paths"])
    for path in results["paths"]:
        for name, row in path["lists"].items():
            count, size = sizes[name]
            worst = max(row["native_ratio"], row["dll_ratio"])
            lines.append(
                f"| {path['label']} | {count:,} ({size / mib:.1f} MB) | {row['curl_s'] * 1000:.0f} ms | "
                f"{row['native_s'] * 1000:.0f} ms | {row['native_ratio']:.2f}x ({row['native_ratio_worst']:.2f}x) | "
                f"{row['dll_less_start_s'] * 1000:.0f} ms | {row['dll_ratio']:.2f}x ({row['dll_ratio_worst']:.2f}x) | "
                f"<= {TARGET}x | {common.verdict(worst, TARGET)} |")
            met = met and worst <= TARGET
    if not all(path["check"]["as_set"] for path in results["paths"]):
        lines += ["", "**A path did not do what it was set to** (ping's round trip off by more than "
                  "10%, or curl's download lost other than set): the run fails."]
    return lines + [""], met
