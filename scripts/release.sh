#!/usr/bin/env bash
# Makes the release archives for one list location: builds the native, linux-x86 and
# windows-x86 presets with that location built in, runs the test suites of the native and
# Windows builds, packs the three archives with CPack, checks what is in them, and writes
# them with SHA256SUMS into dist/ at the top of the tree. The same commit and location give
# the same bytes, wherever the tree lies.
#
#   scripts/release.sh LOCATION            make the release into dist/
#   scripts/release.sh --check LOCATION    the same, then again in a fresh clone elsewhere,
#                                          and compare the two SHA256SUMS
#   scripts/release.sh --validate LOCATION only tell whether LOCATION is of the right form
#
# LOCATION is where the module downloads the list: host, optional :port, then the path, no
# scheme (lists.example.org/Watchlist/names.txt, 127.0.0.1:18080/Watchlist/names.txt).
# Environment: BUILD_JOBS, TEST_JOBS (default: the processor count), WATCHLIST_E2E_PORT,
# WATCHLIST_WERROR=ON; RELEASE_TESTS=OFF skips the test suites (the --check clone does).
set -euo pipefail
export LC_ALL=C

top=$(cd "$(dirname "$0")/.." && pwd)
form=$(cmake -D FORM=ON -P "$top/cmake/list_location.cmake" 2>&1)

usage() {
  echo "usage: scripts/release.sh [--check | --validate] LOCATION" >&2
  echo "release: $form" >&2
  exit 2
}

refuse() {
  printf 'release: refused: %s: %s\n' "$1" "${location@Q}" >&2
  echo "release: $form" >&2
  echo "release: nothing was written into dist/" >&2
  exit 2
}

# Refuses a location that the module could not read as host[:port]/path, by the rule the
# configure step applies to WATCHLIST_URL.
validate_location() {
  local problem
  problem=$(WATCHLIST_LOCATION=$location cmake -P "$top/cmake/list_location.cmake" 2>&1) ||
    refuse "the location could not be checked ($problem)"
  [ -z "$problem" ] || refuse "$problem"
}

mode=release
case "${1:-}" in
  --check) mode=check; shift ;;
  --validate) mode=validate; shift ;;
  -*) usage ;;
esac
[ $# -eq 1 ] || usage
location=$1
validate_location
if [ "$mode" = validate ]; then
  echo "release: $location is a list location of the right form"
  exit 0
fi

cd "$top"
if ! commit=$(git rev-parse HEAD 2>/dev/null); then
  echo "release: $top is not a git clone; a release is made from a commit" >&2
  exit 1
fi
dirty=$(git status --porcelain --untracked-files=no)
if [ -n "$dirty" ]; then
  if [ "$mode" = check ]; then
    echo "release: the tree has uncommitted changes; --check compares with a clone of the commit" >&2
    exit 1
  fi
  echo "release: warning: the tree has uncommitted changes; the archives are not those of $commit"
fi
# Every member, and everything the build stamps with a date, gets the last commit's time.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC

scripts/setup.sh

build_root=$top/build/release
jobs=${TEST_JOBS:-$(nproc)}
configure_args=(-DWATCHLIST_URL="$location")
if [ "${WATCHLIST_WERROR:-}" = ON ]; then configure_args+=(-DWATCHLIST_WERROR=ON); fi
if [ -n "${WATCHLIST_E2E_PORT:-}" ]; then
  configure_args+=(-DWATCHLIST_E2E_PORT="$WATCHLIST_E2E_PORT")
fi

# The archive of each preset: Corvay_Watchlist-<version>-<platform>.
declare -A platform_of=([native]=linux-x86_64.tar.gz [linux-x86]=linux-x86.tar.gz
                        [windows-x86]=win32.zip)
archives=()
for preset in native linux-x86 windows-x86; do
  dir=$build_root/$preset
  echo "== $preset: building for $location"
  rm -rf "$dir"
  cmake --preset "$preset" -B "$dir" "${configure_args[@]}" >/dev/null
  cmake --build "$dir" ${BUILD_JOBS:+-j "$BUILD_JOBS"}
  if [ "${RELEASE_TESTS:-ON}" != OFF ] && [ "$preset" != linux-x86 ]; then
    echo "== $preset: testing"
    ctest --test-dir "$dir" -j "$jobs" --timeout 300 --output-on-failure
  fi
  echo "== $preset: packing"
  cpack --config "$dir/CPackConfig.cmake" -B "$dir/package" >/dev/null
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
  archive=$dir/package/Corvay_Watchlist-$version-${platform_of[$preset]}
  [ -f "$archive" ] || { echo "release: cpack made no $archive" >&2; exit 1; }
  archives+=("$archive")
done

echo "== checking the archives"
for preset in native linux-x86 windows-x86; do
  platform=${platform_of[$preset]%%.*}
  python3 tests/release/check_archive.py --platform "$platform" --version "$version" \
    --location "$location" --epoch "$SOURCE_DATE_EPOCH" \
    --wine-run "$top/cmake/wine-run.sh" "$build_root/$preset/package"
done

rm -rf dist
mkdir dist
cp "${archives[@]}" dist/
(cd dist && sha256sum -- *.tar.gz *.zip >SHA256SUMS)
echo "== dist/ for $location, commit $commit"
(cd dist && ls -l -- *.tar.gz *.zip && cat SHA256SUMS)

if [ "$mode" = check ]; then
  other=$(mktemp -d /tmp/watchlist-release-check.XXXXXX)
  trap 'rm -rf "$other"' EXIT
  echo "== reproducibility: the same commit again in $other/clone"
  git clone -q "$top" "$other/clone"
  git -C "$other/clone" checkout -q "$commit"
  RELEASE_TESTS=OFF "$other/clone/scripts/release.sh" "$location"
  if cmp -s dist/SHA256SUMS "$other/clone/dist/SHA256SUMS"; then
    echo "== reproducible: $other/clone gives the same SHA256SUMS"
  else
    echo "== NOT reproducible: the sums differ"
    diff dist/SHA256SUMS "$other/clone/dist/SHA256SUMS" || true
    exit 1
  fi
fi
