#!/usr/bin/env bash
# Bootstrap requests per second of vantix-server on loopback, measured with wrk against nginx
# serving a static file of the same size in the same run; errors under 100 connections; and
# the server's resident memory before and after 100,000 more requests.
#
#   bench/server-throughput.sh [path/to/vantix-server]
#
# Default program: build/release/bin/vantix-server (configure with --preset release).
# vantix-server serves from one thread per processor (SERVER_THREADS sets --threads);
# NGINX_WORKERS=1 compares a one-thread server with one nginx worker.
# DURATION (seconds per wrk run, default 10), CONNECTIONS (default 100) and THREADS (wrk
# threads, default 2) can be set in the environment; DATABASE (a vantix-server --database URL,
# default a fresh SQLite file) measures another database. Only loopback addresses are used.
set -euo pipefail
cd "$(dirname "$0")/.."

server_bin=${1:-build/release/bin/vantix-server}
duration=${DURATION:-10}
connections=${CONNECTIONS:-100}
threads=${THREADS:-2}
memory_requests=${MEMORY_REQUESTS:-100000}
token=apgkez-jrj-h2-2n6l9z3m4p5k7x82d5s2m4q5u5l6p98i
install_id=BE7C4A11-0000-4000-8000-000000000001

for tool in wrk nginx curl; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/setup installs it)" >&2; exit 1; }
done
[ -x "$server_bin" ] || { echo "no $server_bin: build it first (cmake --preset release)" >&2; exit 1; }

work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The server: demo account, a burst allowance no benchmark exhausts (the limiter still runs
# and writes its state on every request); every wrk connection comes from one address.
server_threads=()
[ -n "${SERVER_THREADS:-}" ] && server_threads=(--threads "$SERVER_THREADS")
"$server_bin" --listen 127.0.0.1:0 --demo --rate-burst 1000000000 "${server_threads[@]}" \
    --max-connections-per-address "$((connections + 10))" \
    --database "${DATABASE:-sqlite://$work/vantix.db}" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
    grep -q '^listening on ' "$work/server.out" 2>/dev/null && break
    sleep 0.1
done
server_url=$(sed -n 's/^listening on //p' "$work/server.out" | head -1)
[ -n "$server_url" ] || { echo "vantix-server did not start:" >&2; cat "$work/server.err" >&2; exit 1; }
bootstrap_url="$server_url/api/v1/app/bootstrap"
headers=(-H "Authorization: Bearer $token" -H "X-Vantix-Install-Id: $install_id")

curl -sf "${headers[@]}" "$bootstrap_url" -o "$work/bootstrap.json"
size=$(stat -c %s "$work/bootstrap.json")

# nginx with a private configuration and prefix, serving a file of the same size.
mkdir -p "$work/www" "$work/nginx"
head -c "$size" /dev/urandom | base64 -w0 | head -c "$size" >"$work/www/bootstrap.json"
chmod -R a+rX "$work"
nginx_port=$(free_port)
nginx_workers=${NGINX_WORKERS:-auto}
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $nginx_workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    default_type application/json;
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
    }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do
    curl -sf "http://127.0.0.1:$nginx_port/bootstrap.json" -o /dev/null && break
    sleep 0.1
done

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status"; }

# Runs wrk; prints "requests_per_second non2xx socket_errors".
measure() {
    local out
    out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$@")
    echo "$out" >>"$work/wrk.log"
    local rps non2xx errors
    rps=$(echo "$out" | awk '/^Requests\/sec/ {print $2}')
    non2xx=$(echo "$out" | awk '/Non-2xx or 3xx responses/ {print $5}')
    errors=$(echo "$out" | awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}')
    echo "${rps} ${non2xx:-0} ${errors:-0}"
}

echo "document size: $size bytes; $connections connections, $threads wrk threads, ${duration}s per run, nginx worker_processes $nginx_workers, server threads ${SERVER_THREADS:-default}"
# Warm both up, then measure them back to back in the same run.
wrk -t1 -c10 -d2s "${headers[@]}" "$bootstrap_url" >/dev/null
wrk -t1 -c10 -d2s "http://127.0.0.1:$nginx_port/bootstrap.json" >/dev/null
read -r server_rps server_non2xx server_errors < <(measure "${headers[@]}" "$bootstrap_url")
read -r nginx_rps nginx_non2xx nginx_errors < <(measure "http://127.0.0.1:$nginx_port/bootstrap.json")
ratio=$(awk -v a="$server_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", a / b }')
echo "vantix-server bootstrap: $server_rps requests/s (non-2xx: $server_non2xx, socket errors: $server_errors)"
echo "nginx static file:       $nginx_rps requests/s (non-2xx: $nginx_non2xx, socket errors: $nginx_errors)"
echo "ratio server/nginx:      $ratio"

# The same requests spread over many installations, each of them asking only now and then (as
# real clients do): every request then reads its installation and spends its token in the
# database, where one busy installation takes its tokens a batch at a time.
installs=${INSTALLS:-50000}
cat >"$work/installs.lua" <<'LUA'
local installs = tonumber(os.getenv("INSTALLS"))
math.randomseed(os.time())
request = function()
    wrk.headers["X-Vantix-Install-Id"] =
        string.format("BE7C4A11-0000-4000-8000-%012d", math.random(installs))
    return wrk.format()
end
LUA
INSTALLS=$installs wrk -t1 -c10 -d2s -s "$work/installs.lua" -H "Authorization: Bearer $token" \
    "$bootstrap_url" >/dev/null
read -r spread_rps spread_non2xx spread_errors < <(INSTALLS=$installs measure -s "$work/installs.lua" \
    -H "Authorization: Bearer $token" "$bootstrap_url")
spread_ratio=$(awk -v a="$spread_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", a / b }')
echo "over $installs installations:  $spread_rps requests/s (non-2xx: $spread_non2xx, socket errors: $spread_errors), ratio $spread_ratio"

# Memory: resident size before and after a fixed number of further bootstrap requests.
cat >"$work/count.lua" <<'LUA'
local limit = tonumber(os.getenv("PER_THREAD"))
local count = 0
function response(status, headers, body)
    count = count + 1
    if count >= limit then wrk.thread:stop() end
end
LUA
# wrk runs for its whole duration even once every thread has stopped: allow twice the time the
# measured rate needs, and at least 10 s.
memory_seconds=$(awk -v n="$memory_requests" -v r="$server_rps" 'BEGIN { s = int(2 * n / r) + 1; print (s < 10 ? 10 : s) }')
# Runs the counted requests; prints how many wrk completed.
counted_run() {
    local out
    out=$(PER_THREAD=$((memory_requests / threads)) wrk -t"$threads" -c"$connections" \
        -d"${memory_seconds}s" -s "$work/count.lua" "${headers[@]}" "$bootstrap_url")
    echo "$out" >>"$work/wrk.log"
    echo "$out" | awk '/requests in/ {print $1}'
}
before=$(rss_kib)
first=$(counted_run)
after=$(rss_kib)
second=$(counted_run)
again=$(rss_kib)
echo "server RSS: $before KiB before, $after KiB after $first requests, $again KiB after $((first + second))"
if [ "${VERBOSE:-0}" = 1 ]; then cat "$work/wrk.log"; fi
