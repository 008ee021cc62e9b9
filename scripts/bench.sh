#!/usr/bin/env bash
# Benchmarks: the frame search against memchr/memmem/naive (ratios against the targets); as root
# also capture loss against ngrep up to the veth link's top speed, trigger latency against ngrep
# under Xvfb/openbox, on sway, KWin and GNOME (headless), and frame -> active window under each window
# manager of the window tests.
# Usage: scripts/bench.sh BUILD_DIR
# Environment: BENCH_ONLY=search|loss|latency|managers runs one part; BENCH_REPETITIONS (default 5);
# the LOSS_* and LATENCY_* variables of bench/capture_loss.py and bench/trigger_latency.py.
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
if [ -z "$only" ] || [ "$only" = latency ]; then
    python3 "$here/bench/trigger_latency.py" "$build"
    python3 "$here/bench/wayland_latency.py" "$build"
    python3 "$here/bench/kwin_latency.py" "$build"
    python3 "$here/bench/gnome_latency.py" "$build"
fi
if [ -z "$only" ] || [ "$only" = managers ]; then
    python3 "$here/bench/window_manager_latency.py" "$build"
fi
