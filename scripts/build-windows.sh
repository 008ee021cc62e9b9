#!/usr/bin/env bash
# Cross-builds pktraise.exe and the Windows test programs with mingw-w64.
# Usage: scripts/build-windows.sh BUILD_DIR   (JOBS=n for the build's parallelism)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: $0 BUILD_DIR}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}"
