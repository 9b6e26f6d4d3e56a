#!/usr/bin/env bash
# Builds and runs the whole suite twice: a normal build, then under AddressSanitizer and
# UndefinedBehaviorSanitizer (any report fails the run); then the serial tests, where the
# interrupt handler runs beside the program, under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DGORVIK_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  GORVIK_TEST_BUILD_DIR="$PWD/build-asan" ctest --test-dir build-asan --output-on-failure -j"$jobs"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DGORVIK_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target serial_tests
TSAN_OPTIONS=halt_on_error=1:exitcode=66 ctest --test-dir build-tsan --output-on-failure -R '^serial_tests$'

# --- Reliability --------------------------------------------------------------------------
# Many nodes on two processors: 64 nodes at once, twice; a single lost visit flag, record, news
# entry or wall line fails the run (its figures are printed, never judged).
cpus=$([ "$(nproc)" -ge 2 ] && echo 0,1 || echo 0)
for run in 1 2; do build/bench/load_test 64 2 --cpus "$cpus"; done
# A short run of every fuzz target (libFuzzer under AddressSanitizer and UndefinedBehavior-
# Sanitizer, seeds from fuzz/corpus/); any crash fails the run. scripts/fuzz.sh runs longer.
scripts/fuzz.sh 4
