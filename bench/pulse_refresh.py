"""The host's pulses while a scheduled refresh runs: the blocking refresh against the
background one, natively and the DLL's code under Wine, on loopback and across the emulated
path's 100 ms round trip.

pulse_timing (bench/pulse_timing.cpp), built over each refresh, loads a list, makes the next
pulse due and pulses every PERIOD_MS milliseconds with a lookup between two pulses, until the
refresh has swapped and AFTER_MS more; it prints its longest pulse and lookup, how many were
over each target, and the time from the due pulse to the swap, then waits while this reads
its peak memory (VmHWM; a Wine process keeps its pid through Wine's start). Each round runs,
per list and per host, both refreshes one after the other, in turns which first, and each
with the empty list, the base of its memory. Gives what was measured: summary.py makes the
figures of it, targets.py judges them, pulse_report.py writes the report's section.

bench.py runs this; scripts/bench.sh builds the programs.
"""
import os
import subprocess
import sys
import tempfile

import common
import path_refresh
from lists import PULSE_LISTS, PULSE_PORTS

# The host's beat, and how long it goes on pulsing after the swap (the old list may be
# released over later pulses).
PERIOD_MS = 10
AFTER_MS = 500
FLAVOURS = ("blocking", "background")
HOSTS = ("native", "dll")
# The path the pulses are timed across: path_refresh.PATHS's first, 100 ms round trip.
PATH_INDEX = 0


def program(args, host, flavour):
    """The timing program of a host (native, or the DLL's code as a .exe) and refresh."""
    if host == "native":
        return f"{args.native}/bin/pulse_timing_{flavour}"
    return f"{args.windows}/bin/pulse_timing_{flavour}.exe"


def flavours_built(args):
    """The refreshes whose timing programs both hosts have: the background one is there
    only where its flavour of the module's code is."""
    return [flavour for flavour in FLAVOURS
            if all(os.path.exists(program(args, host, flavour)) for host in HOSTS)]


def parse_fields(line):
    """name=value pairs: numbers as floats, the rest as text."""
    fields = {}
    for item in line.split():
        key, _, value = item.partition("=")
        try:
            fields[key] = float(value)
        except ValueError:
            fields[key] = value
    return fields


def timed_run(command, env):
    """One run of a timing program: its figures, with its peak resident bytes as peak. Its
    standard error goes to a file: the Wine services a first Wine program starts keep the
    error stream they were given open, which a pipe would wait for without end."""
    with tempfile.TemporaryFile() as errors:
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=errors, env=env)
        line = process.stdout.readline().decode()
        peak = None
        if line:
            with open(f"/proc/{process.pid}/status") as status:
                peak = next(int(entry.split()[1]) * 1024 for entry in status
                            if entry.startswith("VmHWM:"))
        process.communicate(b"")
        errors.seek(0)
        error_text = errors.read().decode(errors="replace")
    fields = parse_fields(line)
    # The refresh swapped the whole list in, and no lookup found the name that is on neither.
    whole = fields.get("names") == fields.get("names_before") and fields.get("wrong_lookups") == 0
    if process.returncode != 0 or fields.get("outcome") != "updated" or peak is None or not whole:
        sys.exit(f"bench: {' '.join(command)} failed ({process.returncode}): "
                 f"{line.strip()!r} {error_text[-300:]!r}")
    fields["peak"] = peak
    return fields


def run_rounds(args, commands, load):
    """Alternating rounds: per list (and the empty one), per host, each refresh, the first
    in turns. Per list, host and refresh, each round's figures."""
    flavours = list(commands)
    measured = {name: {host: {flavour: [] for flavour in flavours} for host in HOSTS}
                for name in ["empty"] + PULSE_LISTS}
    for index in range(args.pulse_rounds):
        load.sample()
        order = flavours if index % 2 == 0 else flavours[::-1]
        for name in ["empty"] + PULSE_LISTS:
            for host in HOSTS:
                for flavour in order:
                    command, env = commands[flavour][host](name)
                    measured[name][host][flavour].append(timed_run(command, env))
    return measured


def command_maker(args, wine_env, address, run_in):
    """Per refresh and host, the command for a list's name (and its environment)."""
    def location(name):
        return f"{address}:{PULSE_PORTS[name]}/Watchlist/names.txt"

    def maker(host, flavour):
        if host == "native":
            return lambda name: (run_in([program(args, host, flavour), location(name),
                                         str(PERIOD_MS), str(AFTER_MS)]), None)
        return lambda name: (run_in(["wine", program(args, host, flavour), location(name),
                                     str(PERIOD_MS), str(AFTER_MS)]), wine_env)

    return {flavour: {host: maker(host, flavour) for host in HOSTS}
            for flavour in flavours_built(args)}


def servers_at(args, address):
    """nginx's servers for the empty list and the timed ones at an address."""
    data = os.path.abspath(args.data)
    return [(f"{address}:{PULSE_PORTS[name]}", f"{data}/nginx/www/{name}")
            for name in ["empty"] + PULSE_LISTS]


def stop(processes):
    for process in processes:
        process.terminate()
    for process in processes:
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()


def measure_on_loopback(args, wine_env, load):
    """The rounds with nginx on loopback and the Wine server kept running meanwhile."""
    common.log(f"pulses during a refresh on loopback: {args.pulse_rounds} rounds")
    processes = [common.start_nginx(f"{os.path.abspath(args.data)}/nginx-pulse",
                                    servers_at(args, "127.0.0.1"))]
    try:
        processes.append(common.keep_wineserver(wine_env))
        commands = command_maker(args, wine_env, "127.0.0.1", lambda command: command)
        return run_rounds(args, commands, load)
    finally:
        subprocess.run(["wineserver", "-k"], env=wine_env, stderr=subprocess.DEVNULL)
        stop(processes)


def measure_across_path(args, wine_env, load):
    """The rounds across the emulated path as path_refresh.PATHS[PATH_INDEX] sets it: nginx in
    the server's namespace, the programs and the Wine server in the client's. Brings the path
    up and, whatever happens, takes it down again."""
    label, delay_ms, loss_percent = path_refresh.PATHS[PATH_INDEX]
    common.log(f"pulses during a refresh across the path ({label}): {args.pulse_rounds} rounds")
    names = path_refresh.describe()
    namespaces = path_refresh.Namespaces(names)
    directory = os.path.abspath(args.path_dir)
    subprocess.run(["bench/emulated_path.sh", "up", directory], check=True)
    processes = []
    wirefilter = None
    try:
        wirefilter = path_refresh.Wirefilter(f"{directory}/{names['wirefilter_socket']}")
        wirefilter.set_path(delay_ms, loss_percent)
        processes.append(common.start_nginx(f"{directory}/nginx-pulse",
                                            servers_at(args, namespaces.address),
                                            namespaces.server_command))
        processes.append(path_refresh.start_wineserver(namespaces, wine_env))
        commands = command_maker(args, wine_env, namespaces.address, namespaces.client_command)
        return label, run_rounds(args, commands, load)
    finally:
        if wirefilter is not None:
            wirefilter.close()
        subprocess.run(["wineserver", "-k"], env=wine_env, stderr=subprocess.DEVNULL)
        stop(processes)
        subprocess.run(["bench/emulated_path.sh", "down", directory], check=False)


def measure(args, wine_env, load, across_path=True):
    """Loopback, then the emulated path (unless across_path is false): per path its label
    and per list, host and refresh each round's figures, with the lists' bytes."""
    flavours = flavours_built(args)
    if "background" not in flavours:
        common.log("no background build of the timing programs: the blocking refresh alone "
                   "is measured, and the part's targets are not met")
    paths = [{"label": "loopback", "lists": measure_on_loopback(args, wine_env, load)}]
    if across_path:
        label, lists = measure_across_path(args, wine_env, load)
        paths.append({"label": label, "lists": lists})
    sizes = {name: os.path.getsize(f"{args.data}/nginx/www/{name}/Watchlist/names.txt")
             for name in PULSE_LISTS}
    return {"period_ms": PERIOD_MS, "after_ms": AFTER_MS, "rounds": args.pulse_rounds,
            "flavours": flavours, "bytes": sizes, "paths": paths}
