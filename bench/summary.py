"""The benchmark's statistics: from the seconds and bytes measured to the figures the report
holds. Pure: no file, no process, no clock.

Commands are measured in alternating rounds: a round runs each command the same number of
times, a try being one run of each, one after the other. A try's ratio sets a run against
the peer's run of the same try (less, for a host, its base's run of that try), so that a
slow moment of the machine weighs on both sides of one ratio; a round's ratio is the median
of its tries' ratios, and the figure the median of the rounds'. That median of ratios is
not the ratio of the medians, which sets one moment's run against another's.
"""
import statistics


def round_medians(rounds):
    """Per round, the median of its tries."""
    return [statistics.median(tries) for tries in rounds]


def median_of_rounds(rounds):
    """The median of the rounds' medians."""
    return statistics.median(round_medians(rounds))


def try_ratios(rounds, peer, base=None):
    """Per round, each try's (run - base's run) / peer's run, the three of the same try; the
    base is 0 when none is given."""
    if base is None:
        base = [[0.0] * len(tries) for tries in rounds]
    return [[(value - less) / bare for value, less, bare in zip(tries, bases, peers)]
            for tries, bases, peers in zip(rounds, base, peer)]


def round_ratios(rounds, peer, base=None):
    """Per round, the median of its tries' ratios (try_ratios)."""
    return [statistics.median(ratios) for ratios in try_ratios(rounds, peer, base)]


def round_differences(rounds, base):
    """Per round, the median of its tries less the base's run of the same try."""
    return [statistics.median(value - less for value, less in zip(tries, bases))
            for tries, bases in zip(rounds, base)]


def dll_figures(tried, peaks, size, key):
    """A DLL's refresh figures under Wine, the keys beginning with key (dll, or dll64 for
    the 64-bit one): its time less its empty host as a median of ratios to curl, and its
    peak memory above its empty host against the list's bytes."""
    times = {name: round_medians(tried[name]) for name in (key, key + "_empty")}
    try_refresh = try_ratios(tried[key], tried["curl"], base=tried[key + "_empty"])
    refresh = [statistics.median(ratios) for ratios in try_refresh]
    memory = [(peak - empty) / size for peak, empty in zip(peaks[key], peaks[key + "_empty"])]
    return {
        f"{key}_s": statistics.median(times[key]),
        f"{key}_empty_s": statistics.median(times[key + "_empty"]),
        f"{key}_less_start_s": round_differences(tried[key], tried[key + "_empty"]),
        f"{key}_refresh": statistics.median(refresh), f"{key}_refresh_worst": max(refresh),
        f"{key}_refresh_rounds": refresh, f"{key}_refresh_tries": try_refresh,
        f"{key}_memory": statistics.median(memory), f"{key}_memory_worst": max(memory),
        f"{key}_peak_above_base": statistics.median([peak - empty for peak, empty
                                                     in zip(peaks[key], peaks[key + "_empty"])]),
    }


def refresh_summary(measured):
    """The figures of one list's refresh on loopback from its rounds: measured holds the
    names, bytes and rounds, and per command the seconds of each try of each round (tries:
    curl, native, native_empty, dll, dll_empty, and dll64, dll64_empty when the 64-bit DLL
    was measured) and the peak memory of each round (peaks). The native ratio is that of
    the medians; a DLL's, whose start under Wine varies by tens of milliseconds from one run
    to the next, the median of ratios, less its empty host."""
    tried, peaks, size = measured["tries"], measured["peaks"], measured["bytes"]
    times = {key: round_medians(value) for key, value in tried.items()}
    native_memory = [(peak - empty) / size
                     for peak, empty in zip(peaks["native"], peaks["native_empty"])]
    figures = {
        "names": measured["names"], "bytes": size, "rounds": measured["rounds"], "tries": tried,
        "times": times, "peaks": peaks,
        "curl_s": statistics.median(times["curl"]),
        "native_s": statistics.median(times["native"]),
        "native_empty_s": statistics.median(times["native_empty"]),
        "native_refresh": statistics.median(times["native"]) / statistics.median(times["curl"]),
        "native_refresh_pairs": [host / curl for host, curl in zip(times["native"], times["curl"])],
        "native_memory": statistics.median(native_memory),
        "native_memory_worst": max(native_memory),
    }
    figures.update(dll_figures(tried, peaks, size, "dll"))
    if "dll64" in tried:
        figures.update(dll_figures(tried, peaks, size, "dll64"))
    return figures


def path_list_summary(tried):
    """The figures of one list across one emulated path from the seconds of each try of
    each round (curl, native, dll, dll_empty): both hosts as medians of ratios, the DLL's
    less its empty host."""
    native = round_ratios(tried["native"], tried["curl"])
    dll = round_ratios(tried["dll"], tried["curl"], base=tried["dll_empty"])
    less_start = round_differences(tried["dll"], tried["dll_empty"])
    medians = {key: median_of_rounds(value) for key, value in tried.items()}
    return {"tries": tried, "curl_s": medians["curl"], "native_s": medians["native"],
            "dll_s": medians["dll"], "dll_empty_s": medians["dll_empty"],
            "dll_less_start_s": statistics.median(less_start),
            "native_ratio": statistics.median(native), "native_ratio_worst": max(native),
            "native_rounds": native,
            "dll_ratio": statistics.median(dll), "dll_ratio_worst": max(dll), "dll_rounds": dll}


# Across the path over TLS, each command's key and the key of its plain peer.
TLS_KEYS = {"curl_tls": "curl", "native_tls": "native", "dll_tls": "dll", "dll_empty": "dll_empty"}


def path_list_figures(tried):
    """One list's figures across one path, and, when it was fetched over TLS as well
    (curl_tls, native_tls, dll_tls beside the plain commands), the same figures of those
    under "tls", the DLL's less the same empty host."""
    figures = path_list_summary({key: tried[key] for key in ("curl", "native", "dll", "dll_empty")})
    if "curl_tls" in tried:
        figures["tls"] = path_list_summary({plain: tried[key] for key, plain in TLS_KEYS.items()})
    return figures


def path_summary(measured):
    """The path's results with each list's tries replaced by its figures."""
    return dict(measured, paths=[dict(path, lists={name: path_list_figures(tried)
                                                   for name, tried in path["lists"].items()})
                                 for path in measured["paths"]])


def figure_medians(figures):
    """Per key, the median over runs that each print the same keys."""
    return {key: statistics.median(figure[key] for figure in figures) for key in figures[0]}


def load_summary(samples, cpus):
    """The machine's load over the run from its samples of (1-minute load, tasks running)."""
    loads = [load for load, _ in samples]
    running = [count for _, count in samples]
    return {"load_min": min(loads), "load_median": statistics.median(loads),
            "load_max": max(loads), "running_median": statistics.median(running), "cpus": cpus}


def lookup_figures(lookup, dll, at=1_000_000):
    """The lookup's figures at a count of names, natively (Google Benchmark's medians, in
    microseconds) and for the DLL (lookup_timing's medians), set against their peers."""
    passed = lookup["PassOverTheScannedMemory"][at]
    new_miss = lookup["ScanMissNewNames"][at]
    repeated_miss = lookup["ScanMiss"][at]
    # Each hit and the miss it is set against come from one store, measured in turns.
    new_hit = lookup["HitOnTheLastNamesAndMissNewNames.hit_us"][at]
    new_paired = lookup["HitOnTheLastNamesAndMissNewNames.miss_us"][at]
    hit = lookup["HitOnTheLastNameAndMiss.hit_us"][at]
    paired = lookup["HitOnTheLastNameAndMiss.miss_us"][at]
    return {
        "pass_us": passed, "new_miss_us": new_miss, "repeated_miss_us": repeated_miss,
        "new_hit_us": new_hit, "new_paired_miss_us": new_paired,
        "hit_us": hit, "paired_miss_us": paired,
        "new_miss_over_pass": new_miss / passed, "repeated_miss_over_pass": repeated_miss / passed,
        "dll_new_miss_over_pass": dll["miss_new_us"] / dll["pass_us"],
        "dll_repeated_miss_over_pass": dll["miss_us"] / dll["pass_us"],
        "new_hit_over_miss": new_hit / new_paired,
        "dll_new_hit_over_miss": dll["hit_last_new_us"] / dll["miss_new_us"],
        "hit_over_miss": hit / paired, "dll_hit_over_miss": dll["hit_last_us"] / dll["miss_us"],
        "pulse_ns": lookup["PulseWithNothingDue"][0] * 1000,
    }


def memory_growth(memory):
    """Resident bytes after the last refresh less after the tenth: native, DLL's code."""
    return tuple(run["resident_after_last"] - run["resident_after_10"]
                 for run in (memory["native"], memory["dll"]))


def pulse_run_figures(runs, bases, size):
    """One host's and refresh's figures from its rounds' runs of pulse_timing (each a dict
    of what it printed, with its peak) and the same host's and refresh's runs with the empty
    list in the same rounds: the longest pulse and lookup over every round and the median of
    the rounds' longest, the calls over each target summed, the time from the due pulse to
    the swap, and the peak memory above the empty list's against the list's bytes."""
    above = [run["peak"] - base["peak"] for run, base in zip(runs, bases)]
    memory = [bytes_above / size for bytes_above in above]
    figures = {"rounds": len(runs), "swap_s_rounds": [run["swap_ms"] / 1000 for run in runs],
               "swap_s": statistics.median(run["swap_ms"] / 1000 for run in runs),
               "refresh_pulses": statistics.median(run["refresh_pulses"] for run in runs),
               "period_ms": statistics.median(run["period_ms"] for run in runs),
               "peak_above_base": statistics.median(above),
               "memory": statistics.median(memory), "memory_worst": max(memory)}
    for call in ("pulse", "lookup"):
        figures[f"{call}_max_us"] = max(run[f"{call}_max_us"] for run in runs)
        figures[f"{call}_max_median_us"] = statistics.median(run[f"{call}_max_us"] for run in runs)
        figures[f"{call}_p99_us"] = statistics.median(run[f"{call}_p99_us"] for run in runs)
        figures[f"{call}_count"] = sum(run[f"{call}_count"] for run in runs)
        for bound in ("2ms", "5ms"):
            figures[f"{call}_over_{bound}"] = sum(run[f"{call}_over_{bound}"] for run in runs)
    return figures


def pulse_host_figures(flavours, runs, bases, size):
    """One list's figures for one host: each refresh's (pulse_run_figures), and with both
    the background refresh's time to the swap over the blocking one's of the same round, per
    round, their median and the worst."""
    figures = {flavour: pulse_run_figures(runs[flavour], bases[flavour], size)
               for flavour in flavours}
    if "blocking" in figures and "background" in figures:
        ratios = [background / blocking for background, blocking in
                  zip(figures["background"]["swap_s_rounds"], figures["blocking"]["swap_s_rounds"])]
        figures.update(swap_ratio=statistics.median(ratios), swap_ratio_worst=max(ratios),
                       swap_ratio_rounds=ratios)
    return figures


def pulse_summary(measured):
    """The pulse part's results (pulse_refresh.measure) with each path's runs replaced by
    their figures, per list and host."""
    flavours = measured["flavours"]

    def path_figures(path):
        lists = {name: {host: pulse_host_figures(flavours, hosts[host], path["lists"]["empty"][host],
                                                 measured["bytes"][name])
                        for host in hosts}
                 for name, hosts in path["lists"].items() if name != "empty"}
        return {"label": path["label"], "lists": lists}

    return dict(measured, paths=[path_figures(path) for path in measured["paths"]])
