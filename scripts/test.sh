#!/usr/bin/env bash
# Builds and tests the presets: the Linux module, the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, the 32-bit Linux module, and the 32- and 64-bit Windows DLLs
# with their tests under Wine. Every preset runs even when another fails; a summary closes the run and
# the exit status is 1 when any preset failed.
#
#   scripts/test.sh [PRESET ...]     (default: native asan linux-x86 windows-x86 windows-x64)
#
# Environment: WATCHLIST_WERROR=ON makes warnings errors; TEST_JOBS (default: the processor
# count) runs tests in parallel; BUILD_JOBS limits the build's parallel jobs.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh || exit 1

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then presets=(native asan linux-x86 windows-x86 windows-x64); fi
jobs=${TEST_JOBS:-$(nproc)}

configure_args=()
if [ "${WATCHLIST_WERROR:-}" = ON ]; then configure_args+=(-DWATCHLIST_WERROR=ON); fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
summary=()
failed_presets=()
any_failed=0
total_passed=0
total_failed=0

# Runs one preset; sets result, passed and failed.
run_preset() {
  local preset=$1 log=$logs/$1.log
  result="passed"; passed="-"; failed="-"
  if ! cmake --preset "$preset" "${configure_args[@]}" >"$log" 2>&1; then
    cat "$log"
    result="configure failed"
    return
  fi
  if ! cmake --build --preset "$preset" ${BUILD_JOBS:+-j "$BUILD_JOBS"}; then
    result="build failed"
    return
  fi
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  # ctest closes with "NN% tests passed, F tests failed out of T".
  local counts
  counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -n 1)
  if [ -n "$counts" ]; then
    failed=${counts% *}
    passed=$((${counts#* } - failed))
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
  fi
  if [ "$status" -ne 0 ] || [ -z "$counts" ] || [ "$failed" != 0 ]; then result="tests failed"; fi
}

for preset in "${presets[@]}"; do
  echo "== $preset"
  started=$SECONDS
  run_preset "$preset"
  minutes=$(awk -v s=$((SECONDS - started)) 'BEGIN {printf "%.1f", s / 60}')
  [ "$result" = passed ] || { any_failed=1; failed_presets+=("$preset"); }
  summary+=("$(printf '%-12s %-17s %7s %7s %8s' "$preset" "$result" "$passed" "$failed" "$minutes")")
done

echo
echo "== summary"
printf '%-12s %-17s %7s %7s %8s\n' preset result passed failed minutes
printf '%s\n' "${summary[@]}"
if [ $any_failed -ne 0 ]; then echo "failed presets: ${failed_presets[*]}"; fi
echo "total: $total_passed passed, $total_failed failed"
exit $any_failed
