#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#
#   bash fuzz/run_fuzzers.sh [SECONDS] [TARGET...]
#
# SECONDS is the time per target (default 60); TARGET is any of fuzz_readers,
# fuzz_parse_number, fuzz_template, fuzz_run, fuzz_parallel_scan, fuzz_classifier (default
# all, one after the other).
# JOBS=N runs each target in N parallel processes (libFuzzer's fork mode). The build goes
# to build-fuzz (BUILD_DIR= to change it); each target's growing corpus is kept in
# BUILD_DIR/fuzz/corpus-TARGET, seeded from fuzz/corpus/TARGET and fuzz/regressions/TARGET,
# and any input that crashes lands in BUILD_DIR/fuzz/artifacts/. The script ends with a
# table of executions per target and fails when a target found anything.
#
# A saved input is replayed with the target itself: BUILD_DIR/fuzz/fuzz_run FILE...; every
# saved input of every target is replayed once by fuzz/replay_inputs.sh (scripts/test.sh
# runs it over the fuzz preset's build).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_readers fuzz_parse_number fuzz_template fuzz_run
                                      fuzz_parallel_scan fuzz_classifier)
jobs=${JOBS:-1}
build=${BUILD_DIR:-$root/build-fuzz}

max_len() {
  case $1 in
    fuzz_readers) echo 4096 ;;
    fuzz_parse_number) echo 64 ;;
    fuzz_template) echo 1024 ;;
    fuzz_run) echo 16384 ;;
    fuzz_parallel_scan) echo 32768 ;;
    fuzz_classifier) echo 4096 ;;
  esac
}

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DKESTRO_FUZZ=ON -DKESTRO_TESTS=OFF
fi
cmake --build "$build" --target "${targets[@]}"

out=$build/fuzz
mkdir -p "$out/artifacts"
declare -A executions status
for target in "${targets[@]}"; do
  corpus=$out/corpus-$target
  mkdir -p "$corpus"
  seeds=("$here/corpus/$target")
  [ -d "$here/regressions/$target" ] && seeds+=("$here/regressions/$target")
  options=(-max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10
           -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-")
  [ -f "$here/$target.dict" ] && options+=(-dict="$here/$target.dict")
  [ "$jobs" -gt 1 ] && options+=(-fork="$jobs" -ignore_crashes=0)
  log=$out/$target.log
  echo "== $target: $seconds s, log in $log"
  # New inputs go to the first corpus directory; the seeds are only read.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 "$out/$target" "${options[@]}" \
       "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    status[$target]=clean
  else
    status[$target]=FOUND
  fi
  # Single-process runs report their executions in the final statistics; fork mode in its
  # last progress line.
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [ -z "$runs" ] && runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -1)
  executions[$target]=${runs:-?}
done

printf '\n%-20s %14s  %s\n' target executions result
failed=0
for target in "${targets[@]}"; do
  printf '%-20s %14s  %s\n' "$target" "${executions[$target]}" "${status[$target]}"
  [ "${status[$target]}" = clean ] || failed=1
done
if [ $failed -ne 0 ]; then
  echo "inputs that failed:"
  ls -1 "$out/artifacts"
fi
exit $failed
