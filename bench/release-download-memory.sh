#!/usr/bin/env bash
# Resident memory of vantix-server while many clients download a large release archive slowly,
# sampled every half second; and whether every download arrived whole.
#
#   bench/release-download-memory.sh [path/to/vantix-server]
#
# CLIENTS (default 20), SIZE_MB (archive size, default 150) and RATE (per client, curl
# --limit-rate, default 10M) can be set in the environment. Only loopback is used.
set -euo pipefail
cd "$(dirname "$0")/.."

server_bin=${1:-build/release/bin/vantix-server}
clients=${CLIENTS:-20}
size_mb=${SIZE_MB:-150}
rate=${RATE:-10M}
[ -x "$server_bin" ] || { echo "no $server_bin: build it first" >&2; exit 1; }
command -v curl >/dev/null || { echo "needs curl" >&2; exit 1; }

work=$(mktemp -d)
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/dist" "$work/releases" "$work/got"
archive=VANTIX-linux-9.9.9.zip
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/dist/$archive"
sum=$(sha256sum "$work/dist/$archive" | cut -d' ' -f1)
echo "$sum  $archive" >"$work/dist/$archive.sha256"
cat >"$work/dist/record.json" <<JSON
{"platform": "linux", "version": "9.9.9", "build": 999, "archive": "$archive",
 "checksum": "$archive.sha256"}
JSON
database="sqlite://$work/vantix.db"
"$server_bin" release publish "$work/dist/record.json" --database "$database" \
    --releases "$work/releases" >/dev/null

"$server_bin" --listen 127.0.0.1:0 --database "$database" --releases "$work/releases" \
    >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
    grep -q '^listening on ' "$work/server.out" 2>/dev/null && break
    sleep 0.1
done
url=$(sed -n 's/^listening on //p' "$work/server.out" | head -1)
[ -n "$url" ] || { echo "vantix-server did not start:" >&2; cat "$work/server.err" >&2; exit 1; }

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status"; }
before=$(rss_kib)
pids=()
for i in $(seq "$clients"); do
    curl -sf --limit-rate "$rate" -o "$work/got/$i" "$url/releases/$archive" &
    pids+=($!)
done
peak=$before
samples=0
start=$(date +%s)
while kill -0 "${pids[@]}" 2>/dev/null; do
    now=$(rss_kib)
    [ "$now" -gt "$peak" ] && peak=$now
    samples=$((samples + 1))
    sleep 0.5
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
seconds=$(($(date +%s) - start))
whole=0
for i in $(seq "$clients"); do
    [ "$(sha256sum "$work/got/$i" | cut -d' ' -f1)" = "$sum" ] && whole=$((whole + 1))
done
echo "$clients clients, ${size_mb} MB archive at $rate each: $seconds s, $whole whole, $failed failed"
echo "server RSS: $before KiB before, peak $peak KiB over $samples samples, $(rss_kib) KiB after"
