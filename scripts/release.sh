#!/usr/bin/env bash
# Makes the release archives for one list location: builds the native, linux-x86,
# windows-x86 and windows-x64 presets with that location built in, runs the test suites of
# the native and Windows builds, packs the four archives with CPack, checks what is in them,
# and writes them with SHA256SUMS into dist/ at the top of the tree. The same commit and
# location give the same bytes, wherever the tree lies. `scripts/release.sh --help` tells how
# to run it (print_usage below). Every signing input is checked before anything is built.
# With a code-signing key, --check compares the clone's unsigned release with the signed one:
# the tarballs byte for byte, the zips member for member with the signatures removed.
set -euo pipefail
# Before any program starts, the key's password leaves the environment, so that none of them
# inherits it: kept in a variable of this shell alone until it is written to its file below.
env_password=${WATCHLIST_SIGN_PASSWORD:-}
unset WATCHLIST_SIGN_PASSWORD
export LC_ALL=C

top=$(cd "$(dirname "$0")/.." && pwd)
form=$(cmake -D FORM=ON -P "$top/cmake/list_location.cmake" 2>&1)

print_usage() {
  cat <<EOF
usage: scripts/release.sh [--check | --validate] [--background-refresh]
                          [--tls-root FILE [--tls-root-key KEY]] [SIGNING OPTIONS] LOCATION
       scripts/release.sh --help

Builds the native, linux-x86, windows-x86 and windows-x64 presets for LOCATION under
build/release/, runs the native and Windows test suites, packs and checks the four archives
and writes them with SHA256SUMS into dist/. Runs scripts/setup.sh before it builds.

  LOCATION              where the module downloads the list: host, optional :port, then the
                        path, no scheme (lists.example.org/Watchlist/names.txt); after
                        https:// the module fetches it over TLS and checks the certificate
  --background-refresh  build the background flavour (WATCHLIST_BACKGROUND_REFRESH): a
                        scheduled or forced refresh advances in the host's pulses while the
                        old list answers; the archives and their folders are named
                        Corvay_Watchlist-<version>-background-<platform>, and README.txt
                        opens by saying so
  --tls-root FILE       for an https:// LOCATION: the PEM certificates of FILE are the only
                        roots the module trusts (WATCHLIST_TLS_ROOT); without it the system's
  --tls-root-key KEY    the PEM key of a --tls-root certificate, which the archive checks use
                        to serve the list over TLS to the unpacked hosts; it goes into no
                        archive. Without it an https:// release's lookups are not tried
  --check               then make the same release in a fresh clone under /tmp, with
                        RELEASE_TESTS=OFF, and compare the two SHA256SUMS
  --validate            only tell whether LOCATION is of the right form
  -h, --help            show this text

Signing options (scripts/sign_release.sh); each input is checked before anything is built:
  --sign-pkcs12 FILE    Authenticode-sign the DLL and the .exe programs with the key and
                        certificate of this PKCS#12 file
  --sign-cert FILE      ... or with this PEM certificate (extendedKeyUsage codeSigning)
  --sign-key FILE       and this PEM key
  --sign-pass-file FILE the key's password, on the file's first line (or the environment
                        variable WATCHLIST_SIGN_PASSWORD; never on the command line)
  --timestamp URL       countersign with this RFC 3161 timestamp server (http:// or https://)
  --gpg-key ID          write SHA256SUMS.asc with the gpg secret key that ID names (a
                        fingerprint, a long key id, a user id or an e-mail address that names
                        one secret key)

Environment:
  RELEASE_TESTS=OFF     skip running the test suites (they are still built; the archive
                        checks and the signing still run)
  BUILD_JOBS, TEST_JOBS parallel build and test jobs (default: every processor)
  WATCHLIST_WERROR=ON   the project's warnings are errors
  WINEPREFIX, WATCHLIST_WINEPREFIX64
                        the Wine prefixes of the 32- and 64-bit Windows programs (default
                        ~/.wine and ~/.wine64), as cmake/wine-run.sh takes them

Exit status: 0 the release is in dist/ (with --check: and reproduced); 1 a build, a test, a
check or a signature failed; 2 refused before anything was built (the command line, the
location, a signing input).
EOF
}

usage() {
  print_usage | sed -n 1,3p >&2
  echo "release: $form" >&2
  echo "release: scripts/release.sh --help shows every option" >&2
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
code_key_args=()
gpg_key=""
tls_root=""
tls_root_key=""
background=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) print_usage; exit 0 ;;
    --check) mode=check; shift ;;
    --validate) mode=validate; shift ;;
    --sign-cert | --sign-key | --sign-pkcs12 | --sign-pass-file | --timestamp)
      [ $# -ge 2 ] || usage
      code_key_args+=("$1" "$2"); shift 2 ;;
    --gpg-key) [ $# -ge 2 ] || usage; gpg_key=$2; shift 2 ;;
    --background-refresh) background=ON; shift ;;
    --tls-root) [ $# -ge 2 ] || usage; tls_root=$2; shift 2 ;;
    --tls-root-key) [ $# -ge 2 ] || usage; tls_root_key=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || usage
location=$1
validate_location
# Pinned roots belong to an https:// location, and must hold a certificate: the configure's
# own rule (cmake/tls_root.cmake) says so before anything is built.
if [ -n "$tls_root" ]; then
  [[ $location == https://* ]] || refuse "--tls-root pins the roots of an https:// location"
  problem=$(cmake -D FILE="$tls_root" -P "$top/cmake/tls_root.cmake" 2>&1) ||
    refuse "--tls-root ${tls_root@Q} could not be checked ($problem)"
  [ -z "$problem" ] || refuse "--tls-root ${tls_root@Q}: $problem"
  tls_root=$(realpath -- "$tls_root")
fi
# The key only lets the archive checks issue a server certificate the pinned module trusts.
if [ -n "$tls_root_key" ]; then
  [ -n "$tls_root" ] || refuse "--tls-root-key goes with the --tls-root certificate it is the key of"
  problem=$(python3 "$top/tests/release/lookup_pki.py" matches "$tls_root" "$tls_root_key" 2>&1) ||
    refuse "--tls-root-key ${tls_root_key@Q}: $problem"
  tls_root_key=$(realpath -- "$tls_root_key")
fi
if [ "$mode" = validate ]; then
  echo "release: $location is a list location of the right form"
  exit 0
fi

# An unusable signing input stops the release here, before a build or a write to dist/.
refuse_key() {
  echo "release: refused: a signing input (above)" >&2
  echo "release: nothing was written into dist/" >&2
  exit 2
}
sign=("$top/scripts/sign_release.sh")
secrets="" other=""
cleanup() {
  if [ -n "$secrets" ]; then rm -rf "$secrets"; fi
  if [ -n "$other" ]; then rm -rf "$other"; fi
}
trap cleanup EXIT
# A password from the environment goes into a private mode-600 file here, which the signing
# script reads.
if [ ${#code_key_args[@]} -gt 0 ] && [ -n "$env_password" ] &&
   [[ " ${code_key_args[*]} " != *" --sign-pass-file "* ]]; then
  secrets=$(mktemp -d "${TMPDIR:-/tmp}/watchlist-release-key.XXXXXX")
  (umask 077 && printf '%s\n' "$env_password" >"$secrets/password")
  code_key_args+=(--sign-pass-file "$secrets/password")
fi
env_password=""
if [ ${#code_key_args[@]} -gt 0 ]; then
  "${sign[@]}" check-code "${code_key_args[@]}" || refuse_key
fi
if [ -n "$gpg_key" ]; then
  "${sign[@]}" check-gpg "$gpg_key" || refuse_key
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
tls_root_args=()
check_tls_args=()
if [ -n "$tls_root" ]; then
  configure_args+=(-DWATCHLIST_TLS_ROOT="$tls_root")
  tls_root_args=(--tls-root "$tls_root")
fi
if [ -n "$tls_root_key" ]; then
  tls_root_args+=(--tls-root-key "$tls_root_key")
  check_tls_args=(--tls-ca "$tls_root" --tls-ca-key "$tls_root_key")
fi
# The flavour goes into the build, the archive checks and the --check clone's release alike;
# cmake/packaging.cmake names its archives.
flavour_args=()
flavour_words=""
if [ -n "$background" ]; then
  configure_args+=(-DWATCHLIST_BACKGROUND_REFRESH=ON)
  flavour_args=(--background-refresh)
  flavour_words=" (background refresh)"
fi

# The files of a Windows archive that carry an Authenticode signature, under bin/.
shipped_pe_files=(Corvay_Watchlist.dll watchlist-host.exe watchlist-fetch.exe watchlist-check.exe)

# Signs the shipped PE files in the build tree, where cpack takes them from, keeping the
# unsigned ones in unsigned/ to show afterwards that the archive holds the signed ones.
sign_shipped_pe_files() {
  local dir=$1 name files=()
  mkdir -p "$dir/unsigned"
  for name in "${shipped_pe_files[@]}"; do
    cp -p "$dir/bin/$name" "$dir/unsigned/$name"
    files+=("$dir/bin/$name")
  done
  "${sign[@]}" sign-code "${code_key_args[@]}" "${files[@]}"
}

# A value of a build's cache: the version, and the archive's platform and file name, which
# cmake/packaging.cmake names.
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

presets=(native linux-x86 windows-x86 windows-x64)
# Each preset's archive, Corvay_Watchlist-<version>-<platform>, and its platform. The
# Windows presets are those whose archive is a zip: their PE files are the signed ones.
declare -A archive_of=() platform_of=()
windows_presets=()
for preset in "${presets[@]}"; do
  dir=$build_root/$preset
  echo "== $preset: building for $location$flavour_words"
  rm -rf "$dir"
  cmake --preset "$preset" -B "$dir" "${configure_args[@]}" >/dev/null
  platform_of[$preset]=$(cache_value "$dir" WATCHLIST_PACKAGE_PLATFORM)
  archive_name=$(cache_value "$dir" WATCHLIST_PACKAGE_FILE)
  if [[ $archive_name == *.zip ]]; then windows_presets+=("$preset"); fi
  cmake --build "$dir" ${BUILD_JOBS:+-j "$BUILD_JOBS"}
  if [ "${RELEASE_TESTS:-ON}" != OFF ] && [ "$preset" != linux-x86 ]; then
    echo "== $preset: testing"
    ctest --test-dir "$dir" -j "$jobs" --timeout 300 --output-on-failure
  fi
  if [[ $archive_name == *.zip ]] && [ ${#code_key_args[@]} -gt 0 ]; then
    echo "== $preset: signing"
    sign_shipped_pe_files "$dir"
  fi
  echo "== $preset: packing"
  cpack --config "$dir/CPackConfig.cmake" -B "$dir/package" >/dev/null
  version=$(cache_value "$dir" CMAKE_PROJECT_VERSION)
  archive=$dir/package/$archive_name
  [ -f "$archive" ] || { echo "release: cpack made no $archive" >&2; exit 1; }
  archive_of[$preset]=$archive
done

echo "== checking the archives"
untried=()
for preset in "${presets[@]}"; do
  platform=${platform_of[$preset]}
  status=0
  python3 tests/release/check_archive.py --platform "$platform" --version "$version" \
    --location "$location" --epoch "$SOURCE_DATE_EPOCH" "${check_tls_args[@]}" \
    "${flavour_args[@]}" \
    --wine-run "$top/cmake/wine-run.sh" "$build_root/$preset/package" || status=$?
  # 77: every check held but the lookup, which an https:// release without the key of its
  # pinned root cannot have; any other location must have it.
  if [ "$status" = 77 ] && [[ $location == https://* ]] && [ -z "$tls_root_key" ]; then
    untried+=("$platform")
  elif [ "$status" != 0 ]; then
    exit "$status"
  fi
done

if [ ${#code_key_args[@]} -gt 0 ]; then
  for preset in "${windows_presets[@]}"; do
    platform=${platform_of[$preset]}
    echo "== the $platform zip holds the signed files"
    "${sign[@]}" holds-signed "${archive_of[$preset]}" "$build_root/$preset/unsigned"
  done
fi

rm -rf dist
mkdir dist
cp "${archive_of[@]}" dist/
(cd dist && sha256sum -- *.tar.gz *.zip >SHA256SUMS)
if [ -n "$gpg_key" ]; then "${sign[@]}" sign-sums "$gpg_key" dist/SHA256SUMS; fi
echo "== dist/ for $location$flavour_words, commit $commit"
(cd dist && ls -l -- * && cat SHA256SUMS)
if [ ${#untried[@]} -gt 0 ]; then
  echo "release: warning: the unpacked hosts' lookups were not tried (${untried[*]}): no server" \
    "here has a certificate the modules trust${tls_root:+; --tls-root-key gives one}"
fi

if [ "$mode" = check ]; then
  other=$(mktemp -d /tmp/watchlist-release-check.XXXXXX)
  echo "== reproducibility: the same commit again in $other/clone"
  git clone -q "$top" "$other/clone"
  git -C "$other/clone" checkout -q "$commit"
  RELEASE_TESTS=OFF "$other/clone/scripts/release.sh" "${flavour_args[@]}" "${tls_root_args[@]}" \
    "$location"
  if [ ${#code_key_args[@]} -gt 0 ]; then
    # The clone's release is unsigned: the tarballs must be the same bytes, and the zips the
    # same once the signatures are removed from their PE files.
    same=yes
    cmp -s <(grep -v '\.zip$' dist/SHA256SUMS) <(grep -v '\.zip$' "$other/clone/dist/SHA256SUMS") ||
      same=""
    for preset in "${windows_presets[@]}"; do
      zip_name=$(basename "${archive_of[$preset]}")
      "${sign[@]}" same-unsigned "dist/$zip_name" "$other/clone/dist/$zip_name" || same=""
    done
    if [ -n "$same" ]; then
      echo "== reproducible: $other/clone gives the same tarballs, and the same zips unsigned"
    else
      echo "== NOT reproducible: the releases differ beyond the signatures"
      diff dist/SHA256SUMS "$other/clone/dist/SHA256SUMS" || true
      exit 1
    fi
  elif cmp -s dist/SHA256SUMS "$other/clone/dist/SHA256SUMS"; then
    echo "== reproducible: $other/clone gives the same SHA256SUMS"
  else
    echo "== NOT reproducible: the sums differ"
    diff dist/SHA256SUMS "$other/clone/dist/SHA256SUMS" || true
    exit 1
  fi
fi
