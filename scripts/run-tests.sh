#!/usr/bin/env bash
# Build spheraxis and run the whole test suite three times: in an optimised
# GCC build, then under AddressSanitizer + UndefinedBehaviorSanitizer with
# GCC, and again with Clang.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-dependencies.sh

jobs=$(nproc 2>/dev/null || echo 4)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSPHERAXIS_WARNINGS_AS_ERRORS=ON -DSPHERAXIS_BUILD_BENCHMARKS=ON
cmake --build build/release --parallel "$jobs"
ctest --test-dir build/release --output-on-failure --parallel "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake -S . -B build/sanitizers -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DSPHERAXIS_SANITIZERS=ON -DSPHERAXIS_BUILD_EXAMPLES=OFF
cmake --build build/sanitizers --parallel "$jobs"
ctest --test-dir build/sanitizers --output-on-failure --parallel "$jobs"

cmake -S . -B build/clang-sanitizers -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DSPHERAXIS_WARNINGS_AS_ERRORS=ON -DSPHERAXIS_SANITIZERS=ON
cmake --build build/clang-sanitizers --parallel "$jobs"
ctest --test-dir build/clang-sanitizers --output-on-failure --parallel "$jobs"
