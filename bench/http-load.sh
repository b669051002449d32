#!/usr/bin/env bash
# Loads the status page server and, side by side, nginx serving a static copy of the same page,
# one reply per connection in both, on 127.0.0.1 only. Then loads the status server again
# while hostile clients (half requests held open, oversized heads, malformed requests) run
# beside the normal load. Prints requests/s and latency from wrk, the server's peak resident
# memory and the intervals of the program's status polls.
# Needs wrk and nginx (Debian: apt-get install wrk nginx-light; not installed by scripts/setup).
# Usage: bench/http-load.sh [seconds per phase]   (default 15; build directory: $ZORVANTA_BENCH_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-15}
build=${ZORVANTA_BENCH_DIR:-build-bench}
connections=50
ours_port=18080
nginx_port=18081
for tool in wrk nginx curl; do
    command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || {
        echo "$tool is missing (apt-get install wrk nginx-light curl)" >&2
        exit 1
    }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVANTA_BUILD_TESTS=OFF \
    -DZORVANTA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j2 --target http_load_target zorvanta-upssim >/dev/null

workdir=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    [[ -f "$workdir/nginx.pid" ]] && kill "$(cat "$workdir/nginx.pid")" 2>/dev/null
    rm -rf "$workdir"
}
trap cleanup EXIT

# The program under test runs through both of its phases and a quiet lead-in.
total=$((seconds * 3 + 10))
XDG_RUNTIME_DIR="$workdir" XDG_CONFIG_HOME="$workdir" XDG_DATA_HOME="$workdir" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    "$build/bench/http_load_target" "$ours_port" "$total" >"$workdir/target.log" 2>&1 &
target_pid=$!
pids+=("$target_pid")
for _ in $(seq 100); do
    grep -q '^LISTENING' "$workdir/target.log" && break
    sleep 0.1
done
grep -q '^LISTENING' "$workdir/target.log" || {
    echo "the program did not start serving" >&2
    cat "$workdir/target.log" >&2
    exit 1
}

# nginx serves the page as it is now, byte for byte, and closes after each reply.
mkdir -p "$workdir/www"
curl -s "http://127.0.0.1:$ours_port/" >"$workdir/www/index.html"
cat >"$workdir/nginx.conf" <<CONF
worker_processes auto;
daemon on;
pid $workdir/nginx.pid;
error_log $workdir/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_timeout 0;
    server {
        listen 127.0.0.1:$nginx_port;
        root $workdir/www;
        location / { default_type "text/html; charset=utf-8"; add_header Cache-Control "no-store"; }
    }
}
CONF
nginx -c "$workdir/nginx.conf" -p "$workdir" -e "$workdir/nginx-error.log"

# Peak resident memory of the program, sampled each 100 ms.
(
    peak=0
    while kill -0 "$target_pid" 2>/dev/null; do
        rss=$(awk '/^VmRSS/ {print $2}' "/proc/$target_pid/status" 2>/dev/null || echo 0)
        ((rss > peak)) && peak=$rss && echo "$peak" >"$workdir/peak-rss"
        sleep 0.1
    done
) &
pids+=($!)

run_wrk() { # name url
    wrk -t2 -c"$connections" -d"${seconds}s" --latency -H 'Connection: close' "$2" >"$workdir/$1.wrk"
    local rps p50 p99 errors
    rps=$(awk '/^Requests\/sec/ {print $2}' "$workdir/$1.wrk")
    p50=$(awk '$1 == "50%" {print $2}' "$workdir/$1.wrk")
    p99=$(awk '$1 == "99%" {print $2}' "$workdir/$1.wrk")
    errors=$(grep -E 'Socket errors|Non-2xx' "$workdir/$1.wrk" | tr '\n' ' ' || true)
    printf '%-28s %10s req/s   p50 %8s   p99 %8s   %s\n' "$1" "$rps" "$p50" "$p99" "$errors"
}

sleep 3 # a few quiet polls first
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "page size: $(stat -c %s "$workdir/www/index.html") bytes; $connections connections, ${seconds} s each"
run_wrk "status server" "http://127.0.0.1:$ours_port/"
run_wrk "nginx, same page" "http://127.0.0.1:$nginx_port/"
rss_after_load=$(cat "$workdir/peak-rss")

# Hostile clients beside the normal load, bounded in time like wrk.
/usr/bin/python3 - "$ours_port" "$seconds" >"$workdir/hostile.log" 2>&1 <<'PY' &
import select, socket, sys, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
end = time.monotonic() + seconds
held, oversized, malformed, refused = [], 0, 0, 0
def connect():
    return socket.create_connection(("127.0.0.1", port), timeout=2)
while time.monotonic() < end:
    try:
        # Half a request, held open until the server closes it.
        while len(held) < 200:
            s = connect(); s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: "); held.append(s)
        s = connect(); s.sendall(b"GET / HTTP/1.1\r\nX-Big: " + b"a" * 65536 + b"\r\n\r\n")
        oversized += s.recv(64).startswith(b"HTTP/1.1 431"); s.close()
        s = connect(); s.sendall(b"\x16\x03\x01 garbage \r\n\r\n")
        malformed += s.recv(64).startswith(b"HTTP/1.1 400"); s.close()
    except OSError:
        refused += 1
    # The server closes an idle half request after its time-out: open another in its place.
    closed, _, _ = select.select(held, [], [], 0)
    for s in closed:
        s.close()
    held = [s for s in held if s not in closed]
    time.sleep(0.01)
print(f"hostile: {len(held)} half requests open at the end, {oversized} oversized heads refused "
      f"with 431, {malformed} malformed requests refused with 400, {refused} failed attempts")
PY
hostile_pid=$!
pids+=("$hostile_pid")
run_wrk "status server + hostile" "http://127.0.0.1:$ours_port/"
wait "$hostile_pid" || true
cat "$workdir/hostile.log"
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

wait "$target_pid" || true
echo "program peak RSS: ${rss_after_load} KiB after the plain load, $(cat "$workdir/peak-rss") KiB at the end"
grep '^POLLS' "$workdir/target.log" | sed 's/^/program status polls (1 s interval): /'
