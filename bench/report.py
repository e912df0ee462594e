"""The benchmark's report: results.md from a run's figures and its judgments, and the raw
figures as results.json."""
import json
import os
import statistics

import path_report
import pulse_report
from lists import LISTS, MAIN_LIST
from summary import lookup_figures, memory_growth
from targets import TARGETS, TLS_TARGET, rounds_over_counted, verdict

MIB = 1 << 20


# A row of the main table: what, measured, peer, ratio, the judgment ((value, target), or
# None for a row reported only) and the target's unit.
def refresh_rows(refresh, judged):
    main = refresh[MAIN_LIST]
    big = refresh["3M"]
    return [
        ("refresh in `watchlist-host` (load, refresh, one lookup, unload) / `curl -s -o /dev/null`",
         f"{main['native_s'] * 1000:.1f} ms", f"{main['curl_s'] * 1000:.1f} ms",
         f"{main['native_refresh']:.2f}x", judged["native_refresh"], "x"),
        ("peak memory above the same host with no list / the list's bytes",
         f"{(main['native_memory'] * main['bytes']) / MIB:.1f} MB", f"{main['bytes'] / MIB:.1f} MB",
         f"{main['native_memory']:.2f}x", judged["native_memory"], "x"),
        ("the same refresh in the DLL under Wine, less the host's start-up / curl (every round)",
         f"{statistics.median(main['dll_less_start_s']) * 1000:.1f} ms",
         f"{main['curl_s'] * 1000:.1f} ms",
         f"{main['dll_refresh']:.2f}x (worst {main['dll_refresh_worst']:.2f}x)",
         judged["dll_refresh"], "x"),
        ("the DLL's peak memory above the same host with no list / the list's bytes",
         f"{main['dll_peak_above_base'] / MIB:.1f} MB", f"{main['bytes'] / MIB:.1f} MB",
         f"{main['dll_memory']:.2f}x (worst {main['dll_memory_worst']:.2f}x)",
         judged["dll_memory"], "x"),
        ("the DLL's refresh at 3,000,000 names, less the host's start-up / curl (median of the rounds)",
         f"{statistics.median(big['dll_less_start_s']) * 1000:.1f} ms", f"{big['curl_s'] * 1000:.1f} ms",
         f"{big['dll_refresh']:.2f}x", judged["dll_refresh_3m_median"], "x"),
        ("the same at 3,000,000 names, its worst round",
         f"{max(big['dll_less_start_s']) * 1000:.1f} ms", f"{big['curl_s'] * 1000:.1f} ms",
         f"{big['dll_refresh_worst']:.2f}x", judged["dll_refresh_3m_worst"], "x"),
        ("the DLL's peak memory at 3,000,000 names above its base / the list's bytes (every round)",
         f"{big['dll_peak_above_base'] / MIB:.1f} MB", f"{big['bytes'] / MIB:.1f} MB",
         f"{big['dll_memory']:.2f}x (worst {big['dll_memory_worst']:.2f}x)",
         judged["dll_memory_3m"], "x"),
    ]


def lookup_rows(lookup, dll, judged):
    figures = lookup_figures(lookup, dll)
    passed = figures["pass_us"]
    return [
        ("a miss over 1M names, native, a new name each call", f"{figures['new_miss_us']:.1f} us",
         f"pass {passed:.1f} us", f"{figures['new_miss_over_pass']:.2f}x the pass",
         judged["native_miss_us"], " us"),
        ("a miss over 1M names, native, one name again and again", f"{figures['repeated_miss_us']:.1f} us",
         f"pass {passed:.1f} us", f"{figures['repeated_miss_over_pass']:.2f}x the pass", None, ""),
        ("a miss over 1M names, the DLL under Wine, a new name each call", f"{dll['miss_new_us']:.1f} us",
         f"pass {dll['pass_us']:.1f} us", f"{figures['dll_new_miss_over_pass']:.2f}x the pass",
         judged["dll_miss_us"], " us"),
        ("a miss over 1M names, the DLL under Wine, one name again and again", f"{dll['miss_us']:.1f} us",
         f"pass {dll['pass_us']:.1f} us", f"{figures['dll_repeated_miss_over_pass']:.2f}x the pass",
         None, ""),
        ("a hit on one of the last 256 names / a miss, a new name each call (native; DLL)",
         f"{figures['new_hit_us']:.1f} us; {dll['hit_last_new_us']:.1f} us",
         f"{figures['new_paired_miss_us']:.1f} us; {dll['miss_new_us']:.1f} us",
         f"{figures['new_hit_over_miss']:.3f}; {figures['dll_new_hit_over_miss']:.3f}",
         judged["hit_over_miss"], ""),
        ("a hit on the last name / a miss, one name each again and again (native; DLL)",
         f"{figures['hit_us']:.1f} us; {dll['hit_last_us']:.1f} us",
         f"{figures['paired_miss_us']:.1f} us; {dll['miss_us']:.1f} us",
         f"{figures['hit_over_miss']:.3f}; {figures['dll_hit_over_miss']:.3f}", None, ""),
        ("a `SQPulse` at which nothing is due (native; DLL under Wine)",
         f"{figures['pulse_ns']:.1f} ns; {dll['pulse_ns']:.1f} ns", "", "", judged["pulse_ns"], " ns"),
    ]


def memory_rows(memory, judged):
    native, dll = memory["native"], memory["dll"]
    native_growth, dll_growth = memory_growth(memory)
    return [
        (f"memory after {int(native['refreshes'])} refreshes of the same list / after 10 "
         "(native; DLL's code under Wine)",
         f"{native['resident_after_last'] / MIB:.1f} MB; {dll['resident_after_last'] / MIB:.1f} MB",
         f"{native['resident_after_10'] / MIB:.1f} MB; {dll['resident_after_10'] / MIB:.1f} MB",
         f"{native_growth / MIB:+.2f} MB; {dll_growth / MIB:+.2f} MB",
         judged["refresh_memory_growth"], " B"),
    ]


def table_lines(rows):
    lines = ["| figure | measured | peer | ratio | target | |", "|---|---|---|---|---|---|"]
    for what, measured, peer, ratio, judgment, unit in rows:
        if judgment is None:
            lines.append(f"| {what} | {measured} | {peer} | {ratio} | reported | |")
            continue
        value, target = judgment
        target_text = f"<= {target}{unit}" if unit != " B" else "flat (within 1 MB)"
        lines.append(f"| {what} | {measured} | {peer} | {ratio} | {target_text} | {verdict(value, target)} |")
    return lines


def sizes_lines(refresh):
    lines = ["The DLL's rows at every size (worst round in brackets):", "",
             "| names (bytes) | DLL refresh less start-up | / curl | DLL peak memory above base | / bytes | "
             "native refresh | / curl | curl |", "|---|---|---|---|---|---|---|---|"]
    for name, count, _ in LISTS:
        row = refresh[name]
        less = row["dll_less_start_s"]
        lines.append(
            f"| {count:,} ({row['bytes'] / MIB:.1f} MB) | {statistics.median(less) * 1000:.0f} ms "
            f"({max(less) * 1000:.0f} ms) | {row['dll_refresh']:.2f}x ({row['dll_refresh_worst']:.2f}x) | "
            f"{row['dll_peak_above_base'] / MIB:.1f} MB | {row['dll_memory']:.2f}x ({row['dll_memory_worst']:.2f}x) | "
            f"{row['native_s'] * 1000:.1f} ms | {row['native_refresh']:.2f}x | {row['curl_s'] * 1000:.1f} ms |")
    big = refresh["3M"]
    rounds_over, rounds, tries_over, tries = rounds_over_counted(big)
    lines += ["", f"At 3,000,000 names {rounds_over} of the DLL's {rounds} rounds "
              f"were above {TARGETS['dll_refresh_3m_counted']:g}x curl ({tries_over} of its {tries} single tries), "
              f"the median {big['dll_refresh']:.2f}x (target <= {TARGETS['dll_refresh_3m_median']}x), "
              f"the worst round {big['dll_refresh_worst']:.2f}x (target <= {TARGETS['dll_refresh_3m_worst']}x).",
              ""]
    return lines


def tls_lines(tls_refresh, judged):
    """The refresh over TLS on loopback: the native module built for the https:// location
    against curl --cacert of the same URL, held at each size; the DLLs under Wine beside
    it, reported (their TLS is Wine's)."""
    lines = ["Over TLS: nginx serves the same lists over TLS 1.2 and 1.3 with a certificate of "
             "the benchmark's own CA, made at bench time; the modules are built for the `https://` "
             "location and pin that CA, curl is given it with `--cacert`. Alternating rounds as for "
             "the plain refresh (the hosts' empty list the plain one: their start-up); the "
             "DLLs' rows are reported, with no target (Wine's TLS sets their pace).", "",
             "| names (bytes) | curl --cacert | native refresh | / curl | target | | "
             "DLL refresh less start-up | / curl | 64-bit DLL | / curl | native peak above base |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for name, row in tls_refresh.items():
        value, target = judged[name]
        dll64 = (f"{statistics.median(row['dll64_less_start_s']) * 1000:.0f} ms | "
                 f"{row['dll64_refresh']:.2f}x" if "dll64_s" in row else " | ")
        lines.append(
            f"| {row['names']:,} ({row['bytes'] / MIB:.1f} MB) | {row['curl_s'] * 1000:.1f} ms | "
            f"{row['native_s'] * 1000:.1f} ms | {row['native_refresh']:.2f}x | <= {TLS_TARGET}x | "
            f"{verdict(value, target)} | {statistics.median(row['dll_less_start_s']) * 1000:.0f} ms "
            f"(worst {max(row['dll_less_start_s']) * 1000:.0f} ms) | {row['dll_refresh']:.2f}x "
            f"(worst {row['dll_refresh_worst']:.2f}x) | {dll64} | "
            f"{row['native_memory'] * row['bytes'] / MIB:.1f} MB |")
    return lines + [""]


def dll64_lines(results):
    """The 64-bit DLL beside the 32-bit one, both under Wine (the 64-bit one in a 64-bit
    prefix): the refresh at every size and the lookup; reported, no target."""
    lines = ["The 64-bit DLL (windows-x64, under 64-bit Wine) beside the 32-bit one, measured in "
             "the same alternating rounds: reported only, no target.", ""]
    refresh = results.get("refresh", {})
    if refresh and all("dll64_s" in refresh[name] for name, _, _ in LISTS):
        lines += ["| names (bytes) | 32-bit refresh less start-up | / curl | 64-bit refresh less "
                  "start-up | / curl | 64-bit / 32-bit | 32-bit peak above base | 64-bit peak "
                  "above base |", "|---|---|---|---|---|---|---|---|"]
        for name, count, _ in LISTS:
            row = refresh[name]
            less32 = statistics.median(row["dll_less_start_s"])
            less64 = statistics.median(row["dll64_less_start_s"])
            lines.append(
                f"| {count:,} ({row['bytes'] / MIB:.1f} MB) | {less32 * 1000:.0f} ms | "
                f"{row['dll_refresh']:.2f}x | {less64 * 1000:.0f} ms | {row['dll64_refresh']:.2f}x | "
                f"{less64 / less32:.2f} | {row['dll_peak_above_base'] / MIB:.1f} MB | "
                f"{row['dll64_peak_above_base'] / MIB:.1f} MB |")
        lines.append("")
    if "dll64_lookup" in results:
        dll, dll64 = results["dll_lookup"], results["dll64_lookup"]
        lines += ["| lookup over 1M names (medians) | 32-bit DLL | 64-bit DLL | 64-bit / 32-bit |",
                  "|---|---|---|---|"]
        for what, key, unit in [("a miss, a new name each call", "miss_new_us", "us"),
                                ("a miss, one name again and again", "miss_us", "us"),
                                ("a hit on one of the last 256 names, a new one each call",
                                 "hit_last_new_us", "us"),
                                ("a hit on the last name, again and again", "hit_last_us", "us"),
                                ("one pass over the scanned memory", "pass_us", "us"),
                                ("a `SQPulse` at which nothing is due", "pulse_ns", "ns")]:
            lines.append(f"| {what} | {dll[key]:.1f} {unit} | {dll64[key]:.1f} {unit} | "
                         f"{dll64[key] / dll[key]:.2f} |")
        lines.append("")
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


def write_report(out, results, judged):
    """results.md from what this run measured and its judgments (targets.judge)."""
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
        rows += refresh_rows(results["refresh"], judged["refresh"])
    if "lookup" in results:
        rows += lookup_rows(results["lookup"], results["dll_lookup"], judged["lookup"])
    if "refresh_memory" in results:
        rows += memory_rows(results["refresh_memory"], judged["refresh_memory"])
    if rows:
        lines += table_lines(rows) + [""]
    if "refresh" in results:
        lines += sizes_lines(results["refresh"])
    if "tls_refresh" in results:
        lines += tls_lines(results["tls_refresh"], judged["tls_refresh"])
    if "dll64_lookup" in results or "dll64_s" in results.get("refresh", {}).get(MAIN_LIST, {}):
        lines += dll64_lines(results)
    if "path" in results:
        sizes = {name: (count, os.path.getsize(f"{results['data']}/nginx/www/{name}/Watchlist/names.txt"))
                 for name, count, _ in LISTS}
        lines += path_report.lines(results["path"], sizes, judged["path"])
    if "pulse" in results:
        lines += pulse_report.lines(results["pulse"], judged["pulse"])
    if "lookup" in results:
        lines += lookup_table_lines(results["lookup"])
    with open(f"{out}/results.md", "w") as report:
        report.write("\n".join(lines))


def write_results(out, results):
    """results.json: every figure of the run, the tries of every round among them."""
    with open(f"{out}/results.json", "w") as raw:
        json.dump(results, raw, indent=1)
