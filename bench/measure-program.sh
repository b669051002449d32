#!/usr/bin/env bash
# Measures the real program while it monitors the UPS simulator over the simulated HID bus:
# peak resident memory, CPU time and wake-ups (context switches) over a fixed idle run, plus the
# size of the binary.
# Usage: bench/measure-program.sh [seconds]   (default 20; build directory: $ZORVANTA_BENCH_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
build=${ZORVANTA_BENCH_DIR:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVANTA_BUILD_TESTS=OFF \
    -DZORVANTA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j2 --target zorvanta zorvanta-upssim >/dev/null

workdir=$(mktemp -d)
mkdir -m 0700 "$workdir/runtime" "$workdir/config"
simulator_pid=
timer_pid=
cleanup() {
    [[ -n "$timer_pid" ]] && kill "$timer_pid" 2>/dev/null && wait "$timer_pid" 2>/dev/null
    [[ -n "$simulator_pid" ]] && kill "$simulator_pid" 2>/dev/null && wait "$simulator_pid" 2>/dev/null
    rm -rf "$workdir"
}
trap cleanup EXIT

"$build/tools/upssim/zorvanta-upssim" --hid-bus "$workdir/hid.sock" \
    </dev/null >"$workdir/simulator.log" 2>&1 &
simulator_pid=$!
for _ in $(seq 50); do
    grep -q '^READY' "$workdir/simulator.log" && break
    sleep 0.1
done
grep -q '^READY' "$workdir/simulator.log" || { echo "the simulator did not start" >&2; exit 1; }

# Offscreen, with a private runtime, config and data directory and no session bus, so the run
# touches nothing of the user's desktop.
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$workdir/runtime" XDG_CONFIG_HOME="$workdir/config" \
    XDG_DATA_HOME="$workdir/data" \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    /usr/bin/time -v -o "$workdir/time.txt" "$build/src/app/zorvanta" --hid-sim "$workdir/hid.sock" \
    >"$workdir/program.log" 2>&1 &
time_pid=$!
# /usr/bin/time does not pass signals on: the SIGTERM goes to the program, its only child.
(
    sleep "$seconds"
    kill -TERM "$(pgrep -P "$time_pid")"
) &
timer_pid=$!
program_status=0
wait "$time_pid" || program_status=$?
wait "$timer_pid" 2>/dev/null || true
timer_pid=

field() { grep -F "$1" "$workdir/time.txt" | sed 's/.*: //'; }
echo "run:                 ${seconds} s, program exit status ${program_status}"
echo "status polls:        $(grep -c '^RECV 5131' "$workdir/simulator.log" || true) (Q1 queries the simulator answered)"
echo "max RSS:             $(field 'Maximum resident set size') KiB"
echo "CPU user / system:   $(field 'User time (seconds)') s / $(field 'System time (seconds)') s"
echo "wake-ups:            $(field 'Voluntary context switches') voluntary, $(field 'Involuntary context switches') involuntary (context switches of all its threads)"
echo "elapsed:             $(field 'Elapsed (wall clock) time')"
echo "binary size:         $(stat -c %s "$build/src/app/zorvanta") bytes ($build/src/app/zorvanta)"
echo "load average:        $(cut -d' ' -f1-3 /proc/loadavg)"
