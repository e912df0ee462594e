#!/usr/bin/env bash
# Builds what the benchmark needs (the native module, host and benchmarks, and the DLL with
# its host and timing programs, each for the benchmark's nginx ports), then measures every
# figure beside its peer: bench/bench.py. Writes build/bench/results.md, results.json and
# lookup.png; the exit status is 1 when a target was missed.
#
#   scripts/bench.sh [--rounds N] [--tries N] [--repetitions N] [--refreshes N]
#
# nginx listens on 127.0.0.1, ports 18580 and 18582 to 18585. BUILD_JOBS limits the build's
# parallel jobs (default 6).
set -euo pipefail
cd "$(dirname "$0")/.."

ports="18580;18582;18583;18584;18585"
jobs=${BUILD_JOBS:-6}

cmake -S . -B build/bench/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWATCHLIST_TESTS=OFF "-DWATCHLIST_BENCH_PORTS=$ports" >/dev/null
cmake --build build/bench/native -j "$jobs"
cmake -S . -B build/bench/windows-x86 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake \
  -DWATCHLIST_TESTS=OFF "-DWATCHLIST_BENCH_PORTS=$ports" >/dev/null
cmake --build build/bench/windows-x86 -j "$jobs"

# Debian's Python, which has matplotlib (python3-matplotlib).
exec /usr/bin/python3 bench/bench.py --native build/bench/native --windows build/bench/windows-x86 \
  --out build/bench "$@"
