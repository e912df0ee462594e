#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# every library instrumented for coverage) and runs every fuzz target for SECONDS (default
# 300) over its committed corpus. The targets run at once, one process each, so
# `scripts/fuzz.sh 600` takes about ten minutes, not fifty; give it a core per target.
#
#   scripts/fuzz.sh [SECONDS]
#
# The inputs a run adds go to build/fuzz/corpus/<target>/ (the committed fuzz/corpus/ is only
# read), so the next run goes on from them; each target's log is build/fuzz/logs/<target>.log.
# At the end it prints each target's coverage (cov: edges, ft: features), executions and
# executions per second. A finding (a crash-, leak-, timeout-, oom- or slow-unit- file, kept
# in build/fuzz/findings/<target>/) is named, and makes the exit status 1: add its input to
# fuzz/corpus/<target>/ with the fix, and the replay tests keep it fixed.
#
# Environment: FUZZ_TARGETS="a b" runs only those targets. FUZZ_BUILD=build/NAME builds and
# runs in that folder in place of build/fuzz, so a run beside another keeps to its own.
# FUZZ_COVERAGE=1 then builds the targets again with clang's source coverage
# (build/fuzz-coverage/, or FUZZ_BUILD's name with -coverage), replays each one's whole
# corpus and prints llvm-cov's per-file report of the project's code it reached (lines,
# branches), e.g. the fetch files for fetch_client_fuzz.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]   (default 300)" >&2
  exit 2
fi

scripts/setup.sh || exit 1

# The targets as the build lists them, the TLS flavour's too (this machine has OpenSSL).
mapfile -t all_targets < <({ sed -n '/^set(WATCHLIST_FUZZ_TARGETS/,/)/p' cmake/fuzz_targets.cmake
                             grep '^ *list(APPEND WATCHLIST_FUZZ_TARGETS' cmake/fuzz_targets.cmake; } |
                           tr -s ' ()\n' '\n' | grep '_fuzz$')
read -r -a targets <<<"${FUZZ_TARGETS:-${all_targets[*]}}"

build=${FUZZ_BUILD:-build/fuzz}
mkdir -p "$(dirname "$build")"  # for the logs beside it, in a fresh clone too
if ! cmake --preset fuzz -B "$build" >"$build.configure.log" 2>&1; then
  cat "$build.configure.log"
  echo "fuzz: configure failed" >&2
  exit 1
fi
cmake --build "$build" || { echo "fuzz: build failed" >&2; exit 1; }

mkdir -p "$build/logs"
pids=()
for target in "${targets[@]}"; do
  if [ ! -x "$build/bin/$target" ] || [ ! -d "fuzz/corpus/$target" ]; then
    echo "fuzz: no target $target (or no fuzz/corpus/$target)" >&2
    exit 2
  fi
  rm -rf "$build/findings/$target"
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  # The first folder takes the new inputs; the committed one is read only. Inputs are
  # chosen less often the longer they run, so the whole-client target's bodies of tens of
  # MB do not take its time from the rest of the client.
  "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -entropic_scale_per_exec_time=1 -artifact_prefix="$build/findings/$target/" \
    "$build/corpus/$target" "fuzz/corpus/$target" >"$build/logs/$target.log" 2>&1 &
  pids+=($!)
done
echo "fuzz: ${#targets[@]} targets for $seconds s each, at once; logs in $build/logs/"

statuses=()
for pid in "${pids[@]}"; do
  wait "$pid"
  statuses+=($?)
done

# The last status line of a log: "#N DONE cov: C ft: F corp: ... exec/s: E ...".
field() { sed -n "s/.* $1: \([0-9]*\).*/\1/p" <<<"$2"; }

found=0
printf '\n%-22s %7s %7s %12s %8s %8s  %s\n' target cov ft execs exec/s corpus result
for index in "${!targets[@]}"; do
  target=${targets[$index]}
  log=$build/logs/$target.log
  line=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  corpus=$(field corp "$line")
  mapfile -t findings < <(find "$build/findings/$target" -type f | sort)
  result=clean
  if [ ${#findings[@]} -gt 0 ] || [ "${statuses[$index]}" -ne 0 ]; then
    result="FINDING (exit ${statuses[$index]})"
    found=1
  fi
  printf '%-22s %7s %7s %12s %8s %8s  %s\n' "$target" "$(field cov "$line")" \
    "$(field ft "$line")" "${execs:--}" "${rate:--}" "$corpus" "$result"
  for finding in "${findings[@]}"; do echo "  finding: $finding"; done
done
if [ $found -ne 0 ]; then
  echo "fuzz: findings above; each log's end tells what happened ($build/logs/)" >&2
fi

# Source coverage of each target over its corpus, in a build of its own.
if [ "${FUZZ_COVERAGE:-}" = 1 ]; then
  coverage=$build-coverage
  flags="-fprofile-instr-generate -fcoverage-mapping"
  if ! cmake --preset fuzz -B "$coverage" -DCMAKE_CXX_FLAGS="$flags" >"$coverage.configure.log" 2>&1 ||
     ! cmake --build "$coverage" --target "${targets[@]}" >"$coverage.build.log" 2>&1; then
    echo "fuzz: the coverage build failed ($coverage.configure.log, $coverage.build.log)" >&2
    exit 1
  fi
  for target in "${targets[@]}"; do
    rm -f "$coverage/$target".prof*
    LLVM_PROFILE_FILE="$coverage/$target.profraw" "$coverage/bin/$target" -runs=0 \
      "$build/corpus/$target" "fuzz/corpus/$target" >"$coverage/$target.log" 2>&1
    llvm-profdata merge -sparse "$coverage/$target.profraw" -o "$coverage/$target.profdata"
    echo
    echo "== $target: coverage of the project's code over $(field corp "$(grep -E '^#[0-9]+' \
      "$coverage/$target.log" | tail -n 1)") inputs"
    # Lines and branches of each file of the project's own folders (not the target's own).
    printf '%-28s %7s %7s %8s %9s %7s %8s\n' file lines missed cover branches missed cover
    llvm-cov report "$coverage/bin/$target" -instr-profile="$coverage/$target.profdata" |
      awk '$1 ~ /^(module|watchlist|fetch|platform|tools|host)\// && NF == 13 {
             printf "%-28s %7s %7s %8s %9s %7s %8s\n", $1, $8, $9, $10, $11, $12, $13 }'
  done
fi
exit $found
