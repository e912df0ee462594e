"""The benchmark's targets, and the judging of a run's figures against them: which value is
held to which target, and whether the emulated path did what it was set to."""
from lists import MAIN_LIST, TLS_LISTS
from summary import lookup_figures, memory_growth

TARGETS = {
    "native_refresh": 1.3, "native_memory": 1.25, "dll_refresh": 3.0, "dll_memory": 1.5,
    # At 3,000,000 names the DLL's worst round sits at the machine's noise (a Wine start
    # varies by tens of milliseconds): its median is held, and every round within a bound.
    "dll_refresh_3m_median": 2.5, "dll_refresh_3m_worst": 4.0, "dll_refresh_3m_counted": 3.0,
    "native_miss_us": 150.0, "dll_miss_us": 250.0, "hit_over_miss": 1.05, "pulse_ns": 20.0,
    "refresh_memory_growth": 1 << 20,
}
# Across the emulated path: each host's refresh against curl's download, the worse of the two.
PATH_TARGET = 1.1
# Over TLS: the native refresh against curl --cacert of the same URL, at each size, on
# loopback; across the emulated path the native refresh is held to PATH_TARGET. The DLL's
# TLS is Wine's: it is reported, never held.
TLS_TARGET = 1.2
# While a refresh runs in the background: the longest pulse and the longest lookup between
# pulses, natively and the DLL's code under Wine (microseconds), and the refresh's time from
# the due pulse to the swap against the blocking refresh's on the same path. The blocking
# refresh's rows are reported beside them, never held.
PULSE_TARGETS_US = {"native": 2000.0, "dll": 5000.0}
# The time to the swap is held where the network sets the download's pace, across the
# emulated path. On loopback the blocking download takes 11 to 85 ms, and pulses of at most
# 2 ms every 10 ms give a download a fifth of the time at most, so there the host's pulse
# rate sets the pace: reported, never held.
PULSE_SWAP_TARGET = 1.2
PULSE_SWAP_HELD_ON_LOOPBACK = False


def met(value, target):
    return value <= target


def verdict(value, target):
    return "met" if met(value, target) else "**missed**"


def refresh_judgments(refresh):
    """The refresh on loopback: figure -> (value, target). The DLL is held in every round
    at 1M names, and at 3M by its median and its worst round apart."""
    main, big = refresh[MAIN_LIST], refresh["3M"]
    return {"native_refresh": (main["native_refresh"], TARGETS["native_refresh"]),
            "native_memory": (main["native_memory"], TARGETS["native_memory"]),
            "dll_refresh": (main["dll_refresh_worst"], TARGETS["dll_refresh"]),
            "dll_memory": (main["dll_memory_worst"], TARGETS["dll_memory"]),
            "dll_refresh_3m_median": (big["dll_refresh"], TARGETS["dll_refresh_3m_median"]),
            "dll_refresh_3m_worst": (big["dll_refresh_worst"], TARGETS["dll_refresh_3m_worst"]),
            "dll_memory_3m": (big["dll_memory_worst"], TARGETS["dll_memory"])}


def rounds_over_counted(big):
    """At 3M names, the DLL's rounds and single tries above the counted bound: (rounds over,
    rounds, tries over, tries). Reported, not held."""
    counted = TARGETS["dll_refresh_3m_counted"]
    single = [ratio for round_ratios in big["dll_refresh_tries"] for ratio in round_ratios]
    rounds = big["dll_refresh_rounds"]
    return (sum(ratio > counted for ratio in rounds), len(rounds),
            sum(ratio > counted for ratio in single), len(single))


def tls_judgments(tls_refresh):
    """The refresh over TLS on loopback: the native one at each size (list -> (value, target))."""
    return {name: (tls_refresh[name]["native_refresh"], TLS_TARGET) for name in TLS_LISTS
            if name in tls_refresh}


def lookup_judgments(figures, dll):
    """The lookup (summary.lookup_figures) and the pulse, native and DLL: the misses on new
    names, and the worse of the two of a hit over its miss and of a pulse."""
    return {"native_miss_us": (figures["new_miss_us"], TARGETS["native_miss_us"]),
            "dll_miss_us": (dll["miss_new_us"], TARGETS["dll_miss_us"]),
            "hit_over_miss": (max(figures["new_hit_over_miss"], figures["dll_new_hit_over_miss"]),
                              TARGETS["hit_over_miss"]),
            "pulse_ns": (max(figures["pulse_ns"], dll["pulse_ns"]), TARGETS["pulse_ns"])}


def memory_judgments(growth):
    """Memory over many refreshes (summary.memory_growth): the larger growth of the two."""
    return {"refresh_memory_growth": (max(growth), TARGETS["refresh_memory_growth"])}


def path_as_set(path):
    """Whether a path's check shows it as set: ping's round trip within 10% of twice the
    delay, and curl's download lost under 0.1% of its frames each way on a path without
    loss, and of its data frames within half of the loss set on a lossy one. There the
    switch drops some of the many acknowledgements that a loss brings (each out-of-order
    frame is acknowledged) on top of the loss set: they are reported, not held to it."""
    pinged, curl = path["check"]["ping"], path["check"]["downloads"]["curl"]
    expected_rtt = 2 * path["delay_ms"]
    rtt_as_set = abs(pinged["rtt_avg_ms"] - expected_rtt) <= 0.1 * expected_rtt
    loss = path["loss_percent"] / 100

    def loss_as_set(measured):
        return measured < 0.001 if loss == 0 else abs(measured - loss) <= loss / 2

    return (rtt_as_set and loss_as_set(curl["data_lost"])
            and (loss > 0 or loss_as_set(curl["acks_lost"])))


def path_judgments(path_results):
    """Across the emulated path: (path index, list) -> (the worse host's ratio, target), and
    over TLS (path index, list, "tls") -> (the native host's ratio, target)."""
    judged = {}
    for index, path in enumerate(path_results["paths"]):
        for name, row in path["lists"].items():
            judged[(index, name)] = (max(row["native_ratio"], row["dll_ratio"]), PATH_TARGET)
            if "tls" in row:
                judged[(index, name, "tls")] = (row["tls"]["native_ratio"], PATH_TARGET)
    return judged


def pulse_judgments(pulse):
    """The background refresh's calls and time: (path index, list, host, figure) ->
    (value, target), figure being pulse and lookup (the longest over every round) and swap
    (the median of the rounds' ratios to the blocking refresh). A run without the background
    build has its pulse figure held as missed: the part shows nothing it was meant to."""
    judged = {}
    for index, path in enumerate(pulse["paths"]):
        for name, hosts in path["lists"].items():
            for host, figures in hosts.items():
                target = PULSE_TARGETS_US[host]
                background = figures.get("background")
                if background is None:
                    judged[(index, name, host, "pulse")] = (float("inf"), target)
                    continue
                judged[(index, name, host, "pulse")] = (background["pulse_max_us"], target)
                judged[(index, name, host, "lookup")] = (background["lookup_max_us"], target)
                if path["label"] != "loopback" or PULSE_SWAP_HELD_ON_LOOPBACK:
                    judged[(index, name, host, "swap")] = (figures["swap_ratio"],
                                                           PULSE_SWAP_TARGET)
    return judged


def judge(results):
    """Every judgment of the parts a run measured, by part, and whether all were met and
    every path was as set."""
    judged = {}
    if "refresh" in results:
        judged["refresh"] = refresh_judgments(results["refresh"])
    if "tls_refresh" in results:
        judged["tls_refresh"] = tls_judgments(results["tls_refresh"])
    if "lookup" in results:
        figures = lookup_figures(results["lookup"], results["dll_lookup"])
        judged["lookup"] = lookup_judgments(figures, results["dll_lookup"])
    if "refresh_memory" in results:
        judged["refresh_memory"] = memory_judgments(memory_growth(results["refresh_memory"]))
    if "path" in results:
        judged["path"] = path_judgments(results["path"])
    if "pulse" in results:
        judged["pulse"] = pulse_judgments(results["pulse"])
    all_met = all(met(value, target) for part in judged.values() for value, target in part.values())
    if "path" in results:
        all_met = all_met and all(path["check"]["as_set"] for path in results["path"]["paths"])
    return judged, all_met
