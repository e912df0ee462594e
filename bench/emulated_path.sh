#!/usr/bin/env bash
# The benchmark's emulated path: a server's and a client's network namespace joined through
# Debian's vde_switch and wirefilter, which delays and drops what crosses it as told.
#
#   bench/emulated_path.sh describe     the names and addresses, as KEY=VALUE lines
#   bench/emulated_path.sh address      the server's address, which the modules are built for
#   bench/emulated_path.sh up DIR       makes the namespaces and starts the path in them
#   bench/emulated_path.sh down DIR     ends every process in them and removes them
#
# The client's tap is a port of a vde_switch; the server's tap is plugged straight into
# wirefilter, whose other end is that switch. A switch hands each frame to wirefilter as a
# datagram on a Unix socket, and a send that finds the socket's buffer (the system's default,
# some 90 frames) full drops the frame: between two switches a burst of the sender's lost
# 0.5 to 9% of its frames on a path meant to lose none. A tap queues what wirefilter has not
# read yet instead (10,000 frames here), as a router's queue does. (wirefilter takes a tap
# on one side only: the first of its two plugs is named up to the first colon.) wirefilter
# listens for commands on DIR/wirefilter.mgmt (`delay MS` and `loss PERCENT` each way,
# `bandwidth BYTES_PER_SECOND`), so one path serves every delay and loss in turn.
#
# The server sends with BBR where the kernel has it, with a send buffer as large as the
# receiver's largest window, so that neither the sender's memory nor a loss-bound window
# of another congestion control sets the pace.
set -euo pipefail

server_namespace=watchlist-bench-server
client_namespace=watchlist-bench-client
# From the range set aside for benchmarks of network devices (RFC 2544), never routed.
server_address=198.18.0.1
client_address=198.18.0.2
server_tap=wlbserver
client_tap=wlbclient

describe() {
  echo "server_namespace=$server_namespace"
  echo "client_namespace=$client_namespace"
  echo "server_address=$server_address"
  echo "client_address=$client_address"
  echo "server_tap=$server_tap"
  echo "client_tap=$client_tap"
  echo "wirefilter_socket=wirefilter.mgmt"
}

namespace_exists() {
  ip netns list | awk '{print $1}' | grep -qxF "$1"
}

# Ends the processes in a namespace (only this script and bench.py start any there), then
# removes it.
remove_namespace() {
  local namespace=$1 pids pid waited=0
  namespace_exists "$namespace" || return 0
  pids=$(ip netns pids "$namespace")
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    while [ $waited -lt 50 ] && [ -n "$(ip netns pids "$namespace")" ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    for pid in $(ip netns pids "$namespace"); do kill -KILL "$pid" 2>/dev/null || true; done
  fi
  ip netns del "$namespace"
}

# Wine hands the DLL's receive buffer to Linux, which holds a buffer a program sets to
# net.core.rmem_max (4 MB here, 208 KB on a stock Debian) where Windows grants the 32 MB it
# asks for. While the path is up that limit is the most the window's own tuning reaches
# (tcp_rmem's last field), so the DLL's socket gets what it would get on Windows; the
# setting is the whole machine's (no namespace has its own), and goes back when the path
# goes down.
raise_set_buffer_limit() {
  local dir=$1 limit tuned
  limit=$(sysctl -n net.core.rmem_max)
  tuned=$(sysctl -n net.ipv4.tcp_rmem | awk '{print $3}')
  [ -f "$dir/rmem_max.saved" ] || echo "$limit" >"$dir/rmem_max.saved"
  if [ "$tuned" -gt "$limit" ]; then sysctl -qw "net.core.rmem_max=$tuned"; fi
}

restore_set_buffer_limit() {
  local dir=$1
  [ -f "$dir/rmem_max.saved" ] || return 0
  sysctl -qw "net.core.rmem_max=$(cat "$dir/rmem_max.saved")"
  rm -f "$dir/rmem_max.saved"
}

down() {
  local dir=$1
  remove_namespace "$client_namespace"
  remove_namespace "$server_namespace"
  restore_set_buffer_limit "$dir"
  rm -rf "$dir/client.switch" "$dir/wirefilter.mgmt" "$dir"/*.pid
}

# Waits up to five seconds for a command to succeed.
wait_for() {
  local tries=0
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -ge 50 ]; then
      echo "emulated_path: gave up waiting for: $*" >&2
      return 1
    fi
    sleep 0.1
  done
}

tap_address() {
  ip -n "$1" -j link show "$2" | python3 -c 'import json, sys; print(json.load(sys.stdin)[0]["address"])'
}

up() {
  local dir
  mkdir -p "$1"
  dir=$(cd "$1" && pwd)
  down "$dir"
  raise_set_buffer_limit "$dir"
  local namespace
  for namespace in "$server_namespace" "$client_namespace"; do
    ip netns add "$namespace"
    ip -n "$namespace" link set lo up
    ip netns exec "$namespace" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 \
      net.ipv6.conf.default.disable_ipv6=1 net.unix.max_dgram_qlen=1000
  done
  local receive_max
  receive_max=$(ip netns exec "$server_namespace" sysctl -n net.ipv4.tcp_rmem | awk '{print $3}')
  ip netns exec "$server_namespace" sysctl -qw "net.ipv4.tcp_wmem=4096 16384 $receive_max"
  ip netns exec "$server_namespace" sysctl -qw net.ipv4.tcp_congestion_control=bbr 2>/dev/null ||
    echo "emulated_path: no BBR here; the server sends with" \
      "$(ip netns exec "$server_namespace" sysctl -n net.ipv4.tcp_congestion_control)" >&2

  ip netns exec "$client_namespace" vde_switch --daemon --hub --tap "$client_tap" \
    --sock "$dir/client.switch" --pidfile "$dir/client-switch.pid" </dev/null >"$dir/client-switch.log" 2>&1
  wait_for test -S "$dir/client.switch/ctl"
  ip netns exec "$server_namespace" wirefilter --daemon --pidfile "$dir/wirefilter.pid" \
    -M "$dir/wirefilter.mgmt" -v "$dir/client.switch:tap://$server_tap" </dev/null >"$dir/wirefilter.log" 2>&1
  wait_for ip -n "$server_namespace" link show "$server_tap"
  wait_for test -S "$dir/wirefilter.mgmt"

  ip -n "$server_namespace" addr add "$server_address/24" dev "$server_tap"
  ip -n "$client_namespace" addr add "$client_address/24" dev "$client_tap"
  ip -n "$server_namespace" link set "$server_tap" txqueuelen 10000 up
  ip -n "$client_namespace" link set "$client_tap" txqueuelen 10000 up
  # Fixed neighbours: no address resolution across the delay in the middle of a run.
  ip -n "$server_namespace" neigh replace "$client_address" dev "$server_tap" nud permanent \
    lladdr "$(tap_address "$client_namespace" "$client_tap")"
  ip -n "$client_namespace" neigh replace "$server_address" dev "$client_tap" nud permanent \
    lladdr "$(tap_address "$server_namespace" "$server_tap")"
  wait_for ip netns exec "$client_namespace" ping -c 1 -W 1 "$server_address"
}

case "${1:-}" in
  describe) describe ;;
  address) echo "$server_address" ;;
  up) up "${2:?up needs a directory}" ;;
  down) down "${2:?down needs a directory}" ;;
  *) echo "usage: bench/emulated_path.sh describe | address | up DIR | down DIR" >&2; exit 2 ;;
esac
