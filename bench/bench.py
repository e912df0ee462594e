#!/usr/bin/env python3
"""The benchmark's measurements, each beside its peer in the same run, and its report.

Serves generated lists with nginx on loopback, then measures in alternating rounds: the
refresh in watchlist-host (load, refresh, one lookup, unload) against curl's bare download
of the same URL; the peak memory above the same host with an empty list against the
list's bytes; the same for the DLL under Wine, with its own host and an empty list as the
base; the same refresh over TLS, a module built for an https:// location against curl given
the benchmark's CA; the lookup against one pass over the memory it reads and a std::unordered_set, on
one name asked again and again and on a new name each call; a pulse at which nothing is
due; memory after many refreshes; the refresh across an emulated real path
(path_refresh.py); and the host's pulses and lookups while a refresh runs, blocking against
background, on loopback and across that path (pulse_refresh.py). Writes results.md, the raw figures as results.json and lookup.png into
the output directory.

Each job has its module: measure.py and path_refresh.py run things and give what they
measured, summary.py makes the figures of it (medians, ratios, medians of ratios),
targets.py judges them, report.py, path_report.py and lookup_plot.py write them out; the
lists and their ports are in lists.py. This file runs them in turn.

scripts/bench.sh builds what this needs and runs it.
"""
import argparse
import os
import signal
import sys
import time

import lookup_plot
import measure
import path_refresh
import pulse_refresh
import report
import summary
import targets
from common import log

PARTS = ("loopback", "tls", "lookup", "memory", "path", "pulse")


def summarise_loopback(measured):
    """The figures of what the loopback parts measured, under the keys results.json keeps."""
    figures = {}
    for key in ("refresh", "tls_refresh"):
        if key in measured:
            figures[key] = {name: summary.refresh_summary(rounds)
                            for name, rounds in measured[key].items()}
    if "lookup" in measured:
        figures["lookup"] = measured["lookup"]
        figures["dll_lookup"] = summary.figure_medians(measured["dll_lookup"])
        if "dll64_lookup" in measured:
            figures["dll64_lookup"] = summary.figure_medians(measured["dll64_lookup"])
    if "refresh_memory" in measured:
        figures["refresh_memory"] = measured["refresh_memory"]
    return figures


def stop_on_signal(number, _frame):
    # Taken as an exit, so that every part's cleanup runs.
    raise SystemExit(128 + number)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--native", required=True, help="native build directory")
    parser.add_argument("--windows", required=True, help="windows-x86 build directory")
    parser.add_argument("--windows64", help="windows-x64 build directory: its DLL is measured "
                                            "beside the 32-bit one, under 64-bit Wine")
    parser.add_argument("--out", required=True, help="output directory")
    parser.add_argument("--data", help="where the lists, nginx's files and the Wine prefix live "
                                       "(default: the output directory)")
    parser.add_argument("--path-dir", help="the emulated path's directory (default: DATA/path)")
    parser.add_argument("--tls-dir", help="the benchmark's CA and nginx's certificate "
                                          "(bench/tls_certificates.py; default: DATA/tls)")
    parser.add_argument("--parts", default=",".join(PARTS),
                        help=f"what to measure, of {', '.join(PARTS)} (default: all)")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--tries", type=int, default=3,
                        help="runs of each command per round, of which the round takes the median")
    parser.add_argument("--path-rounds", type=int, default=9, help="rounds across the emulated path")
    parser.add_argument("--path-tries", type=int, default=3, help="tries per round across the path")
    parser.add_argument("--pulse-rounds", type=int, default=5,
                        help="rounds of the pulses timed during a refresh, on each path")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--refreshes", type=int, default=1000)
    args = parser.parse_args()
    args.data = args.data or args.out
    args.path_dir = args.path_dir or f"{args.data}/path"
    args.tls_dir = args.tls_dir or f"{args.data}/tls"
    parts = [part for part in args.parts.split(",") if part]
    unknown = [part for part in parts if part not in PARTS]
    if unknown or not parts:
        parser.error(f"--parts takes a list of {', '.join(PARTS)}")
    if ("path" in parts or "pulse" in parts) and os.geteuid() != 0:
        sys.exit("bench: the emulated path (of the path and pulse parts) makes network "
                 "namespaces, which needs root (or leave them out: --parts loopback,lookup,memory)")
    # A commit from before the TLS client has no https:// modules: its TLS rows are left out.
    args.tls = measure.tls_available(args)
    if not args.tls and "tls" in parts:
        log("no https:// modules in these builds: the tls part is left out")
        parts.remove("tls")
    for signal_number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signal_number, stop_on_signal)
    os.makedirs(args.out, exist_ok=True)
    measure.generate_lists(args.data)

    # A Wine prefix of the benchmark's own, with its server kept running while a part runs,
    # so that other work on the machine's shared prefix neither waits for nor disturbs it.
    wine_env = dict(os.environ, WINEPREFIX=os.path.abspath(f"{args.data}/wineprefix"),
                    WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    measure.prepare_wine_prefix(wine_env)
    # The 64-bit DLL needs a 64-bit prefix and Wine's 64-bit loader.
    args.wine64_env = dict(wine_env, WINEPREFIX=os.path.abspath(f"{args.data}/wineprefix64"),
                           WINELOADER="/usr/lib/wine/wine64")
    if args.windows64:
        measure.prepare_wine_prefix(args.wine64_env)
    load = measure.Load()
    results = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
               "machine": measure.machine(), "tries": args.tries, "parts": parts,
               "data": os.path.abspath(args.data)}
    if any(part in parts for part in ("loopback", "tls", "lookup", "memory")):
        results.update(summarise_loopback(measure.measure_on_loopback(args, parts, wine_env, load)))
    if "path" in parts:
        results["path"] = summary.path_summary(path_refresh.measure(args, wine_env, load))
        for path in results["path"]["paths"]:
            path["check"]["as_set"] = targets.path_as_set(path)
    if "pulse" in parts:
        results["pulse"] = summary.pulse_summary(pulse_refresh.measure(args, wine_env, load))
    results["load"] = summary.load_summary(load.samples, os.cpu_count())
    report.write_results(args.out, results)
    judged, met = targets.judge(results)
    report.write_report(args.out, results, judged)
    if "lookup" in results:
        lookup_plot.draw(args.out, results["lookup"])
    log(f"wrote {args.out}/results.md" + (f" and {args.out}/lookup.png" if "lookup" in results else "")
        + ("; every target met" if met else "; some target missed"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
