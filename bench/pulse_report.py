"""The report's section on the host's pulses while a refresh runs: per path, list and host,
the blocking refresh beside the background one, with the background one's verdicts."""
from targets import PULSE_SWAP_TARGET, PULSE_TARGETS_US, verdict

MIB = 1 << 20
HOST_NAMES = {"native": "native", "dll": "DLL's code under Wine"}


def milliseconds(microseconds):
    return f"{microseconds / 1000:.2f} ms"


def row_verdicts(judged, key):
    """The background row's verdicts: its pulse, its lookup, its time to the swap."""
    parts = []
    for figure in ("pulse", "lookup", "swap"):
        if key + (figure,) in judged:
            value, target = judged[key + (figure,)]
            parts.append(f"{figure} {verdict(value, target)}")
    return ", ".join(parts)


def row(path, name, size, host, flavour, figures, judged, key):
    runs = figures[flavour]
    target = PULSE_TARGETS_US[host]
    over = runs[f"pulse_over_{'2ms' if host == 'native' else '5ms'}"]
    ratio = f"{figures['swap_ratio']:.2f}x (worst {figures['swap_ratio_worst']:.2f}x)" \
        if flavour == "background" and "swap_ratio" in figures else ""
    if flavour == "background":
        swap_text = (f"swap <= {PULSE_SWAP_TARGET}x blocking" if key + ("swap",) in judged
                     else "swap reported")
        target_text = f"calls <= {milliseconds(target)}, {swap_text} | " + row_verdicts(judged, key)
    else:
        target_text = "reported |"
    return (f"| {path} | {name} ({size / MIB:.1f} MB) | {HOST_NAMES[host]} | {flavour} | "
            f"{milliseconds(runs['pulse_max_us'])} ({milliseconds(runs['pulse_max_median_us'])}) | "
            f"{runs['pulse_p99_us']:.0f} us | {over:.0f} of {runs['pulse_count']:.0f} | "
            f"{milliseconds(runs['lookup_max_us'])} ({milliseconds(runs['lookup_max_median_us'])}) | "
            f"{runs['swap_s'] * 1000:.0f} ms | {ratio} | {runs['refresh_pulses']:.0f} | "
            f"{runs['peak_above_base'] / MIB:.1f} MB, {runs['memory']:.2f}x | {target_text} |")


def lines(pulse, judged):
    """The section's lines from the pulse part's figures (summary.pulse_summary) and its
    judgments (targets.pulse_judgments)."""
    section = ["## The host's pulses while a refresh runs", "",
               f"A program pulses as a host does, every {pulse['period_ms']} ms, with a lookup of a "
               "name not on the list between two pulses; it loads the list, makes the next pulse "
               "due, and goes on until the refresh has swapped and "
               f"{pulse['after_ms']} ms more. Built over the blocking refresh (where the due pulse "
               "takes the whole download) and over the background one; natively, and the DLL's "
               "code as a Windows program under Wine. In each of "
               f"{pulse['rounds']} rounds both refreshes run one after the other, in turns which "
               "first. Longest call: over every round (the median of the rounds' longest in "
               "brackets); the 99th percentile and the swap time are medians of the rounds; the "
               "time from the due pulse to the swap is set against the blocking refresh's of the "
               "same round; peak memory is the process's above its run with the empty list.", ""]
    if "background" not in pulse["flavours"]:
        section += ["**No background build was measured**: the blocking refresh's rows alone, "
                    "and the part's targets are missed.", ""]
    section += ["| path | names (bytes) | host | refresh | longest pulse | pulse p99 | pulses over "
                "target | longest lookup | due pulse to swap | / blocking | pulses to swap | peak "
                "above base, / bytes | target | |",
                "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for index, path in enumerate(pulse["paths"]):
        for name, hosts in path["lists"].items():
            for host, figures in hosts.items():
                for flavour in pulse["flavours"]:
                    section.append(row(path["label"], name, pulse["bytes"][name], host, flavour,
                                       figures, judged, (index, name, host)))
    return section + [""]
