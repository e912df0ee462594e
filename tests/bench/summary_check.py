#!/usr/bin/env python3
"""The benchmark's statistics (bench/summary.py) on rounds small enough to work out by hand:
each row's figures follow from the definitions, a try's ratio set against the peer's run of
the same try, a round's ratio the median of its tries', the figure the median of the
rounds'. And the TLS rows' judgments (bench/targets.py) and their table (bench/report.py)
from such figures."""
import math
import statistics
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import pulse_report  # noqa: E402
import report  # noqa: E402
import summary  # noqa: E402
import targets  # noqa: E402

# Each row: what it shows, the host's seconds per round and try, the peer's, the base's (or
# None), then each round's ratio, their median, and the ratio of the host's median round to
# the peer's (None where a base is taken off).
RATIO_ROWS = [
    ("a median of ratios is not the ratio of medians",
     [[2], [3], [10]], [[1], [3], [4]], None, [2, 1, 2.5], 2, 1),
    ("a try is set against the peer's run of the same try",
     [[2, 6, 4]], [[1, 3, 8]], None, [2], 2, 4 / 3),
    ("the base's run of the same try is taken off first, and two tries give their mean",
     [[5, 9]], [[2, 2]], [[1, 3]], [2.5], 2.5, None),
    ("the median of an even count of rounds is the mean of the middle two",
     [[3], [4], [12], [20]], [[1], [2], [3], [4]], None, [3, 2, 4, 5], 3.5, 8 / 2.5),
]

# Three rounds of two tries of every command of a refresh on loopback, and its peaks.
REFRESH_TRIES = {"curl": [[1, 1], [2, 2], [1, 3]], "native": [[2, 2], [2, 4], [3, 3]],
                 "native_empty": [[1, 1], [1, 1], [1, 1]], "dll": [[4, 6], [6, 8], [5, 9]],
                 "dll_empty": [[2, 2], [2, 4], [3, 3]]}
REFRESH_PEAKS = {"curl": [0, 0, 0], "native": [30, 40, 50], "native_empty": [10, 10, 10],
                 "dll": [50, 30, 70], "dll_empty": [10, 10, 10]}
# What the summary makes of them, with 20 bytes of list.
REFRESH_FIGURES = [
    ("curl_s", 2), ("native_s", 3), ("native_empty_s", 1), ("dll_s", 7), ("dll_empty_s", 3),
    ("native_refresh", 1.5), ("native_refresh_pairs", [2, 1.5, 1.5]),
    ("dll_refresh_tries", [[2, 4], [2, 2], [2, 2]]), ("dll_refresh_rounds", [3, 2, 2]),
    ("dll_refresh", 2), ("dll_refresh_worst", 3), ("dll_less_start_s", [3, 4, 4]),
    ("native_memory", 1.5), ("native_memory_worst", 2), ("dll_memory", 2), ("dll_memory_worst", 3),
    ("dll_peak_above_base", 40),
]
# The same tries across the emulated path, curl, native, dll and dll_empty.
PATH_FIGURES = [
    ("curl_s", 2), ("native_s", 3), ("dll_s", 7), ("dll_empty_s", 3), ("dll_less_start_s", 4),
    ("native_rounds", [2, 1.5, 2]), ("native_ratio", 2), ("native_ratio_worst", 2),
    ("dll_rounds", [3, 2, 2]), ("dll_ratio", 2), ("dll_ratio_worst", 3),
]


def close(value, expected):
    if isinstance(expected, list):
        return len(value) == len(expected) and all(map(close, value, expected))
    return math.isclose(value, expected)


class SummaryTest(unittest.TestCase):
    def test_ratios_over_paired_alternating_runs(self):
        for what, host, peer, base, rounds, median, of_medians in RATIO_ROWS:
            with self.subTest(what):
                got = summary.round_ratios(host, peer, base)
                self.assertTrue(close(got, rounds), got)
                self.assertTrue(close(statistics.median(got), median))
                if of_medians is not None:
                    ratio = summary.median_of_rounds(host) / summary.median_of_rounds(peer)
                    self.assertTrue(close(ratio, of_medians), ratio)

    def test_refresh_figures(self):
        figures = summary.refresh_summary({"names": 5, "bytes": 20, "rounds": 3,
                                           "tries": REFRESH_TRIES, "peaks": REFRESH_PEAKS})
        for key, expected in REFRESH_FIGURES:
            with self.subTest(key):
                self.assertTrue(close(figures[key], expected), figures[key])

    def test_the_64_bit_dll_figures_follow_the_same_definitions(self):
        # The 64-bit DLL's runs are the 32-bit one's swapped round for round: its figures
        # are those a 32-bit DLL with these runs gives, under its own keys.
        swapped = {"dll": REFRESH_TRIES["dll_empty"], "dll_empty": [[1, 1], [1, 1], [1, 1]]}
        swapped_peaks = {"dll": [20, 60, 40], "dll_empty": [10, 20, 10]}
        tries = dict(REFRESH_TRIES, dll64=swapped["dll"], dll64_empty=swapped["dll_empty"])
        peaks = dict(REFRESH_PEAKS, dll64=swapped_peaks["dll"], dll64_empty=swapped_peaks["dll_empty"])
        figures = summary.refresh_summary({"names": 5, "bytes": 20, "rounds": 3,
                                           "tries": tries, "peaks": peaks})
        alone = summary.refresh_summary({"names": 5, "bytes": 20, "rounds": 3,
                                         "tries": dict(REFRESH_TRIES, **swapped),
                                         "peaks": dict(REFRESH_PEAKS, **swapped_peaks)})
        for key, expected in REFRESH_FIGURES:
            with self.subTest(key):
                self.assertTrue(close(figures[key], expected), figures[key])
                if key.startswith("dll_"):
                    self.assertTrue(close(figures["dll64" + key[3:]], alone[key]),
                                    (figures["dll64" + key[3:]], alone[key]))
        self.assertTrue(close(figures["dll64_refresh_rounds"], [1, 1, 4 / 3]),
                        figures["dll64_refresh_rounds"])
        self.assertTrue(close(figures["dll64_peak_above_base"], 30), figures["dll64_peak_above_base"])

    def test_path_figures(self):
        tried = {key: REFRESH_TRIES[key] for key in ("curl", "native", "dll", "dll_empty")}
        figures = summary.path_list_summary(tried)
        for key, expected in PATH_FIGURES:
            with self.subTest(key):
                self.assertTrue(close(figures[key], expected), figures[key])


    def test_path_figures_over_tls_follow_the_same_definitions(self):
        # Over TLS the commands are another set in the same rounds: their figures are those
        # the plain ones give with these runs, under "tls", the DLL less the same empty host.
        plain = {key: REFRESH_TRIES[key] for key in ("curl", "native", "dll", "dll_empty")}
        tls = {"curl_tls": [[2, 2], [1, 1], [4, 4]], "native_tls": [[2, 2], [3, 3], [4, 4]],
               "dll_tls": [[6, 6], [4, 4], [9, 9]]}
        figures = summary.path_list_figures(dict(plain, **tls))
        for key, expected in PATH_FIGURES:
            with self.subTest(key):
                self.assertTrue(close(figures[key], expected), figures[key])
        over_tls = [("curl_s", 2), ("native_rounds", [1, 3, 1]), ("native_ratio", 1),
                    ("native_ratio_worst", 3), ("dll_rounds", [2, 1, 1.5]), ("dll_ratio", 1.5),
                    ("dll_less_start_s", 4)]
        for key, expected in over_tls:
            with self.subTest("tls " + key):
                self.assertTrue(close(figures["tls"][key], expected), figures["tls"][key])
        self.assertNotIn("tls", summary.path_list_figures(plain))


# Each row: the native refresh over TLS at 1M and at 3M names, and whether the run meets
# its targets (at most 1.2x curl at each size).
TLS_JUDGMENT_ROWS = [((1.1, 1.19), True), ((1.1, 1.3), False), ((1.25, 1.0), False)]


def tls_row(names, native_refresh, dll_refresh):
    return {"names": names, "bytes": 20, "curl_s": 0.02, "native_s": 0.02 * native_refresh,
            "native_refresh": native_refresh, "native_memory": 1.2,
            "dll_less_start_s": [0.03, 0.05], "dll_refresh": dll_refresh,
            "dll_refresh_worst": dll_refresh * 2}


class TlsTargetTest(unittest.TestCase):
    def test_the_native_refresh_is_held_at_each_size_and_the_dll_never(self):
        for (at_1m, at_3m), met in TLS_JUDGMENT_ROWS:
            with self.subTest((at_1m, at_3m)):
                # A DLL far past any target: it is reported, not held.
                results = {"tls_refresh": {"1M": tls_row(1_000_000, at_1m, 9.0),
                                           "3M": tls_row(3_000_000, at_3m, 9.0)}}
                judged, all_met = targets.judge(results)
                self.assertEqual(judged["tls_refresh"], {"1M": (at_1m, targets.TLS_TARGET),
                                                         "3M": (at_3m, targets.TLS_TARGET)})
                self.assertEqual(all_met, met)
                lines = report.tls_lines(results["tls_refresh"], judged["tls_refresh"])
                rows = [line for line in lines if line.startswith("| 1,000,000") or
                        line.startswith("| 3,000,000")]
                self.assertEqual(len(rows), 2)
                verdicts = [("**missed**" in row) for row in rows]
                self.assertEqual(verdicts, [at_1m > 1.2, at_3m > 1.2])

    def test_across_the_path_the_native_refresh_over_tls_is_held_too(self):
        row = {"native_ratio": 1.0, "dll_ratio": 1.0,
               "tls": {"native_ratio": 1.15, "dll_ratio": 5.0}}
        judged = targets.path_judgments({"paths": [{"lists": {"1M": row}}]})
        self.assertEqual(judged, {(0, "1M"): (1.0, targets.PATH_TARGET),
                                  (0, "1M", "tls"): (1.15, targets.PATH_TARGET)})


def pulse_run(swap_ms, pulse_max_us, lookup_max_us, peak, over_2ms=0, over_5ms=0):
    """One run of pulse_timing as the part reads it: the figures it prints, and its peak."""
    return {"swap_ms": swap_ms, "refresh_pulses": swap_ms / 10, "period_ms": 10.0,
            "pulse_max_us": pulse_max_us, "pulse_p99_us": pulse_max_us / 2, "pulse_count": 100,
            "pulse_over_2ms": over_2ms, "pulse_over_5ms": over_5ms,
            "lookup_max_us": lookup_max_us, "lookup_p99_us": lookup_max_us / 2,
            "lookup_count": 100, "lookup_over_2ms": 0, "lookup_over_5ms": 0, "peak": peak}


# Three rounds of one host: the blocking refresh's runs, the background one's, the empty
# list's (the same for both refreshes), 10 bytes of list.
PULSE_BLOCKING = [pulse_run(100, 100000, 80, 30, 1, 1), pulse_run(200, 200000, 90, 30, 1, 1),
                  pulse_run(400, 400000, 70, 40, 1, 1)]
PULSE_BACKGROUND = [pulse_run(110, 900, 85, 50), pulse_run(260, 1500, 95, 45, 0, 0),
                    pulse_run(420, 1100, 3000, 40, 2, 0)]
PULSE_EMPTY = [pulse_run(1, 10, 1, 10), pulse_run(1, 10, 1, 20), pulse_run(1, 10, 1, 10)]
# What the summary makes of them.
PULSE_FIGURES = [
    ("blocking", "pulse_max_us", 400000), ("blocking", "pulse_max_median_us", 200000),
    ("blocking", "swap_s", 0.2), ("blocking", "memory", 2.0), ("blocking", "memory_worst", 3.0),
    ("blocking", "peak_above_base", 20), ("blocking", "pulse_over_2ms", 3),
    ("background", "pulse_max_us", 1500), ("background", "pulse_max_median_us", 1100),
    ("background", "pulse_p99_us", 550), ("background", "lookup_max_us", 3000),
    ("background", "lookup_max_median_us", 95), ("background", "swap_s_rounds", [0.11, 0.26, 0.42]),
    ("background", "memory", 3.0), ("background", "memory_worst", 4.0),
    ("background", "pulse_over_2ms", 2), ("background", "pulse_count", 300),
    (None, "swap_ratio_rounds", [1.1, 1.3, 1.05]), (None, "swap_ratio", 1.1),
    (None, "swap_ratio_worst", 1.3),
]


def pulse_results(flavours, native, dll, label="loopback"):
    """The pulse part's raw results over one path and the 1M list: per host its rounds."""
    lists = {"empty": {"native": {flavour: PULSE_EMPTY for flavour in flavours},
                       "dll": {flavour: PULSE_EMPTY for flavour in flavours}},
             "1M": {"native": native, "dll": dll}}
    return {"period_ms": 10, "after_ms": 500, "rounds": 3, "flavours": flavours,
            "bytes": {"1M": 10}, "paths": [{"label": label, "lists": lists}]}


class PulseTest(unittest.TestCase):
    def test_pulse_figures(self):
        runs = {"blocking": PULSE_BLOCKING, "background": PULSE_BACKGROUND}
        figures = summary.pulse_summary(pulse_results(list(runs), runs, runs))
        host = figures["paths"][0]["lists"]["1M"]["native"]
        for flavour, key, expected in PULSE_FIGURES:
            with self.subTest((flavour, key)):
                value = host[key] if flavour is None else host[flavour][key]
                self.assertTrue(close(value, expected), value)
        self.assertNotIn("empty", figures["paths"][0]["lists"])

    def test_the_background_calls_are_held_to_each_hosts_target_and_its_time_to_the_blocking_one(self):
        # Each row: the background runs of the native host and of the DLL, and the
        # judgments that miss. PULSE_BACKGROUND's longest lookup (3 ms) is over the native
        # target and under the DLL's; its median swap ratio 1.1 is under 1.2.
        slow = [dict(run, swap_ms=run["swap_ms"] * 1.5) for run in PULSE_BACKGROUND]
        quick_lookups = [dict(run, lookup_max_us=100) for run in PULSE_BACKGROUND]
        # Across the path the time to the swap is held too; on loopback, where the pulse
        # rate sets the download's pace, it is only reported.
        path = "path 100 ms"
        rows = [
            (path, quick_lookups, PULSE_BACKGROUND, set()),
            (path, PULSE_BACKGROUND, PULSE_BACKGROUND, {("native", "lookup")}),
            (path, quick_lookups, slow, {("dll", "swap")}),
            ("loopback", quick_lookups, slow, set()),
            (path, quick_lookups, [dict(run, pulse_max_us=5001) for run in PULSE_BACKGROUND],
             {("dll", "pulse")}),
        ]
        for label, native, dll, missed in rows:
            with self.subTest((label, missed)):
                results = {"pulse": summary.pulse_summary(pulse_results(
                    ["blocking", "background"], {"blocking": PULSE_BLOCKING, "background": native},
                    {"blocking": PULSE_BLOCKING, "background": dll}, label))}
                judged, all_met = targets.judge(results)
                got = {(host, figure) for (_, _, host, figure), (value, target)
                       in judged["pulse"].items() if not targets.met(value, target)}
                self.assertEqual(got, missed)
                self.assertEqual(len(judged["pulse"]), 6 if label == path else 4)
                self.assertEqual(all_met, not missed)
                # The blocking refresh's far longer pulses are reported, never held.
                lines = pulse_report.lines(results["pulse"], judged["pulse"])
                rows_of = {flavour: [line for line in lines if f"| {flavour} |" in line]
                           for flavour in ("blocking", "background")}
                self.assertEqual([len(rows_of[flavour]) for flavour in rows_of], [2, 2])
                self.assertTrue(all("reported" in line for line in rows_of["blocking"]))
                self.assertEqual(sum(line.count("**missed**") for line in rows_of["background"]),
                                 len(missed))

    def test_without_the_background_build_the_part_misses(self):
        results = {"pulse": summary.pulse_summary(pulse_results(
            ["blocking"], {"blocking": PULSE_BLOCKING}, {"blocking": PULSE_BLOCKING}))}
        judged, all_met = targets.judge(results)
        self.assertFalse(all_met)
        self.assertEqual(set(judged["pulse"]), {(0, "1M", "native", "pulse"), (0, "1M", "dll", "pulse")})
        lines = pulse_report.lines(results["pulse"], judged["pulse"])
        self.assertTrue(any("No background build" in line for line in lines))


if __name__ == "__main__":
    unittest.main()
