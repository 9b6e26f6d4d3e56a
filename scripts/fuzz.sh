#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz/: clang++ with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every target for the given seconds (default 300), all
# at once, so that the run lasts that long whatever the processors. Each target grows its own
# corpus in build-fuzz/corpus/<target>/, started from the seeds in fuzz/corpus/<target>/.
# Prints the executions and the crashes of each target and fails when any target crashed; a
# crash's input is kept in build-fuzz/crashes/<target>/. GORVIK_WERROR=ON makes a warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
jobs=$(nproc)

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DGORVIK_FUZZ=ON -DGORVIK_TESTS=OFF -DGORVIK_WERROR="${GORVIK_WERROR:-OFF}" \
  >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_targets >/dev/null

run=build-fuzz/run
rm -rf "$run"
mkdir -p "$run"
# The targets that read files work in scratch directories; in memory when the system has it.
scratch=$PWD/$run
if [[ -d /dev/shm && -w /dev/shm ]]; then
  scratch=$(mktemp -d /dev/shm/gorvik-fuzz-XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
fi
targets=()
for program in build-fuzz/fuzz/fuzz_*; do
  [[ -x $program && -f $program ]] || continue
  name=${program##*/fuzz_}
  targets+=("$name")
  # Absolute: the targets that read files work in a directory of their own.
  corpus=$PWD/build-fuzz/corpus/$name
  crashes=$PWD/build-fuzz/crashes/$name
  mkdir -p "$corpus" "$crashes" "$run/$name" "$scratch/$name"
  rm -f "$crashes"/*
  if [[ -d fuzz/corpus/$name ]]; then cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true; fi
  TMPDIR=$scratch/$name ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" >"$run/$name/log" 2>&1 &
done
wait || true

total_runs=0
total_crashes=0
printf '%-20s %14s %8s\n' target executions crashes
for name in "${targets[@]}"; do
  log=$run/$name/log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  # A target that crashed stopped before its final figures: its last progress line counts.
  [[ -n $runs ]] || runs=$(sed -n 's/^#\([0-9][0-9]*\).*/\1/p' "$log" | tail -1)
  runs=${runs:-0}
  crashes=$(find "build-fuzz/crashes/$name" -type f | wc -l)
  printf '%-20s %14s %8s\n' "$name" "$runs" "$crashes"
  total_runs=$((total_runs + runs))
  total_crashes=$((total_crashes + crashes))
  if ((crashes > 0)); then
    echo "  $name crashed; its report is in $log, its input in build-fuzz/crashes/$name/" >&2
  fi
done
printf '%-20s %14s %8s\n' "all ${#targets[@]} targets" "$total_runs" "$total_crashes"
((total_crashes == 0))
