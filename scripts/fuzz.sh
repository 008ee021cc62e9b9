#!/usr/bin/env bash
# Builds the fuzz targets with clang, the whole tree under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for FUZZ_SECONDS (default 600).
# Usage: scripts/fuzz.sh BUILD_DIR. FUZZ_JOBS: build parallelism (default nproc).
# Exits 77 when clang or its fuzzer runtime is missing, non-zero when a fuzzer finds a fault.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-$(nproc)}
if ! command -v clang++ >/dev/null ||
    ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
        clang++ -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - 2>/dev/null; then
    echo "fuzz: clang++ with the libFuzzer runtime is needed (Debian: clang libclang-rt-dev)" >&2
    exit 77
fi
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DPKTRAISE_FUZZ=ON -DPKTRAISE_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link" \
    >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_search fuzz_capture_text fuzz_command_line
python3 "$here/fuzz/run_fuzzers.py" "$build" "$seconds"
