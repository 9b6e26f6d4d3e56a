#!/usr/bin/env bash
# Builds and runs the whole suite twice: a normal build, then under AddressSanitizer and
# UndefinedBehaviorSanitizer (any report fails the run); then the serial tests, where the
# interrupt handler runs beside the program, and the platform's (the UART and interrupt
# controller models among them) under ThreadSanitizer. Two builds of other kinds follow, with
# the unit tests. The reliability tests (ctest's label reliability) run alone, at the end.
# The first build's run also makes the Debian package and installs, runs and removes it (ctest -L
# package; as root only). Every build here treats a warning as an error.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
# The tree is kept as .clang-format lays it out (clang-format of Debian's clang).
find platform interpreters serial door vorn_formats module installer vornhost tests bench fuzz -name '*.cpp' -o -name '*.h' |
  sort | xargs clang-format --dry-run --Werror
export GORVIK_WERROR=ON  # scripts/fuzz.sh's build too
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGORVIK_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" -LE reliability
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DGORVIK_SANITIZE=ON -DGORVIK_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  GORVIK_TEST_BUILD_DIR="$PWD/build-asan" ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE 'reliability|package'
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DGORVIK_TSAN=ON -DGORVIK_WERROR=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target serial_tests platform_tests
TSAN_OPTIONS=halt_on_error=1:exitcode=66 ctest --test-dir build-tsan --output-on-failure \
  -R '^(serial_tests|platform_tests)$'

# --- Other builds ---------------------------------------------------------------------------
# What a user may type instead: Release with g++ (whose optimiser warns of most) and MinSizeRel
# with clang++, each with the unit tests; the end-to-end tests above ran once, and enough.
for build in "release g++ gcc Release" "clang clang++ clang MinSizeRel"; do
  read -r name cxx cc type <<<"$build"
  cmake -S . -B "build-$name" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_COMPILER="$cc" -DGORVIK_WERROR=ON >/dev/null
  cmake --build "build-$name" -j"$jobs"
  ctest --test-dir "build-$name" --output-on-failure -j"$jobs" -LE 'reliability|package' -E '^(e2e_tests|web_caller_test)$'
done

# --- Reliability --------------------------------------------------------------------------
# One test at a time: a short crash test (nodes killed with SIGKILL in the middle of visits;
# every file whole afterwards and the next visit served), then many nodes on two processors:
# 64 nodes at once, twice (load_test 64 2 --cpus 0,1); a single lost visit flag, record, news
# entry or wall line fails the run. Their figures are printed, never judged.
ctest --test-dir build --output-on-failure -V -L reliability
ctest --test-dir build --output-on-failure -V -L reliability -R '^load_test$'
# Nodes on three machines sharing one directory over GlusterFS (scripts/cluster.sh, as root):
# a short load test over the three mounts and the cluster's own tests, then the cluster is
# taken down, also when a step fails. A cluster that cannot come up fails the run.
cluster_down() { scripts/cluster.sh down >/dev/null 2>&1 || true; }
scripts/cluster.sh down >/dev/null 2>&1 || true
trap cluster_down EXIT
scripts/cluster.sh up >/dev/null || { echo "test.sh: the test cluster did not come up" >&2; exit 1; }
mounts=$(scripts/cluster.sh status | awk '$1 == "mount" { printf "%s%s", sep, $3; sep = "," }')
build/tests/load_test 24 1 --mounts "$mounts"
ctest --test-dir build --output-on-failure -V -L cluster
cluster_down
trap - EXIT
# A short run of every fuzz target (libFuzzer under AddressSanitizer and UndefinedBehavior-
# Sanitizer, seeds from fuzz/corpus/); any crash fails the run. scripts/fuzz.sh runs longer.
scripts/fuzz.sh 4
