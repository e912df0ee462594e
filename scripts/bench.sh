#!/usr/bin/env bash
# Builds what the benchmark needs (the native module, host and benchmarks, and the 32- and
# 64-bit DLLs with their hosts and timing programs, each for the benchmark's nginx ports on
# loopback and across the emulated path), then measures every figure beside its peer:
# bench/bench.py. The 64-bit DLL's refresh and lookup are measured beside the 32-bit one's. Writes
# results.md, results.json and lookup.png; the exit status is 1 when a target was missed.
#
#   scripts/bench.sh [--revision REV] [--parts LIST] [--rounds N] [--tries N]
#                    [--path-rounds N] [--path-tries N] [--pulse-rounds N] [--repetitions N]
#                    [--refreshes N]
#
# nginx listens on 127.0.0.1, ports 18580 and 18582 to 18585, and across the emulated path
# (bench/emulated_path.sh: two network namespaces joined through vde_switch and wirefilter)
# on the server namespace's address, ports 18584 and 18585; over TLS it serves the 1M and 3M
# lists on ports 18594 and 18595 of both, with a certificate of the benchmark's own CA
# (bench/tls_certificates.py, made here under build/bench/tls), which the https:// modules
# pin and curl is given. The pulse part times the host's pulses and lookups while a refresh
# runs (bench/pulse_timing.cpp, over the blocking and the background refresh), with lists
# nginx serves on ports 18600, 18604 and 18605 of loopback and of the path's server.
# --parts picks what to measure (loopback, tls, lookup, memory, path, pulse; all by default).
# --pulse-rounds N sets the pulse part's rounds. --revision REV measures the sources of
# commit REV (the benchmark itself as it stands here), built under build/bench/revision/,
# and writes its results there; without it the working tree is measured and the results go
# to build/bench/. BUILD_JOBS limits the build's parallel jobs (default 6).
#
# It runs scripts/setup.sh first, then installs what the emulated path needs beyond it (vde2,
# iputils-ping, procps) when that part is measured. Whatever way the run ends, the emulated
# path's namespaces and the processes in them go.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build and the loopback parts need what the tests need (compilers, Wine, Google
# Benchmark, nginx, curl, matplotlib): setup.sh installs what of it is missing, nothing else.
scripts/setup.sh

read -r ports path_ports tls_ports < <(/usr/bin/python3 bench/lists.py)
jobs=${BUILD_JOBS:-6}
data=build/bench
path_dir=$data/path

revision=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --revision) revision=${2:?--revision needs a commit}; shift 2 ;;
    --revision=*) revision=${1#--revision=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done

# The emulated path needs more: vde_switch and wirefilter (vde2), ping, and sysctl (procps).
# Debian's packages, installed once, after any other apt or dpkg has finished.
install_path_tools() {
  local missing=()
  command -v vde_switch >/dev/null && command -v wirefilter >/dev/null || missing+=(vde2)
  command -v ping >/dev/null || missing+=(iputils-ping)
  command -v sysctl >/dev/null || missing+=(procps)
  [ ${#missing[@]} -gt 0 ] || return 0
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
  echo "bench: installing ${missing[*]}" >&2
  if command -v pgrep >/dev/null; then
    while pgrep -x apt-get >/dev/null || pgrep -x dpkg >/dev/null; do sleep 10; done
  fi
  local apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  "${apt[@]}" install -y -q "${missing[@]}" >/dev/null ||
    { "${apt[@]}" update -q >/dev/null && "${apt[@]}" install -y -q "${missing[@]}" >/dev/null; }
}

# Measured parts: all unless --parts names them.
parts=loopback,lookup,memory,path,pulse
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --parts) parts=${args[i + 1]:-} ;;
    --parts=*) parts=${args[i]#--parts=} ;;
  esac
done
if [[ ,$parts, == *,path,* || ,$parts, == *,pulse,* ]]; then install_path_tools; fi

source_dir=.
build=$data
if [ -n "$revision" ]; then
  # That commit's sources, exported once per commit, with the benchmark as it stands here
  # laid over them (copied with its times, so only what changed is built again).
  commit=$(git rev-parse --verify "$revision^{commit}")
  build=$data/revision
  source_dir=$build/source
  if [ "$(cat "$build/source.commit" 2>/dev/null)" != "$commit" ]; then
    rm -rf "$source_dir" "$build/native" "$build/windows-x86" "$build/windows-x64"
    mkdir -p "$source_dir"
    git archive "$commit" | tar -x -C "$source_dir"
    echo "$commit" >"$build/source.commit"
  fi
  rm -rf "$source_dir/bench"
  cp -a bench "$source_dir/bench"
  echo "bench: measuring commit $commit" >&2
fi

path_address=$(bench/emulated_path.sh address)
# The CA the https:// modules pin, kept while it stays valid, so that they are not rebuilt.
/usr/bin/python3 bench/tls_certificates.py "$data/tls" "$path_address"
configure=(-G Ninja -DWATCHLIST_TESTS=OFF "-DWATCHLIST_BENCH_PORTS=$ports"
           "-DWATCHLIST_BENCH_PATH_ADDRESS=$path_address" "-DWATCHLIST_BENCH_PATH_PORTS=$path_ports"
           "-DWATCHLIST_BENCH_TLS_PORTS=$tls_ports" "-DWATCHLIST_TLS_ROOT=$(pwd)/$data/tls/ca.pem")
cmake -S "$source_dir" -B "$build/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
cmake --build "$build/native" -j "$jobs"
cmake -S "$source_dir" -B "$build/windows-x86" -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_TOOLCHAIN_FILE=$(cd "$source_dir" && pwd)/cmake/toolchain-i686-mingw.cmake" "${configure[@]}" >/dev/null
cmake --build "$build/windows-x86" -j "$jobs"
# A commit from before the 64-bit build has no toolchain for it: its 32-bit DLL alone is measured.
windows64=()
toolchain64=$(cd "$source_dir" && pwd)/cmake/toolchain-x86_64-mingw.cmake
if [ -f "$toolchain64" ]; then
  cmake -S "$source_dir" -B "$build/windows-x64" -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_TOOLCHAIN_FILE=$toolchain64" "${configure[@]}" >/dev/null
  cmake --build "$build/windows-x64" -j "$jobs"
  windows64=(--windows64 "$build/windows-x64")
fi

# bench.py takes the path down itself; this is for the ways it cannot (a signal, a kill).
bench_pid=""
finish() {
  if [ -n "$bench_pid" ]; then kill "$bench_pid" 2>/dev/null || true; wait "$bench_pid" 2>/dev/null || true; fi
  bench/emulated_path.sh down "$path_dir"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Debian's Python, which has matplotlib (python3-matplotlib). Run in the background and
# waited for, so that a signal to this script is handled at once.
/usr/bin/python3 bench/bench.py --native "$build/native" --windows "$build/windows-x86" \
  "${windows64[@]}" --out "$build" --data "$data" --path-dir "$path_dir" --tls-dir "$data/tls" \
  "${args[@]}" &
bench_pid=$!
status=0
wait "$bench_pid" || status=$?
bench_pid=""
exit "$status"
