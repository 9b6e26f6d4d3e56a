#!/usr/bin/env bash
# Builds and passes every test: a normal build, then under AddressSanitizer and
# UndefinedBehaviorSanitizer (any report fails the run); the serial and platform tests (where
# the interrupt handler runs beside the program, and the UART and interrupt controller models)
# under ThreadSanitizer; the unit tests also in a Release build with g++ and a MinSizeRel build
# with clang++. The first build's run also makes the Debian package and installs, runs and
# removes it (ctest -L package; as root only). Then the reliability tests (ctest's label
# reliability) alone, and a short fuzz run. Every build here treats a warning as an error. The time of each stage is printed at the
# end. The quick loop while working is the normal tree alone (see the README).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
export GORVIK_WERROR=ON  # scripts/fuzz.sh's build too

stages=()
stage_start=$SECONDS
# Ends the stage running since the last call, under the given name.
stage() {
  stages+=("$(printf '%5d s  %s' $((SECONDS - stage_start)) "$1")")
  stage_start=$SECONDS
}
report() {
  echo "--- scripts/test.sh: the stages' times"
  for line in "${stages[@]}"; do echo "$line"; done
  echo "$(printf '%5d s  total' "$SECONDS")"
}
trap report EXIT

# The tree is kept as .clang-format lays it out (clang-format of Debian's clang).
find platform interpreters serial door vorn_formats module installer vornhost tests bench fuzz -name '*.cpp' -o -name '*.h' |
  sort | xargs clang-format --dry-run --Werror
stage "layout"

# --- Builds ---------------------------------------------------------------------------------
# Every tree is configured, then all are built at once by one make that shares the processors
# among them (each tree's make takes its jobs from it). A tree already built builds nothing.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGORVIK_WERROR=ON >/dev/null
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DGORVIK_SANITIZE=ON -DGORVIK_WERROR=ON >/dev/null
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DGORVIK_TSAN=ON -DGORVIK_WERROR=ON >/dev/null
# What a user may type instead: Release with g++ (whose optimiser warns of most) and MinSizeRel
# with clang++.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
  -DGORVIK_WERROR=ON >/dev/null
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DGORVIK_WERROR=ON >/dev/null
stage "configure"
make --no-print-directory -j"$jobs" -f - all <<'EOF'
.PHONY: all build build-asan build-tsan build-release build-clang
all: build build-asan build-tsan build-release build-clang
build build-asan build-release build-clang: ; +cmake --build $@
build-tsan: ; +cmake --build $@ --target serial_tests platform_tests
EOF
stage "build: five trees"

# --- Tests ----------------------------------------------------------------------------------
# The suites of the normal and the sanitizer trees run side by side: most of their time is
# spent waiting on the programs they run. The end-to-end tests run in the normal tree and under
# the sanitizers, the other trees run the unit tests.
# Each suite's output is kept in its tree's test.log and shown whole when it fails.
trees=(build build-asan build-tsan)
pids=()
ctest --test-dir build --output-on-failure -j"$jobs" -LE reliability >build/test.log 2>&1 &
pids+=($!)
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  GORVIK_TEST_BUILD_DIR="$PWD/build-asan" ctest --test-dir build-asan --output-on-failure -j"$jobs" \
  -LE 'reliability|package' >build-asan/test.log 2>&1 &
pids+=($!)
TSAN_OPTIONS=halt_on_error=1:exitcode=66 ctest --test-dir build-tsan --output-on-failure \
  -R '^(serial_tests|platform_tests)$' >build-tsan/test.log 2>&1 &
pids+=($!)
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "--- ${trees[$i]}: $(grep 'tests passed' "${trees[$i]}/test.log")"
  else
    failed=1
    echo "--- ${trees[$i]}: tests failed"
    cat "${trees[$i]}/test.log"
  fi
done
[ "$failed" -eq 0 ]
stage "tests: normal, ASan+UBSan, TSan"
for tree in build-release build-clang; do
  ctest --test-dir "$tree" --output-on-failure -j"$jobs" -LE 'reliability|package|e2e'
done
stage "unit tests: Release g++, MinSizeRel clang++"

# --- Reliability --------------------------------------------------------------------------
# One test at a time: a short crash test (nodes killed with SIGKILL in the middle of visits;
# every file whole afterwards and the next visit served), then many nodes on two processors:
# 64 nodes at once, twice (load_test 64 2 --cpus 0,1); a single lost visit flag, record, news
# entry or wall line fails the run. Their figures are printed, never judged.
ctest --test-dir build --output-on-failure -V -L reliability
ctest --test-dir build --output-on-failure -V -L reliability -R '^load_test$'
stage "reliability"
# Nodes on three machines sharing one directory over GlusterFS (scripts/cluster.sh, as root):
# a short load test over the three mounts and the cluster's own tests, then the cluster is
# taken down, also when a step fails. A cluster that cannot come up fails the run.
cluster_down() { scripts/cluster.sh down >/dev/null 2>&1 || true; }
scripts/cluster.sh down >/dev/null 2>&1 || true
trap 'cluster_down; report' EXIT
scripts/cluster.sh up >/dev/null || { echo "test.sh: the test cluster did not come up" >&2; exit 1; }
mounts=$(scripts/cluster.sh status | awk '$1 == "mount" { printf "%s%s", sep, $3; sep = "," }')
build/tests/load_test 24 1 --mounts "$mounts"
ctest --test-dir build --output-on-failure -V -L cluster
cluster_down
# Stock mounts keep what they looked up for about a second: a lock file another machine has
# just removed must still not be taken for a file in the way (a few seconds in all).
scripts/cluster.sh up --default-caching >/dev/null ||
  { echo "test.sh: the test cluster did not come up with default caching" >&2; exit 1; }
build/tests/netfs_tests --gtest_filter='NetfsTest.ALockFileRemovedByAnotherMachineIsNeverInTheWay'
cluster_down
trap report EXIT
stage "cluster"
# A short run of every fuzz target (libFuzzer under AddressSanitizer and UndefinedBehavior-
# Sanitizer, seeds from fuzz/corpus/); any crash fails the run. scripts/fuzz.sh runs longer.
scripts/fuzz.sh 4
stage "fuzz"
