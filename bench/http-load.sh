#!/usr/bin/env bash
# Loads the status page server and, side by side, nginx serving a static copy of the same page,
# one reply per connection in both, on 127.0.0.1 only. Then loads the status server again
# while hostile clients (half requests held open, oversized heads, malformed requests) run
# beside the normal load. Prints requests/s and latency from wrk, the server's peak resident
# memory, and the intervals of the program's status polls when quiet and under each load.
# Installs what it needs (wrk, nginx-light) through scripts/setup --bench.
# Usage: bench/http-load.sh [seconds per phase]   (default 15; build directory: $ZORVANTA_BENCH_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-15}
build=${ZORVANTA_BENCH_DIR:-build-bench}
connections=50
ours_port=18080
nginx_port=18081

bash scripts/setup --bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVANTA_BUILD_TESTS=OFF \
    -DZORVANTA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j2 --target http_load_target zorvanta-upssim >/dev/null

workdir=$(mktemp -d)
# nginx's workers run as another user and must read the page.
chmod 0755 "$workdir"
target_pid=
nginx_pid=
sampler_pid=
hostile_pid=
cleanup() {
    for pid in $hostile_pid $sampler_pid $nginx_pid $target_pid; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$workdir"
}
trap cleanup EXIT

now_ms() { /usr/bin/python3 -c 'import time; print(int(time.monotonic() * 1000))'; }

XDG_RUNTIME_DIR="$workdir" XDG_CONFIG_HOME="$workdir" XDG_DATA_HOME="$workdir" \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    "$build/bench/http_load_target" "$ours_port" >"$workdir/target.log" 2>&1 &
target_pid=$!

# The page is copied once it shows the UPS's readings, not the "UPS not found!" page of the
# moments before the first poll.
page_ready=false
for _ in $(seq 300); do
    if curl -s "http://127.0.0.1:$ours_port/" >"$workdir/page.html" 2>/dev/null &&
        grep -q '<b>Report</b>' "$workdir/page.html" &&
        ! grep -q 'UPS not found!' "$workdir/page.html"; then
        page_ready=true
        break
    fi
    sleep 0.1
done
if ! $page_ready; then
    echo "the program did not serve its readings" >&2
    cat "$workdir/target.log" >&2
    exit 1
fi
mkdir -p "$workdir/www"
cp "$workdir/page.html" "$workdir/www/index.html"
chmod -R a+rX "$workdir/www"

# nginx in the foreground of its own process, so that its pid is ours to stop.
cat >"$workdir/nginx.conf" <<CONF
worker_processes auto;
daemon off;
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
/usr/sbin/nginx -c "$workdir/nginx.conf" -p "$workdir" -e "$workdir/nginx-error.log" &
nginx_pid=$!
for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/" && break
    sleep 0.1
done
curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/" || {
    echo "nginx does not serve the copy" >&2
    cat "$workdir/nginx-error.log" >&2
    exit 1
}

# Peak resident memory of the program, sampled each 100 ms.
echo 0 >"$workdir/peak-rss"
(
    peak=0
    while kill -0 "$target_pid" 2>/dev/null; do
        rss=$(awk '/^VmRSS/ {print $2}' "/proc/$target_pid/status" 2>/dev/null || true)
        if [[ -n "$rss" ]] && ((rss > peak)); then
            peak=$rss
            echo "$peak" >"$workdir/peak-rss"
        fi
        sleep 0.1
    done
) &
sampler_pid=$!

phases=() # name start_ms end_ms, for the poll intervals of each phase
run_wrk() { # name url
    local began report
    began=$(now_ms)
    # The phase's name may hold a slash (a path): the report's file name takes none.
    report="$workdir/${1//[^A-Za-z0-9]/_}.wrk"
    wrk -t2 -c"$connections" -d"${seconds}s" --latency -H 'Connection: close' "$2" >"$report"
    phases+=("$1" "$began" "$(now_ms)")
    local rps p50 p99 errors
    rps=$(awk '/^Requests\/sec/ {print $2}' "$report")
    p50=$(awk '$1 == "50%" {print $2}' "$report")
    p99=$(awk '$1 == "99%" {print $2}' "$report")
    errors=$(grep -E 'Socket errors|Non-2xx' "$report" | tr '\n' ' ' || true)
    printf '%-26s %10s req/s   p50 %8s   p99 %8s   %s\n' "$1" "$rps" "$p50" "$p99" "$errors"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "page size: $(stat -c %s "$workdir/www/index.html") bytes; $connections connections, ${seconds} s each"
# The refresh interval the target sets at start applies from the poll after the first one.
sleep 5
began=$(now_ms)
sleep "$seconds" # quiet polls, the reference for the intervals under load
phases+=("quiet" "$began" "$(now_ms)")
run_wrk "status server" "http://127.0.0.1:$ours_port/"
run_wrk "status server /metrics" "http://127.0.0.1:$ours_port/metrics"
rss_after_load=$(cat "$workdir/peak-rss")
run_wrk "nginx, same page" "http://127.0.0.1:$nginx_port/"

# Hostile clients beside the normal load, bounded in time like wrk. They are other clients than
# wrk's (which comes from 127.0.0.1): the half requests from 127.0.1.1 to 127.0.1.13, 16 from
# each, the most the server lets one address hold, the oversized and malformed requests from
# 127.0.2.1.
/usr/bin/python3 - "$ours_port" "$seconds" >"$workdir/hostile.log" 2>&1 <<'PY' &
import select, socket, sys, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
end = time.monotonic() + seconds
held, oversized, malformed, refused = [], 0, 0, 0
def connect(source):
    return socket.create_connection(("127.0.0.1", port), timeout=2, source_address=(source, 0))
while time.monotonic() < end:
    try:
        # Half a request, held open until the server closes it.
        for address in range(1, 14):
            source = f"127.0.1.{address}"
            while sum(s.getsockname()[0] == source for s in held) < 16:
                s = connect(source); s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
                held.append(s)
        s = connect("127.0.2.1"); s.sendall(b"GET / HTTP/1.1\r\nX-Big: " + b"a" * 65536 + b"\r\n\r\n")
        oversized += s.recv(64).startswith(b"HTTP/1.1 431"); s.close()
        s = connect("127.0.2.1"); s.sendall(b"\x16\x03\x01 garbage \r\n\r\n")
        malformed += s.recv(64).startswith(b"HTTP/1.1 400"); s.close()
    except OSError:
        refused += 1
    # The server closes an idle half request after its time-out: open another in its place.
    closed, _, _ = select.select(held, [], [], 0)
    for s in closed:
        s.close()
    held = [s for s in held if s not in closed]
    time.sleep(0.01)
print(f"hostile clients: {len(held)} half requests open at the end, {oversized} oversized heads "
      f"refused with 431, {malformed} malformed requests refused with 400, "
      f"{refused} failed attempts")
PY
hostile_pid=$!
run_wrk "status server + hostile" "http://127.0.0.1:$ours_port/"
wait "$hostile_pid" || true
hostile_pid=
cat "$workdir/hostile.log"
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
echo "program peak RSS: ${rss_after_load} KiB after the plain load, $(cat "$workdir/peak-rss") KiB at the end"

# The intervals between status polls that lie wholly inside each phase.
grep '^POLL ' "$workdir/target.log" | /usr/bin/python3 -c '
import statistics, sys
polls = [int(line.split()[1]) for line in sys.stdin]
phases = sys.argv[1:]
reference = None
for i in range(0, len(phases), 3):
    name, start, end = phases[i], int(phases[i + 1]), int(phases[i + 2])
    inside = [t for t in polls if start <= t <= end]
    intervals = [b - a for a, b in zip(inside, inside[1:])]
    if not intervals:
        print(f"poll intervals, {name}: none measured")
        continue
    median = statistics.median(intervals)
    reference = reference or median
    worst = max(abs(x - reference) for x in intervals) / reference * 100
    print(f"poll intervals, {name}: {len(intervals)}, min {min(intervals)} ms, "
          f"median {median:.0f} ms, max {max(intervals)} ms; "
          f"worst {worst:.1f} % off the quiet median")
' "${phases[@]}"
