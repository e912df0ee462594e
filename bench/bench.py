#!/usr/bin/env python3
"""The benchmark's measurements, each beside its peer in the same run, and its report.

Serves generated lists with nginx on loopback, then measures in alternating rounds: the
refresh in watchlist-host (load, refresh, one lookup, unload) against curl's bare download
of the same URL; the peak memory above the same host with an empty list against the
list's bytes; the same for the DLL under Wine, with its own host and an empty list as the
base; the lookup against one pass over the memory it reads and a std::unordered_set, on
one name asked again and again and on a new name each call; a pulse at which nothing is
due; memory after many refreshes; and the refresh across an emulated real path
(path_refresh.py). Writes results.md, the raw figures as results.json and lookup.png into
the output directory.

scripts/bench.sh builds what this needs and runs it.
"""
import argparse
import json
import os
import random
import signal
import statistics
import subprocess
import sys
import time

import path_refresh
from common import EMPTY_PORT, LISTS, LOOKUP_NAME, UPDATED, log, run, start_nginx, verdict

MAIN_LIST = "1M"
PARTS = ("loopback", "lookup", "memory", "path")

TARGETS = {
    "native_refresh": 1.3, "native_memory": 1.25, "dll_refresh": 3.0, "dll_memory": 1.5,
    # At 3,000,000 names the DLL's worst round sits at the machine's noise (a Wine start
    # varies by tens of milliseconds): its median is held, and every round within a bound.
    "dll_refresh_3m_median": 2.5, "dll_refresh_3m_worst": 4.0, "dll_refresh_3m_counted": 3.0,
    "native_miss_us": 150.0, "dll_miss_us": 250.0, "hit_over_miss": 1.05, "pulse_ns": 20.0,
    "refresh_memory_growth": 1 << 20,
}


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
    """Samples how busy the machine is while the benchmark runs."""

    def __init__(self):
        self.samples = []

    def sample(self):
        with open("/proc/loadavg") as source:
            fields = source.read().split()
        self.samples.append((float(fields[0]), int(fields[3].split("/")[0])))

    def summary(self):
        loads = [load for load, _ in self.samples]
        running = [count for _, count in self.samples]
        return {"load_min": min(loads), "load_median": statistics.median(loads),
                "load_max": max(loads), "running_median": statistics.median(running),
                "cpus": os.cpu_count()}


def measure_refreshes(args, wine_env, load):
    """Alternating rounds per list: curl, the native host with the list and with the empty
    list, the DLL's host with the list and with the empty list. A round runs them in turn
    args.tries times; its time for each is the median of its tries, and its DLL ratio the
    median of the tries' own ratios, each from one run of curl, the DLL's host and its
    empty host made one after the other. A process's start under Wine varies by ten
    milliseconds and more from one run to the next (the empty host alone from 52 to 84 ms
    in forty runs in a row), and one slow run would otherwise make a round. The peak
    memory is read once per round."""
    native_host = f"{args.native}/bin/watchlist-host"
    windows_host = f"{args.windows}/bin/watchlist-host.exe"
    results = {}
    for name, count, port in LISTS:
        rounds = args.rounds if name in (MAIN_LIST, "3M") else max(5, args.rounds // 2)
        url = f"http://127.0.0.1:{port}/Watchlist/names.txt"
        log(f"refresh of {name} names: {rounds} rounds of {args.tries} tries")
        native = lambda listed: [native_host, "--module",
                                 f"{args.native}/bin/Corvay_Watchlist_Bench{listed}.so", LOOKUP_NAME]
        dll = lambda listed: ["wine", windows_host, "--module",
                              f"{args.windows}/bin/Corvay_Watchlist_Bench{listed}.dll", LOOKUP_NAME]
        commands = {"curl": (["curl", "-s", "-o", "/dev/null", url], None, None),
                    "native": (native(port), None, UPDATED),
                    "native_empty": (native(EMPTY_PORT), None, UPDATED),
                    "dll": (dll(port), wine_env, UPDATED),
                    "dll_empty": (dll(EMPTY_PORT), wine_env, UPDATED)}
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
        times = {key: [statistics.median(seconds) for seconds in value] for key, value in tried.items()}
        # Each try's DLL figures come from its own runs of the DLL's host, its empty host and curl.
        dll_rounds = [list(zip(*round_tries)) for round_tries in zip(tried["dll"], tried["dll_empty"], tried["curl"])]
        dll_try_refresh = [[(listed - base) / bare for listed, base, bare in round_tries]
                           for round_tries in dll_rounds]
        dll_refresh = [statistics.median(round_ratios) for round_ratios in dll_try_refresh]
        dll_less_start = [statistics.median(listed - base for listed, base, _ in round_tries)
                          for round_tries in dll_rounds]
        native_memory = [(peak - empty) / size for peak, empty in zip(peaks["native"], peaks["native_empty"])]
        dll_memory = [(peak - empty) / size for peak, empty in zip(peaks["dll"], peaks["dll_empty"])]
        results[name] = {
            "names": count, "bytes": size, "rounds": rounds, "tries": tried, "times": times, "peaks": peaks,
            "curl_s": statistics.median(times["curl"]),
            "native_s": statistics.median(times["native"]),
            "native_empty_s": statistics.median(times["native_empty"]),
            "dll_s": statistics.median(times["dll"]),
            "dll_empty_s": statistics.median(times["dll_empty"]),
            "dll_less_start_s": dll_less_start,
            "native_refresh": statistics.median(times["native"]) / statistics.median(times["curl"]),
            "native_refresh_pairs": [host / curl for host, curl in zip(times["native"], times["curl"])],
            "native_memory": statistics.median(native_memory), "native_memory_worst": max(native_memory),
            "dll_refresh": statistics.median(dll_refresh), "dll_refresh_worst": max(dll_refresh),
            "dll_refresh_rounds": dll_refresh, "dll_refresh_tries": dll_try_refresh,
            "dll_memory": statistics.median(dll_memory), "dll_memory_worst": max(dll_memory),
            "dll_peak_above_base": statistics.median([peak - empty for peak, empty
                                                      in zip(peaks["dll"], peaks["dll_empty"])]),
        }
    return results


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


def measure_dll_lookup(args, wine_env, load):
    log("DLL lookup and pulse under Wine")
    figures = []
    for _ in range(3):
        load.sample()
        _, output = run(["wine", f"{args.windows}/bin/lookup_timing.exe", "1000000", "15"],
                           env=wine_env, expect=b"miss_us")
        figures.append(parse_pairs(output.decode().strip().splitlines()[-1]))
    return {key: statistics.median(figure[key] for figure in figures) for key in figures[0]}


def measure_refresh_memory(args, wine_env, load):
    port = dict((name, port) for name, _, port in LISTS)[MAIN_LIST]
    location = f"127.0.0.1:{port}/Watchlist/names.txt"
    log(f"memory over {args.refreshes} refreshes, native")
    load.sample()
    _, output = run([f"{args.native}/bin/refresh_memory", location, str(args.refreshes)],
                       expect=b"resident_after_last")
    native = parse_pairs(output.decode().strip().splitlines()[-1])
    log(f"memory over {args.refreshes} refreshes, DLL's code under Wine")
    load.sample()
    _, output = run(["wine", f"{args.windows}/bin/refresh_memory.exe", location, str(args.refreshes)],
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


# A row of the main table: what, measured, peer, ratio, the value set against the target,
# the target and its unit; a row with no target is reported only.
def refresh_rows(refresh):
    main = refresh[MAIN_LIST]
    big = refresh["3M"]
    mib = 1 << 20
    return [
        ("refresh in `watchlist-host` (load, refresh, one lookup, unload) / `curl -s -o /dev/null`",
         f"{main['native_s'] * 1000:.1f} ms", f"{main['curl_s'] * 1000:.1f} ms",
         f"{main['native_refresh']:.2f}x", main["native_refresh"], TARGETS["native_refresh"], "x"),
        ("peak memory above the same host with no list / the list's bytes",
         f"{(main['native_memory'] * main['bytes']) / mib:.1f} MB", f"{main['bytes'] / mib:.1f} MB",
         f"{main['native_memory']:.2f}x", main["native_memory"], TARGETS["native_memory"], "x"),
        ("the same refresh in the DLL under Wine, less the host's start-up / curl (every round)",
         f"{statistics.median(main['dll_less_start_s']) * 1000:.1f} ms",
         f"{main['curl_s'] * 1000:.1f} ms",
         f"{main['dll_refresh']:.2f}x (worst {main['dll_refresh_worst']:.2f}x)",
         main["dll_refresh_worst"], TARGETS["dll_refresh"], "x"),
        ("the DLL's peak memory above the same host with no list / the list's bytes",
         f"{main['dll_peak_above_base'] / mib:.1f} MB", f"{main['bytes'] / mib:.1f} MB",
         f"{main['dll_memory']:.2f}x (worst {main['dll_memory_worst']:.2f}x)",
         main["dll_memory_worst"], TARGETS["dll_memory"], "x"),
        ("the DLL's refresh at 3,000,000 names, less the host's start-up / curl (median of the rounds)",
         f"{statistics.median(big['dll_less_start_s']) * 1000:.1f} ms", f"{big['curl_s'] * 1000:.1f} ms",
         f"{big['dll_refresh']:.2f}x", big["dll_refresh"], TARGETS["dll_refresh_3m_median"], "x"),
        ("the same at 3,000,000 names, its worst round",
         f"{max(big['dll_less_start_s']) * 1000:.1f} ms", f"{big['curl_s'] * 1000:.1f} ms",
         f"{big['dll_refresh_worst']:.2f}x", big["dll_refresh_worst"], TARGETS["dll_refresh_3m_worst"], "x"),
        ("the DLL's peak memory at 3,000,000 names above its base / the list's bytes (every round)",
         f"{big['dll_peak_above_base'] / mib:.1f} MB", f"{big['bytes'] / mib:.1f} MB",
         f"{big['dll_memory']:.2f}x (worst {big['dll_memory_worst']:.2f}x)",
         big["dll_memory_worst"], TARGETS["dll_memory"], "x"),
    ]


def lookup_rows(lookup, dll):
    at = 1_000_000
    passed = lookup["PassOverTheScannedMemory"][at]
    new_miss = lookup["ScanMissNewNames"][at]
    repeated_miss = lookup["ScanMiss"][at]
    # Each hit and the miss it is set against come from one store, measured in turns.
    new_hit = lookup["HitOnTheLastNamesAndMissNewNames.hit_us"][at]
    new_paired = lookup["HitOnTheLastNamesAndMissNewNames.miss_us"][at]
    hit = lookup["HitOnTheLastNameAndMiss.hit_us"][at]
    paired = lookup["HitOnTheLastNameAndMiss.miss_us"][at]
    return [
        ("a miss over 1M names, native, a new name each call", f"{new_miss:.1f} us", f"pass {passed:.1f} us",
         f"{new_miss / passed:.2f}x the pass", new_miss, TARGETS["native_miss_us"], " us"),
        ("a miss over 1M names, native, one name again and again", f"{repeated_miss:.1f} us",
         f"pass {passed:.1f} us", f"{repeated_miss / passed:.2f}x the pass", None, None, ""),
        ("a miss over 1M names, the DLL under Wine, a new name each call", f"{dll['miss_new_us']:.1f} us",
         f"pass {dll['pass_us']:.1f} us", f"{dll['miss_new_us'] / dll['pass_us']:.2f}x the pass",
         dll["miss_new_us"], TARGETS["dll_miss_us"], " us"),
        ("a miss over 1M names, the DLL under Wine, one name again and again", f"{dll['miss_us']:.1f} us",
         f"pass {dll['pass_us']:.1f} us", f"{dll['miss_us'] / dll['pass_us']:.2f}x the pass", None, None, ""),
        ("a hit on one of the last 256 names / a miss, a new name each call (native; DLL)",
         f"{new_hit:.1f} us; {dll['hit_last_new_us']:.1f} us",
         f"{new_paired:.1f} us; {dll['miss_new_us']:.1f} us",
         f"{new_hit / new_paired:.3f}; {dll['hit_last_new_us'] / dll['miss_new_us']:.3f}",
         max(new_hit / new_paired, dll["hit_last_new_us"] / dll["miss_new_us"]), TARGETS["hit_over_miss"], ""),
        ("a hit on the last name / a miss, one name each again and again (native; DLL)",
         f"{hit:.1f} us; {dll['hit_last_us']:.1f} us", f"{paired:.1f} us; {dll['miss_us']:.1f} us",
         f"{hit / paired:.3f}; {dll['hit_last_us'] / dll['miss_us']:.3f}", None, None, ""),
        ("a `SQPulse` at which nothing is due (native; DLL under Wine)",
         f"{lookup['PulseWithNothingDue'][0] * 1000:.1f} ns; {dll['pulse_ns']:.1f} ns", "", "",
         max(lookup["PulseWithNothingDue"][0] * 1000, dll["pulse_ns"]), TARGETS["pulse_ns"], " ns"),
    ]


def memory_rows(memory):
    mib = 1 << 20
    native, dll = memory["native"], memory["dll"]
    return [
        (f"memory after {int(native['refreshes'])} refreshes of the same list / after 10 "
         "(native; DLL's code under Wine)",
         f"{native['resident_after_last'] / mib:.1f} MB; {dll['resident_after_last'] / mib:.1f} MB",
         f"{native['resident_after_10'] / mib:.1f} MB; {dll['resident_after_10'] / mib:.1f} MB",
         f"{(native['resident_after_last'] - native['resident_after_10']) / mib:+.2f} MB; "
         f"{(dll['resident_after_last'] - dll['resident_after_10']) / mib:+.2f} MB",
         max(native["resident_after_last"] - native["resident_after_10"],
             dll["resident_after_last"] - dll["resident_after_10"]),
         TARGETS["refresh_memory_growth"], " B"),
    ]


def table_lines(rows):
    lines = ["| figure | measured | peer | ratio | target | |", "|---|---|---|---|---|---|"]
    for what, measured, peer, ratio, value, target, unit in rows:
        if target is None:
            lines.append(f"| {what} | {measured} | {peer} | {ratio} | reported | |")
            continue
        target_text = f"<= {target}{unit}" if unit != " B" else "flat (within 1 MB)"
        lines.append(f"| {what} | {measured} | {peer} | {ratio} | {target_text} | {verdict(value, target)} |")
    return lines


def sizes_lines(refresh):
    mib = 1 << 20
    lines = ["The DLL's rows at every size (worst round in brackets):", "",
             "| names (bytes) | DLL refresh less start-up | / curl | DLL peak memory above base | / bytes | "
             "native refresh | / curl | curl |", "|---|---|---|---|---|---|---|---|"]
    for name, count, _ in LISTS:
        row = refresh[name]
        less = row["dll_less_start_s"]
        lines.append(
            f"| {count:,} ({row['bytes'] / mib:.1f} MB) | {statistics.median(less) * 1000:.0f} ms "
            f"({max(less) * 1000:.0f} ms) | {row['dll_refresh']:.2f}x ({row['dll_refresh_worst']:.2f}x) | "
            f"{row['dll_peak_above_base'] / mib:.1f} MB | {row['dll_memory']:.2f}x ({row['dll_memory_worst']:.2f}x) | "
            f"{row['native_s'] * 1000:.1f} ms | {row['native_refresh']:.2f}x | {row['curl_s'] * 1000:.1f} ms |")
    big = refresh["3M"]
    counted = TARGETS["dll_refresh_3m_counted"]
    rounds_over = sum(ratio > counted for ratio in big["dll_refresh_rounds"])
    single = [ratio for round_ratios in big["dll_refresh_tries"] for ratio in round_ratios]
    tries_over = sum(ratio > counted for ratio in single)
    lines += ["", f"At 3,000,000 names {rounds_over} of the DLL's {len(big['dll_refresh_rounds'])} rounds "
              f"were above {counted:g}x curl ({tries_over} of its {len(single)} single tries), "
              f"the median {big['dll_refresh']:.2f}x (target <= {TARGETS['dll_refresh_3m_median']}x), "
              f"the worst round {big['dll_refresh_worst']:.2f}x (target <= {TARGETS['dll_refresh_3m_worst']}x).",
              ""]
    return lines


def lookup_table_lines(lookup):
    lines = ["Lookup against the number of names (medians, microseconds): the scan's miss on one name "
             "asked again and again and on a new name each call, one pass over the memory the scan "
             "reads, and a `std::unordered_set<std::string>` (reported only: the lookup stays a scan "
             "from first to last).", "",
             "| names | scan miss, one name | scan miss, new names | pass over the scanned memory "
             "| scanned bytes | unordered_set |", "|---|---|---|---|---|---|"]
    for count in sorted(lookup["ScanMiss"]):
        lines.append(f"| {count:,} | {lookup['ScanMiss'][count]:.2f} | {lookup['ScanMissNewNames'][count]:.2f} | "
                     f"{lookup['PassOverTheScannedMemory'][count]:.2f} | {count * 36 // 16:,} | "
                     f"{lookup['UnorderedSetMiss'][count]:.3f} |")
    return lines + ["", "![lookup cost against names](lookup.png)", ""]


def write_report(out, results):
    """results.md from what this run measured; True when every target of it was met."""
    info = results["machine"]
    load = results["load"]
    lines = [
        "# Benchmark results", "",
        f"Run {results['date']} on {info['model']}, {info['cpus']} CPUs, "
        f"{info['memory'] / (1 << 30):.1f} GiB memory, Linux {info['kernel']}; "
        + "; ".join(info["lscpu"]) + ".",
        f"Machine load while it ran (1-minute load average): median {load['load_median']:.1f}, "
        f"{load['load_min']:.1f} to {load['load_max']:.1f} on {load['cpus']} CPUs; "
        f"{load['running_median']:.0f} tasks running at the median sample. "
        f"Measured: {', '.join(results['parts'])}.", "",
    ]
    rows = []
    if "refresh" in results:
        rounds = results["refresh"][MAIN_LIST]["rounds"]
        lines += [f"Lists of names of 6 to 20 lowercase letters served by nginx on loopback; "
                  f"the refresh figures from {rounds} alternating rounds (1M and 3M names) of curl, "
                  "the host with the list and the host with an empty list, natively and under Wine, each "
                  f"run {results['tries']} times in a round: a round's time is the median of its tries, and "
                  "its DLL ratio the median of its tries' own ratios; "
                  "medians, and for the DLL the worst round too.", ""]
        rows += refresh_rows(results["refresh"])
    if "lookup" in results:
        rows += lookup_rows(results["lookup"], results["dll_lookup"])
    if "refresh_memory" in results:
        rows += memory_rows(results["refresh_memory"])
    met = all(target is None or value <= target for _, _, _, _, value, target, _ in rows)
    if rows:
        lines += table_lines(rows) + [""]
    if "refresh" in results:
        lines += sizes_lines(results["refresh"])
    if "path" in results:
        sizes = {name: (count, os.path.getsize(f"{results['data']}/nginx/www/{name}/Watchlist/names.txt"))
                 for name, count, _ in LISTS}
        path_lines, path_met = path_refresh.report(results["path"], sizes)
        lines += path_lines
        met = met and path_met
    if "lookup" in results:
        lines += lookup_table_lines(results["lookup"])
    with open(f"{out}/results.md", "w") as report:
        report.write("\n".join(lines))
    return met


def draw(out, lookup):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plot
    figure, axes = plot.subplots(figsize=(7, 4.5), dpi=110)
    for case, label, style in (("ScanMissNewNames", "scan, a miss on a new name each call", "o-"),
                               ("ScanMiss", "scan, a miss on one name again and again", "o-."),
                               ("PassOverTheScannedMemory", "one pass over the memory the scan reads", "s--"),
                               ("UnorderedSetMiss", "std::unordered_set, a miss (peer, not a goal)", "^:")):
        counts = sorted(lookup[case])
        axes.plot(counts, [lookup[case][count] for count in counts], style, label=label)
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("names in the list")
    axes.set_ylabel("time per lookup (microseconds)")
    axes.set_title("Lookup cost against the number of names")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(f"{out}/lookup.png")


def prepare_wine_prefix(wine_env):
    if not os.path.exists(f"{wine_env['WINEPREFIX']}/system.reg"):
        log("preparing the benchmark's Wine prefix")
        subprocess.run(["wineboot", "-i"], env=wine_env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=wine_env)


def measure_on_loopback(args, parts, wine_env, load, results):
    """The parts served by nginx on loopback, with the Wine server kept running meanwhile."""
    subprocess.run(["wineserver", "-k"], env=wine_env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=wine_env, stderr=subprocess.DEVNULL)
    wineserver = subprocess.Popen(["wineserver", "-f", "-p"], env=wine_env)
    data = os.path.abspath(args.data)
    nginx = start_nginx(f"{data}/nginx", [(f"127.0.0.1:{port}", f"{data}/nginx/www/{root}") for port, root
                                          in [(EMPTY_PORT, "empty")] + [(port, name) for name, _, port in LISTS]])
    try:
        run(["wine", f"{args.windows}/bin/watchlist-host.exe", "--module",
             f"{args.windows}/bin/Corvay_Watchlist_Bench{EMPTY_PORT}.dll", LOOKUP_NAME], env=wine_env)
        if "loopback" in parts:
            results["refresh"] = measure_refreshes(args, wine_env, load)
        if "lookup" in parts:
            results["lookup"] = measure_native_lookup(args, load)
            results["dll_lookup"] = measure_dll_lookup(args, wine_env, load)
        if "memory" in parts:
            results["refresh_memory"] = measure_refresh_memory(args, wine_env, load)
    finally:
        nginx.terminate()
        nginx.wait()
        subprocess.run(["wineserver", "-k"], env=wine_env)
        wineserver.wait()


def stop_on_signal(number, _frame):
    # Taken as an exit, so that every part's cleanup runs.
    raise SystemExit(128 + number)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--native", required=True, help="native build directory")
    parser.add_argument("--windows", required=True, help="windows-x86 build directory")
    parser.add_argument("--out", required=True, help="output directory")
    parser.add_argument("--data", help="where the lists, nginx's files and the Wine prefix live "
                                       "(default: the output directory)")
    parser.add_argument("--path-dir", help="the emulated path's directory (default: DATA/path)")
    parser.add_argument("--parts", default=",".join(PARTS),
                        help=f"what to measure, of {', '.join(PARTS)} (default: all)")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--tries", type=int, default=3,
                        help="runs of each command per round, of which the round takes the median")
    parser.add_argument("--path-rounds", type=int, default=9, help="rounds across the emulated path")
    parser.add_argument("--path-tries", type=int, default=3, help="tries per round across the path")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--refreshes", type=int, default=1000)
    args = parser.parse_args()
    args.data = args.data or args.out
    args.path_dir = args.path_dir or f"{args.data}/path"
    parts = [part for part in args.parts.split(",") if part]
    unknown = [part for part in parts if part not in PARTS]
    if unknown or not parts:
        parser.error(f"--parts takes a list of {', '.join(PARTS)}")
    if "path" in parts and os.geteuid() != 0:
        sys.exit("bench: the emulated path makes network namespaces, which needs root "
                 "(or leave it out: --parts loopback,lookup,memory)")
    for signal_number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signal_number, stop_on_signal)
    os.makedirs(args.out, exist_ok=True)
    for name, count, _ in LISTS:
        generate_list(f"{args.data}/nginx/www/{name}/Watchlist/names.txt", count, seed=count)
    os.makedirs(f"{args.data}/nginx/www/empty/Watchlist", exist_ok=True)
    open(f"{args.data}/nginx/www/empty/Watchlist/names.txt", "w").close()

    # A Wine prefix of the benchmark's own, with its server kept running while a part runs,
    # so that other work on the machine's shared prefix neither waits for nor disturbs it.
    wine_env = dict(os.environ, WINEPREFIX=os.path.abspath(f"{args.data}/wineprefix"),
                    WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    prepare_wine_prefix(wine_env)
    load = Load()
    results = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "machine": machine(),
               "tries": args.tries, "parts": parts, "data": os.path.abspath(args.data)}
    if any(part in parts for part in ("loopback", "lookup", "memory")):
        measure_on_loopback(args, parts, wine_env, load, results)
    if "path" in parts:
        results["path"] = path_refresh.measure(args, wine_env, load)
    results["load"] = load.summary()
    with open(f"{args.out}/results.json", "w") as raw:
        json.dump(results, raw, indent=1)
    met = write_report(args.out, results)
    if "lookup" in results:
        draw(args.out, results["lookup"])
    log(f"wrote {args.out}/results.md" + (f" and {args.out}/lookup.png" if "lookup" in results else "")
        + ("; every target met" if met else "; some target missed"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
