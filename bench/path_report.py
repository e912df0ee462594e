"""The report's section on the emulated path: what each path did when checked, and the
refresh across it against curl's download, with each figure's verdict."""
from targets import PATH_TARGET, verdict

MIB = 1 << 20
# Clients of a path check, in the order they run, as the report names them.
CLIENT_NAMES = {"curl": "curl", "native": "native host", "dll": "DLL's host"}


def percent(value):
    return f"{value * 100:.2f}%"


def check_lines(results):
    """The path checks: what ping shows, then each client's download."""
    lines = ["What each path does: ping (400 echoes), and one download of the 3M list by each "
             "client before the rounds, with the frames lost each way (the taps' counters) and its "
             "connection every 50 ms as `ss -ti` shows it (first sample -> largest).", "",
             "| path | ping round trip least / average / most | ping echoes lost | as set |",
             "|---|---|---|---|"]
    for path in results["paths"]:
        pinged = path["check"]["ping"]
        lines.append(f"| {path['label']} | {pinged['rtt_min_ms']:.1f} / {pinged['rtt_avg_ms']:.1f} / "
                     f"{pinged['rtt_max_ms']:.1f} ms | {percent(pinged['lost'])} of {pinged['sent']} | "
                     + ("yes" if path["check"]["as_set"] else "**no**") + " |")
    lines += ["", "| path | client | time | data frames lost | ACK frames lost | receive buffer (rb) "
              "| rcv_space | rcv_ssthresh | server's cwnd | retransmitted | server's largest smoothed RTT |",
              "|---|---|---|---|---|---|---|---|---|---|---|"]
    for path in results["paths"]:
        for key, client in CLIENT_NAMES.items():
            download = path["check"]["downloads"][key]
            rb, space, threshold, cwnd = (download[field] for field in
                                          ("receive_buffer", "rcv_space", "rcv_ssthresh", "cwnd"))
            lines.append(
                f"| {path['label']} | {client} | {download['seconds']:.2f} s | "
                f"{percent(download['data_lost'])} of {download['data_frames']} | "
                f"{percent(download['acks_lost'])} of {download['ack_frames']} | "
                f"{rb[0] / MIB:.2f} -> {rb[1] / MIB:.2f} MB | {space[0] / 1024:.0f} KB -> {space[1] / MIB:.2f} MB | "
                f"{threshold[0] / 1024:.0f} KB -> {threshold[1] / MIB:.2f} MB | {cwnd[0]} -> {cwnd[1]} | "
                f"{download['retransmitted']} | {download['srtt_ms']:.0f} ms |")
    return lines


def tls_lines(results, sizes, judged):
    """The same paths over TLS, where the builds had the https:// modules: the native
    refresh held to the same target, the DLL's (Wine's TLS) reported beside it."""
    rows = [(path, name, row["tls"]) for path in results["paths"]
            for name, row in path["lists"].items() if "tls" in row]
    if not rows:
        return []
    section = ["", "The same over TLS, in the same rounds: curl with `--cacert` of the benchmark's "
               "CA against the modules built for the `https://` location that pin it. The native "
               "refresh is held to the target; the DLL's, whose TLS is Wine's, is reported.", "",
               "| path | names (bytes) | curl --cacert | native refresh | / curl | DLL refresh less "
               "start-up | / curl | target | |", "|---|---|---|---|---|---|---|---|---|"]
    indices = {id(path): index for index, path in enumerate(results["paths"])}
    for path, name, row in rows:
        count, size = sizes[name]
        value, target = judged[(indices[id(path)], name, "tls")]
        section.append(
            f"| {path['label']} | {count:,} ({size / MIB:.1f} MB) | {row['curl_s'] * 1000:.0f} ms | "
            f"{row['native_s'] * 1000:.0f} ms | {row['native_ratio']:.2f}x ({row['native_ratio_worst']:.2f}x) | "
            f"{row['dll_less_start_s'] * 1000:.0f} ms | {row['dll_ratio']:.2f}x ({row['dll_ratio_worst']:.2f}x) | "
            f"<= {PATH_TARGET}x (native) | {verdict(value, target)} |")
    return section


def lines(results, sizes, judged):
    """The section's lines from the path's results, the lists' (names, bytes) and the
    judgments (targets.path_judgments)."""
    section = ["## Across an emulated real path", "",
               "Two network namespaces joined through `vde_switch` and `wirefilter` (the client's tap "
               "on a switch, the server's plugged into wirefilter), at "
               f"{results['bandwidth'] * 8 / 1e6:.0f} Mbit/s; nginx serves the lists in the server's "
               "namespace, and curl, the native host and the DLL's host under Wine run in the client's, "
               f"in {results['rounds']} alternating rounds of {results['tries']} tries each. The server "
               f"sends with {results['congestion_control']}. A round's ratio is the median of its "
               "tries' ratios, each from one run of curl and the host (for the DLL, less the same host "
               "with an empty list from the client's own loopback, run right after); the figure is "
               "the median of the rounds, the worst round in brackets.", ""]
    section += check_lines(results)
    section += ["", "| path | names (bytes) | curl | native refresh | / curl | DLL refresh less start-up "
                "| / curl | target | |", "|---|---|---|---|---|---|---|---|---|"]
    for index, path in enumerate(results["paths"]):
        for name, row in path["lists"].items():
            count, size = sizes[name]
            value, target = judged[(index, name)]
            section.append(
                f"| {path['label']} | {count:,} ({size / MIB:.1f} MB) | {row['curl_s'] * 1000:.0f} ms | "
                f"{row['native_s'] * 1000:.0f} ms | {row['native_ratio']:.2f}x ({row['native_ratio_worst']:.2f}x) | "
                f"{row['dll_less_start_s'] * 1000:.0f} ms | {row['dll_ratio']:.2f}x ({row['dll_ratio_worst']:.2f}x) | "
                f"<= {PATH_TARGET}x | {verdict(value, target)} |")
    section += tls_lines(results, sizes, judged)
    if not all(path["check"]["as_set"] for path in results["paths"]):
        section += ["", "**A path did not do what it was set to** (ping's round trip off by more than "
                    "10%, or curl's download lost other than set): the run fails."]
    return section + [""]
