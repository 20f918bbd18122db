#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test, then builds with ThreadSanitizer and runs the unit and end-to-end tests again.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake --preset asan
cmake --build --preset asan
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build/asan --output-on-failure -j "$(nproc)" "$@"

# Under ThreadSanitizer (about five minutes with its build). BadFiles is left out: under the tool
# its million-line list takes one to two minutes to load before the program binds its port, long
# enough for another program to take the free port it was handed; during that load one thread
# works, and the run above covers the test.
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan -L 'unit|e2e' -E '^BadFiles\.' -j "$(nproc)" "$@"
