#!/usr/bin/env bash
# Runs the pktraise demo in a sandbox (virtual X display, network namespaces). Usage: demo.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
if [ "$(id -u)" -ne 0 ]; then
    echo "demo: needs root, to create the network namespaces and the veth pair (try: sudo make demo)" >&2
    exit 1
fi
[ -x "$build/pktraise" ] || { echo "demo: no $build/pktraise; build it first (make build)" >&2; exit 1; }
exec python3 "$here/demo/run_demo.py" "$build"
