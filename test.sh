#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest: the normal build,
# the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer, the thread
# tests under ThreadSanitizer, and each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kolvane_install_deps

jobs=$(nproc)
fuzz_seconds=${KOLVANE_FUZZ_SECONDS:-20}
asan_wholecal='^test_calibration_run\.TunRunTest\.CablePulledAndAFailedRecalibrationLeaveTheGridsByteForByte$'

step() { echo; echo "=== $* ==="; }

# ctest of build folder $1: the whole calibrations (label wholecal; further ctest arguments
# narrow them) side by side in a ctest of their own, beside the rest of the suite at -j jobs.
# The whole calibrations wait in scaled real time and use little CPU; the rest runs at a lower
# priority so that their tone and capture threads are never kept waiting by it. Their output
# follows the rest's; either failing fails the step.
# Each ctest runs in a session and process group of its own, which an interrupt or a TERM to
# this script ends whole (a ctest that dies leaves its tests running); the script waits on both
# with `wait`, which a trapped signal interrupts at once.
run_tests() {
  local dir=$1
  shift
  local log
  log=$(mktemp)
  setsid ctest --test-dir "$dir" --output-on-failure -j 64 -L wholecal "$@" >"$log" 2>&1 &
  local whole=$!
  setsid nice -n 10 ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE wholecal &
  local rest=$! rc=0
  trap "end_groups $whole $rest; rm -f '$log'; exit 130" INT
  trap "end_groups $whole $rest; rm -f '$log'; exit 143" TERM
  wait "$rest" || rc=1
  echo
  echo "--- whole calibrations ---"
  wait "$whole" || rc=1
  trap - INT TERM
  cat "$log"
  rm -f "$log"
  return "$rc"
}

# Ends the process groups led by the given processes: TERM, and KILL for what is left after 5 s.
end_groups() {
  local g i alive
  for g in "$@"; do kill -TERM -- "-$g" 2>/dev/null || true; done
  for i in $(seq 50); do
    alive=0
    for g in "$@"; do kill -0 -- "-$g" 2>/dev/null && alive=1; done
    [ "$alive" -eq 0 ] && return 0
    sleep 0.1
  done
  for g in "$@"; do kill -KILL -- "-$g" 2>/dev/null || true; done
}

step "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
kolvane_refresh_moc build
cmake --build build -j "$jobs"

step "tests"
run_tests build

step "tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOLVANE_SANITIZE=ON -DKOLVANE_BENCH=OFF >/dev/null
kolvane_refresh_moc build-asan
cmake --build build-asan -j "$jobs"
# Every test again, except that of the whole calibrations in real time (label wholecal, each
# the same procedure) only one runs here, a whole run followed by a failed one: the normal phase
# ran them all.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_tests build-asan -R "$asan_wholecal"
unset ASAN_OPTIONS UBSAN_OPTIONS

step "thread tests under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLVANE_TSAN=ON -DKOLVANE_BENCH=OFF >/dev/null
kolvane_refresh_moc build-tsan
cmake --build build-tsan -j "$jobs" --target tsan_tests
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan --no-tests=ignore

step "fuzz targets (libFuzzer, ${fuzz_seconds}s each)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKOLVANE_FUZZ=ON -DKOLVANE_BENCH=OFF >/dev/null
kolvane_refresh_moc build-fuzz
cmake --build build-fuzz -j "$jobs" --target fuzzers
# The targets run side by side (each is one process on one core); each prints its last lines
# when it ends, and any failing target fails the step.
shopt -s nullglob
fuzz_logs=$(mktemp -d)
pids=()
names=()
for f in build-fuzz/tests/fuzz/*/fuzz_*; do
  [ -f "$f" ] && [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$fuzz_logs/corpus-$name"
  mkdir -p "$corpus"
  [ -d "tests/fuzz/corpus/$name" ] && cp -r "tests/fuzz/corpus/$name/." "$corpus/"
  ASAN_OPTIONS=detect_leaks=0 "$f" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=0 "$corpus" >"$fuzz_logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
fuzz_failed=0
for i in "${!pids[@]}"; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  echo "${names[$i]}"
  tail -n 3 "$fuzz_logs/${names[$i]}.log"
  if [ "$rc" -ne 0 ]; then
    echo "${names[$i]} failed (exit $rc):"
    tail -n 60 "$fuzz_logs/${names[$i]}.log"
    fuzz_failed=1
  fi
done
rm -rf "$fuzz_logs"
[ "$fuzz_failed" -eq 0 ]

step "all tests passed"
