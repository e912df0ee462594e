#!/usr/bin/env bash
# Installs what the build, the tests, the demo and the releases need on a Debian 12 machine,
# once: compilers for 64- and 32-bit Linux and 32- and 64-bit Windows, Wine (32- and 64-bit),
# GoogleTest, Google Benchmark, the web servers (nginx, Apache, lighttpd, Caddy), the archive
# normaliser, clang-format, the signing tools (osslsigncode, gnupg, openssl), OpenSSL 3's
# development files for 64- and 32-bit Linux and Python's cryptography (TLS sessions and
# their test PKI), and clang with libFuzzer and llvm-cov for the fuzz preset. A run with everything present installs nothing.
#
# As root it installs directly, otherwise through sudo. It waits for another apt or dpkg to
# finish (SETUP_LOCK_WAIT seconds, 300 by default), keeps installed services from starting,
# and leaves the service of each web server it installed stopped and disabled: the tests and
# the demo start their own servers on loopback ports.
set -euo pipefail

packages=(cmake ninja-build g++ g++-multilib libgtest-dev libgmock-dev libbenchmark-dev
          g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 nginx-light apache2
          g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64
          lighttpd caddy python3 strip-nondeterminism iproute2 curl python3-matplotlib clang-format
          osslsigncode gnupg openssl libssl-dev libssl-dev:i386 python3-cryptography
          clang libclang-rt-dev llvm)
# Each web server's service (Apache's cache cleaner is one of its own), the package that
# ships it and the pid file its init script writes (none: the service has no init script).
web_servers=("nginx nginx-common /run/nginx.pid" "apache2 apache2 /run/apache2/apache2.pid"
             "apache-htcacheclean apache2 /run/apache2/www-data/apache-htcacheclean.pid"
             "lighttpd lighttpd /run/lighttpd.pid" "caddy caddy none")
lock_wait_seconds=${SETUP_LOCK_WAIT:-300}
package_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
               /var/cache/apt/archives/lock)

# Prints the packages of the list that are not installed, one per line.
missing_packages() {
  local installed
  # A package is named bare (cmake) or with its architecture (wine32:i386).
  installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Architecture}\n' \
                "${packages[@]}" 2>/dev/null |
              awk '$1 == "ii" {print $2; print $2 ":" $3}') || true
  local package
  for package in "${packages[@]}"; do
    grep -qxF "$package" <<<"$installed" || echo "$package"
  done
}

package_installed() {
  dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^ii'
}

# Prints "process PID (NAME) holds FILE" for the first lock of the package manager that a
# process holds, fcntl or flock alike, from /proc/locks; prints nothing when all are free.
package_lock_holder() {
  local lock inode pid
  for lock in "${package_locks[@]}"; do
    [ -e "$lock" ] || continue
    inode=$(stat -c %i "$lock")
    pid=$(awk -v inode="$inode" '{
            for (i = 2; i <= NF; i++) {
              if (split($i, id, ":") == 3 && id[3] == inode) { print $(i - 1); exit }
            }
          }' /proc/locks)
    if [ -n "$pid" ]; then
      echo "process $pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo gone)) holds $lock"
      return
    fi
  done
}

# Waits until no other apt or dpkg holds a lock; gives up at the deadline with what to do.
wait_for_package_locks() {
  local holder announced=""
  while holder=$(package_lock_holder); [ -n "$holder" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "setup: gave up waiting after $lock_wait_seconds s: $holder." >&2
      echo "setup: another package manager is still at work (a daily update, or an install in" >&2
      echo "       another terminal). Let it finish, then run scripts/setup.sh again" >&2
      echo "       (SETUP_LOCK_WAIT=SECONDS waits longer)." >&2
      exit 1
    fi
    if [ -z "$announced" ]; then
      echo "setup: waiting for the package manager's lock: $holder (giving up after $lock_wait_seconds s)"
      announced=yes
    fi
    sleep 2
  done
  if [ -n "$announced" ]; then echo "setup: the lock is free; going on"; fi
}

# Runs an apt-get or dpkg command as root once the locks are free; apt itself also waits out
# what is left of the deadline, should another process take the lock in between.
run_package_command() {
  wait_for_package_locks
  local left=$((deadline - SECONDS))
  if [ "$1" = apt-get ]; then
    shift
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout="$((left > 0 ? left : 1))" "$@"
  else
    "${as_root[@]}" "$@"
  fi
}

# Debian starts and enables a server's service when it installs it; the project's tests and
# demo run their own servers, so one that this run brought in is stopped and disabled.
disable_service() {
  local service=$1 pid_file=$2
  echo "setup: disabling Debian's $service service (the tests run their own $service)"
  if [ -d /run/systemd/system ]; then
    "${as_root[@]}" systemctl stop "$service.service" || true
  elif [ -s "$pid_file" ] && [ -x "/etc/init.d/$service" ]; then
    "${as_root[@]}" "/etc/init.d/$service" stop >/dev/null || true
  fi
  if command -v systemctl >/dev/null; then
    "${as_root[@]}" systemctl disable --quiet "$service.service" 2>/dev/null || true
  fi
  if command -v update-rc.d >/dev/null && [ -e "/etc/init.d/$service" ]; then
    "${as_root[@]}" update-rc.d "$service" disable >/dev/null 2>&1 || true
  fi
}

disable_installed_web_servers() {
  local entry service package pid_file
  for entry in "${web_servers[@]}"; do
    read -r service package pid_file <<<"$entry"
    grep -qxF "$package" <<<"$servers_before" && continue
    package_installed "$package" || continue
    disable_service "$service" "$pid_file"
  done
}

policy_written=""
servers_before=""
as_root=()

# Whatever way the run ends, the policy file it wrote goes and no web server it installed
# stays enabled.
finish() {
  if [ -n "$policy_written" ]; then "${as_root[@]}" rm -f /usr/sbin/policy-rc.d || true; fi
  disable_installed_web_servers
}

mapfile -t missing < <(missing_packages)

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then
      as_root=(sudo)
    else
      echo "setup: these packages are missing: ${missing[*]}" >&2
      echo "setup: installing them needs root, and this machine has no sudo. As root, run:" >&2
      echo "  dpkg --add-architecture i386 && apt-get update && apt-get install -y ${missing[*]}" >&2
      echo "then run scripts/setup.sh again as yourself." >&2
      exit 1
    fi
  fi
  deadline=$((SECONDS + lock_wait_seconds))
  # The servers installed before this run are the machine owner's: left as they are.
  for entry in "${web_servers[@]}"; do
    read -r _ package _ <<<"$entry"
    if package_installed "$package"; then servers_before+="$package"$'\n'; fi
  done
  trap finish EXIT
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    run_package_command dpkg --add-architecture i386
  fi
  # Installing a server package must not start it on this machine.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy_written=yes
    printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee /usr/sbin/policy-rc.d >/dev/null
    "${as_root[@]}" chmod +x /usr/sbin/policy-rc.d
  fi
  run_package_command apt-get update -q
  run_package_command apt-get install -y -q "${missing[@]}"
fi

# Wine makes its prefix on first start; do it once here rather than in parallel tests: the
# 32-bit prefix, and the 64-bit one that cmake/wine-run.sh runs 64-bit programs in.
if [ ! -f "${WINEPREFIX:-$HOME/.wine}/system.reg" ]; then
  echo "setup: preparing the Wine prefix"
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
prefix64=${WATCHLIST_WINEPREFIX64:-$HOME/.wine64}
if [ ! -f "$prefix64/system.reg" ]; then
  echo "setup: preparing the 64-bit Wine prefix"
  WINEPREFIX=$prefix64 WINELOADER=/usr/lib/wine/wine64 WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=" /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
  WINEPREFIX=$prefix64 wineserver -w 2>/dev/null || true
fi
