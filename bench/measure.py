"""The benchmark's measurements on loopback: the lists it serves, the runs of each command
beside its peer in alternating rounds, the lookup's and the pulse's timings, the memory over
many refreshes, the machine and its load. Gives what was measured; summary.py makes the
figures of it."""
import json
import os
import random
import subprocess
import sys

from common import LOOKUP_NAME, UPDATED, keep_wineserver, log, run, start_nginx
from lists import EMPTY_PORT, LISTS, MAIN_LIST, PORTS, TLS_LISTS, TLS_PORTS


def generate_list(path, count, seed):
    """Names of 6 to 20 lowercase letters, one per line, from a fixed seed."""
    if os.path.exists(path) and os.path.exists(path + ".done"):
        return
    log(f"writing {count} names to {path}")
    generator = random.Random(seed)
    lengths = [generator.randint(6, 20) for _ in range(count)]
    letters = generator.choices("abcdefghijklmnopqrstuvwxyz", k=sum(lengths))
    text = "".join(letters)
    lines = []
    at = 0
    for length in lengths:
        lines.append(text[at:at + length])
        at += length
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")
    open(path + ".done", "w").close()


def generate_lists(data):
    """Every list nginx serves, and the empty one."""
    for name, count, _ in LISTS:
        generate_list(f"{data}/nginx/www/{name}/Watchlist/names.txt", count, seed=count)
    os.makedirs(f"{data}/nginx/www/empty/Watchlist", exist_ok=True)
    open(f"{data}/nginx/www/empty/Watchlist/names.txt", "w").close()


def peak_memory(host_command, env=None):
    """Peak resident bytes of a host run: the process's VmHWM, read while the host waits
    after its lookup has answered (the refresh done, the list still held). A Wine process
    keeps its pid through Wine's start, so this is the Windows program's own peak."""
    process = subprocess.Popen(host_command + ["sleep 300"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=env)
    output = b""
    while b"false" not in output:
        line = process.stdout.readline()
        if not line:
            sys.exit(f"bench: {' '.join(host_command)} ended early: {output[-300:]!r}")
        output += line
    with open(f"/proc/{process.pid}/status") as status:
        peak = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM:"))
    process.stdout.read()
    if process.wait() != 0 or b"has been updated" not in output:
        sys.exit(f"bench: {' '.join(host_command)} failed: {output[-300:]!r}")
    return peak


class Load:
    """Samples how busy the machine is while the benchmark runs: (1-minute load, tasks
    running) each time."""

    def __init__(self):
        self.samples = []

    def sample(self):
        with open("/proc/loadavg") as source:
            fields = source.read().split()
        self.samples.append((float(fields[0]), int(fields[3].split("/")[0])))


def wine(env):
    """The Wine loader of a prefix's environment: the 64-bit one names its own."""
    return [env.get("WINELOADER", "wine")]


def windows_builds(args, wine_env):
    """(key, build directory, Wine environment) of each DLL measured: the 32-bit one, and
    the 64-bit one beside it when it was built."""
    builds = [("dll", args.windows, wine_env)]
    if args.windows64:
        builds.append(("dll64", args.windows64, args.wine64_env))
    return builds


def tls_available(args):
    """Whether the builds have the modules for the lists served over TLS (a commit from
    before the TLS client has none)."""
    return all(os.path.exists(f"{build}/bin/Corvay_Watchlist_BenchTls{port}.{suffix}")
               for build, suffix in ((args.native, "so"), (args.windows, "dll"))
               for port in TLS_PORTS.values())


def plain_flavour(_args):
    """The refresh over plain HTTP: every list, its port, its modules, curl bare."""
    return [(name, count, port, f"http://127.0.0.1:{port}/Watchlist/names.txt", f"Bench{port}", [])
            for name, count, port in LISTS]


def tls_flavour(args):
    """The refresh over TLS: the lists served over TLS, on their TLS ports, the https://
    modules that pin the benchmark's CA, and curl given that CA with --cacert."""
    counts = {name: count for name, count, _ in LISTS}
    return [(name, counts[name], TLS_PORTS[name],
             f"https://127.0.0.1:{TLS_PORTS[name]}/Watchlist/names.txt",
             f"BenchTls{TLS_PORTS[name]}", ["--cacert", f"{args.tls_dir}/ca.pem"])
            for name in TLS_LISTS]


def measure_refreshes(args, wine_env, load, flavour=plain_flavour):
    """Alternating rounds per list of the flavour (plain_flavour or tls_flavour): curl, the
    native host with the list and with the empty list, the DLL's host with the list and with
    the empty list (and the same for the 64-bit DLL under 64-bit Wine, when it was built);
    the empty list is the plain one in both flavours, the host's start-up. A round runs them in turn
    args.tries times, so that each try holds one run of each made one after the other: a
    process's start under Wine varies by ten milliseconds and more from one run to the next
    (the empty host alone from 52 to 84 ms in forty runs in a row), and a try's own ratio
    sets runs of one moment against each other. The peak memory is read once per round.
    Per list: its names, bytes and rounds, per command the seconds of each try of each
    round, and per command each round's peak."""
    native_host = f"{args.native}/bin/watchlist-host"
    measured = {}
    for name, count, port, url, module, curl_flags in flavour(args):
        rounds = args.rounds if name in (MAIN_LIST, "3M") else max(5, args.rounds // 2)
        log(f"refresh of {name} names from {url}: {rounds} rounds of {args.tries} tries")
        native = lambda listed: [native_host, "--module",
                                 f"{args.native}/bin/Corvay_Watchlist_{listed}.so", LOOKUP_NAME]
        dll = lambda build, env, listed: wine(env) + [
            f"{build}/bin/watchlist-host.exe", "--module",
            f"{build}/bin/Corvay_Watchlist_{listed}.dll", LOOKUP_NAME]
        commands = {"curl": (["curl", "-s", "-o", "/dev/null"] + curl_flags + [url], None, None),
                    "native": (native(module), None, UPDATED),
                    "native_empty": (native(f"Bench{EMPTY_PORT}"), None, UPDATED)}
        for key, build, env in windows_builds(args, wine_env):
            commands[key] = (dll(build, env, module), env, UPDATED)
            commands[key + "_empty"] = (dll(build, env, f"Bench{EMPTY_PORT}"), env, UPDATED)
        tried = {key: [] for key in commands}  # per round, the seconds of each try
        peaks = {key: [] for key in commands}
        for _ in range(rounds):
            load.sample()
            round_tries = {key: [] for key in commands}
            for _ in range(args.tries):
                for key, (command, env, expect) in commands.items():
                    round_tries[key].append(run(command, env=env, expect=expect)[0])
            for key, (command, env, _) in commands.items():
                tried[key].append(round_tries[key])
                peaks[key].append(0 if key == "curl" else peak_memory(command, env=env))
        size = os.path.getsize(f"{args.data}/nginx/www/{name}/Watchlist/names.txt")
        measured[name] = {"names": count, "bytes": size, "rounds": rounds, "tries": tried, "peaks": peaks}
    return measured


def measure_native_lookup(args, load):
    """Google Benchmark with its repetitions of the cases interleaved at random; medians."""
    log("native lookup (Google Benchmark)")
    load.sample()
    done = subprocess.run([f"{args.native}/bin/lookup_bench", "--benchmark_format=json",
                           f"--benchmark_repetitions={args.repetitions}",
                           "--benchmark_enable_random_interleaving=true",
                           "--benchmark_report_aggregates_only=true",
                           "--benchmark_min_time=0.1"],
                          capture_output=True, text=True, check=True)
    load.sample()
    medians = {}
    for entry in json.loads(done.stdout)["benchmarks"]:
        # A single repetition has no aggregates: its one run stands for the median.
        if entry.get("aggregate_name", "median") != "median":
            continue
        case, _, count = entry["run_name"].partition("/")
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[entry["time_unit"]]
        medians.setdefault(case, {})[int(count) if count else 0] = entry["real_time"] * scale
        if "hit_us" in entry:
            medians.setdefault(case + ".hit_us", {})[int(count)] = entry["hit_us"]
            medians.setdefault(case + ".miss_us", {})[int(count)] = entry["miss_us"]
    return medians


def parse_pairs(line):
    return {key: float(value) for key, value in (item.split("=") for item in line.split())}


def measure_dll_lookup(build, wine_env, load):
    """Three runs of a Windows build's lookup_timing under Wine: the figures each printed."""
    log(f"DLL lookup and pulse under Wine ({build})")
    figures = []
    for _ in range(3):
        load.sample()
        _, output = run(wine(wine_env) + [f"{build}/bin/lookup_timing.exe", "1000000", "15"],
                        env=wine_env, expect=b"miss_us")
        figures.append(parse_pairs(output.decode().strip().splitlines()[-1]))
    return figures


def measure_refresh_memory(args, wine_env, load):
    location = f"127.0.0.1:{PORTS[MAIN_LIST]}/Watchlist/names.txt"
    log(f"memory over {args.refreshes} refreshes, native")
    load.sample()
    _, output = run([f"{args.native}/bin/refresh_memory", location, str(args.refreshes)],
                       expect=b"resident_after_last")
    native = parse_pairs(output.decode().strip().splitlines()[-1])
    log(f"memory over {args.refreshes} refreshes, DLL's code under Wine")
    load.sample()
    _, output = run(wine(wine_env) + [f"{args.windows}/bin/refresh_memory.exe", location,
                                      str(args.refreshes)],
                       env=wine_env, expect=b"resident_after_last")
    dll = parse_pairs(output.decode().strip().splitlines()[-1])
    return {"native": native, "dll": dll}


def machine():
    model = "unknown"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    memory = 0
    for line in open("/proc/meminfo"):
        if line.startswith("MemTotal:"):
            memory = int(line.split()[1]) * 1024
    lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
    caches = [line.strip() for line in lscpu.splitlines()
              if line.startswith(("L1d", "L2", "L3", "Hypervisor vendor", "Core(s) per socket"))]
    return {"model": model, "cpus": os.cpu_count(), "memory": memory, "lscpu": caches,
            "kernel": os.uname().release}


def prepare_wine_prefix(wine_env):
    if not os.path.exists(f"{wine_env['WINEPREFIX']}/system.reg"):
        log(f"preparing the benchmark's Wine prefix {wine_env['WINEPREFIX']}")
        subprocess.run(wine(wine_env) + ["wineboot", "-i"], env=wine_env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=wine_env)


def measure_on_loopback(args, parts, wine_env, load):
    """The parts served by nginx on loopback, with the Wine servers kept running meanwhile.
    Gives what each part measured: refresh, tls_refresh, lookup and dll_lookup (and
    dll64_lookup), refresh_memory."""
    builds = windows_builds(args, wine_env)
    wineservers = [keep_wineserver(env) for _, _, env in builds]
    data = os.path.abspath(args.data)
    servers = [(f"127.0.0.1:{port}", f"{data}/nginx/www/{root}") for port, root
               in [(EMPTY_PORT, "empty")] + [(port, name) for name, _, port in LISTS]]
    if "tls" in parts:
        tls = (os.path.abspath(f"{args.tls_dir}/server.pem"), os.path.abspath(f"{args.tls_dir}/server.key"))
        servers += [(f"127.0.0.1:{TLS_PORTS[name]}", f"{data}/nginx/www/{name}", tls) for name in TLS_LISTS]
    nginx = start_nginx(f"{data}/nginx", servers)
    measured = {}
    try:
        for _, build, env in builds:
            run(wine(env) + [f"{build}/bin/watchlist-host.exe", "--module",
                             f"{build}/bin/Corvay_Watchlist_Bench{EMPTY_PORT}.dll", LOOKUP_NAME],
                env=env)
        if "loopback" in parts:
            measured["refresh"] = measure_refreshes(args, wine_env, load)
        if "tls" in parts:
            measured["tls_refresh"] = measure_refreshes(args, wine_env, load, tls_flavour)
        if "lookup" in parts:
            measured["lookup"] = measure_native_lookup(args, load)
            for key, build, env in builds:
                measured[key + "_lookup"] = measure_dll_lookup(build, env, load)
        if "memory" in parts:
            measured["refresh_memory"] = measure_refresh_memory(args, wine_env, load)
    finally:
        nginx.terminate()
        nginx.wait()
        for (_, _, env), wineserver in zip(builds, wineservers):
            subprocess.run(["wineserver", "-k"], env=env)
            wineserver.wait()
    return measured
