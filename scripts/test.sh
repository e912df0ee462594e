#!/usr/bin/env bash
# Builds and tests all three presets: the Linux module, the same under AddressSanitizer
# and UndefinedBehaviorSanitizer, and the 32-bit Windows DLL with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then presets=(native asan linux-x86 windows-x86); fi

for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
