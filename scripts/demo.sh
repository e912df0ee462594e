#!/usr/bin/env bash
# The demo: serves examples/Watchlist/names.txt from nginx on a loopback port, builds the
# module for that location, and drives it in watchlist-host, natively and as the DLL
# under Wine, showing each script call beside the module's answer; then checks the list
# with watchlist-check, as served and as a copy with CR LF line ends.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

port=${DEMO_PORT:-18080}
location="127.0.0.1:$port/Watchlist/names.txt"

scripts/setup.sh

echo "== building the module for $location"
for preset in demo-native demo-windows; do
  cmake --preset "$preset" -DWATCHLIST_URL="$location" >/dev/null
  cmake --build --preset "$preset" >/dev/null
done

echo "== serving examples/Watchlist/names.txt with nginx on 127.0.0.1:$port"
work=$(mktemp -d)
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tmp"
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server { listen 127.0.0.1:$port; root $top/examples; }
}
CONF
/usr/sbin/nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
printf '   the list: %s\n' "$(tr '\n' ' ' <examples/Watchlist/names.txt)"

commands=(
  'Watchlist_CheckName("Griefer42")'
  'Watchlist_CheckName("FriendlyPlayer")'
  'Watchlist_ForceUpdate()'
  'Watchlist_ForceUpdate()'
  'Watchlist_SetUpdateInterval(3600000)'
  'Watchlist_SetUpdateInterval(43200000)'
)

# Runs one host session, printing each command before the module's answer to it.
run_session() {
  coproc HOST { "$@" 2>&1; }
  local line
  # The load prints its line and the first refresh's outcome before any command runs.
  while IFS= read -r -t 60 line <&"${HOST[0]}"; do
    line=${line%$'\r'}
    printf '   %s\n' "$line"
    [[ $line == *"Watchlist has been updated."* || $line == *"Unable to retreive"* ||
       $line == *"Failed to initialise"* ]] && break
  done
  for command in "${commands[@]}"; do
    printf '\n > %s\n' "$command"
    printf '%s\n' "$command" >&"${HOST[1]}"
    while IFS= read -r -t 60 line <&"${HOST[0]}"; do
      line=${line%$'\r'}
      [ -n "$line" ] && printf '   %s\n' "$line"
      [[ $line == true || $line == false || $line == error:* ]] && break
    done
  done
  exec {HOST[1]}>&-
  wait "$HOST_PID" || true
}

# Runs watchlist-check with the arguments, indented, and shows its exit status.
run_check() {
  local status=0
  printf '\n > watchlist-check %s\n' "$*"
  build/demo-native/bin/watchlist-check "$@" >"$work/check.out" || status=$?
  sed 's/^/   /' "$work/check.out"
  printf '   (exit status %d)\n' "$status"
}

echo
echo "== Linux: build/demo-native/bin/watchlist-host with Corvay_Watchlist.so"
run_session build/demo-native/bin/watchlist-host

echo
echo "== Windows: Corvay_Watchlist.dll in watchlist-host.exe under Wine"
run_session cmake/wine-run.sh build/demo-windows/bin/watchlist-host.exe

echo
echo "== watchlist-check: the served list at the built-in location, then a CR LF copy of it"
sed 's/$/\r/' examples/Watchlist/names.txt >"$work/names-crlf.txt"
run_check
run_check --file "$work/names-crlf.txt"

echo
echo "== done: a listed name answers true, an unlisted one false; the first forced refresh"
echo "   runs and a second within six hours is refused; an interval under six hours is"
echo "   refused, twelve hours accepted. watchlist-check finds the served list clean (exit 0)"
echo "   and warns of the CR LF copy's names, which would never match (exit 1)."
