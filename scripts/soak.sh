#!/usr/bin/env bash
# Soak run (root): 10 minutes of 10k pps through a veth pair with a match every second, RSS
# sampled; then a leak check under valgrind. Usage: scripts/soak.sh BUILD_DIR
# Environment: SOAK_SECONDS (default 600), SOAK_PPS (default 10000).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
# tcpreplay and valgrind come with the benchmark packages.
"$here/scripts/install-deps.sh" bench
cmake --build "$build" -j "$(nproc)" --target pktraise
python3 "$here/bench/soak.py" "$build/pktraise"
