#!/usr/bin/env bash
# Benchmarks: the frame search against memchr/memmem/naive (ratios against the targets); as root
# also capture loss against ngrep up to the veth link's top speed, resident memory beside tcpdump
# and ngrep, trigger latency against ngrep under Xvfb/openbox, frame -> active window on every
# desktop (the window managers of the window tests, sway, KWin, GNOME), flood recovery, and the
# loss goals with their drop reports beside tcpdump -B 8192, and a match's raise while nobody
# reads standard output.
# Usage: scripts/bench.sh BUILD_DIR
# Environment: BENCH_ONLY=search|loss|memory|latency|desktops|flood|reports|stalled runs one
# part;
# BENCH_REPETITIONS (default 5); the LOSS_*, LATENCY_*, FLOOD_*, REPORT_*, STALL_* and
# BENCH_CPUS variables of bench/*.py.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
only=${BENCH_ONLY:-}
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target byte_search_bench pktraise active_window_watch x11_test_client \
    wayland_test_client window_driver frame_sender capture_variant pktraise_gnome_extension \
    pktraise_gnome_observer
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"

if [ -z "$only" ] || [ "$only" = search ]; then
    out=$(mktemp --suffix=.json)
    trap 'rm -f "$out"' EXIT
    # One CPU, so that the anchors and pktraise share the same core and clock.
    cpu=$(( $(nproc) - 1 ))
    taskset -c "$cpu" "$build/bench/byte_search_bench" \
        --benchmark_repetitions="${BENCH_REPETITIONS:-5}" --benchmark_report_aggregates_only=true \
        --benchmark_min_time=0.05 --benchmark_out="$out" --benchmark_out_format=json \
        --benchmark_format=console >/dev/null
    python3 "$here/bench/search_ratios.py" "$out"
fi
if [ -z "$only" ] || [ "$only" = loss ]; then
    python3 "$here/bench/capture_loss.py" "$build"
fi
if [ -z "$only" ] || [ "$only" = memory ]; then
    python3 "$here/bench/resident_memory.py" "$build"
fi
if [ -z "$only" ] || [ "$only" = latency ]; then
    python3 "$here/bench/trigger_latency.py" "$build"
fi
if [ -z "$only" ] || [ "$only" = desktops ]; then
    python3 "$here/bench/desktop_latency.py" "$build"
fi
if [ -z "$only" ] || [ "$only" = flood ]; then
    python3 "$here/bench/flood_recovery.py" "$build"
fi
if [ -z "$only" ] || [ "$only" = reports ]; then
    python3 "$here/bench/loss_reports.py" "$build"
fi
if [ -z "$only" ] || [ "$only" = stalled ]; then
    python3 "$here/bench/stalled_output.py" "$build"
fi
