"""The benchmark's lists and the ports nginx serves them on: the one place the ports are
written. scripts/bench.sh runs this file for the ports it builds a module for.

Run as a program, prints the loopback ports, the emulated path's ports and the TLS ports
as three CMake lists on one line: WATCHLIST_BENCH_PORTS, WATCHLIST_BENCH_PATH_PORTS and
WATCHLIST_BENCH_TLS_PORTS.
"""

# The empty list, the base a host's start-up is measured on.
EMPTY_PORT = 18580
# Each list: its name, how many names it holds, its port on loopback.
LISTS = [("100k", 100_000, 18582), ("300k", 300_000, 18583), ("1M", 1_000_000, 18584),
         ("3M", 3_000_000, 18585)]
# The list whose figures the main table holds.
MAIN_LIST = "1M"
# The lists the emulated path's server serves, on the same ports as on loopback.
PATH_LISTS = ["1M", "3M"]
PORTS = dict((name, port) for name, _, port in LISTS)
# The lists served over TLS as well, each on a port of its own, on loopback and across the
# emulated path alike: a module built for an https:// location loads each.
TLS_LISTS = ["1M", "3M"]
TLS_PORTS = {"1M": 18594, "3M": 18595}
# The lists the host's pulses are timed over while they refresh (bench/pulse_refresh.py),
# served on ports of their own, on loopback and across the emulated path alike, and the
# empty list beside them, the base of the peak memory. The timing program is given its
# location when it runs, so no module is built for these.
PULSE_LISTS = ["1M", "3M"]
PULSE_PORTS = {"empty": 18600, "1M": 18604, "3M": 18605}


def loopback_ports():
    return [EMPTY_PORT] + [port for _, _, port in LISTS]


def path_ports():
    return [PORTS[name] for name in PATH_LISTS]


def tls_ports():
    return [TLS_PORTS[name] for name in TLS_LISTS]


if __name__ == "__main__":
    print(";".join(map(str, loopback_ports())), ";".join(map(str, path_ports())),
          ";".join(map(str, tls_ports())))
