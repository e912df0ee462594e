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


if __name__ == "__main__":
    unittest.main()
