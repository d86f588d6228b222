#!/usr/bin/env bash
# Replays every saved input of every fuzz target once through its target: the seeds in
# fuzz/corpus/TARGET and the inputs that once found a fault, fuzz/regressions/TARGET. This
# is no fuzzing: each input runs once, under the sanitizers the targets are built with,
# and the script fails when any input crashes, leaks, trips a sanitizer or takes too long.
# Every target needs seeds of its own, and every folder of inputs a target.
#
#   bash fuzz/replay_inputs.sh [BUILD_DIR]     (default build/fuzz, the fuzz preset's)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$(dirname "$here")/build/fuzz}
bin=$build/fuzz

mapfile -t built < <(find "$bin" -maxdepth 1 -type f -executable -name 'fuzz_*' -printf '%f\n' | sort)
[ ${#built[@]} -gt 0 ] || { echo "replay_inputs.sh: no fuzz target in $bin" >&2; exit 1; }

failed=0
passed=0
for dir in "$here"/corpus/* "$here"/regressions/*; do
  [ -d "$dir" ] || continue
  [ -x "$bin/$(basename "$dir")" ] || { echo "no target for the inputs in fuzz/${dir#"$here"/}" >&2; failed=$((failed + 1)); }
done

printf '%-22s %8s %8s  %s\n' target inputs seconds result
for target in "${built[@]}"; do
  inputs=()
  for dir in "$here/corpus/$target" "$here/regressions/$target"; do
    [ -d "$dir" ] && mapfile -t -O "${#inputs[@]}" inputs < <(find "$dir" -type f | sort)
  done
  if [ ${#inputs[@]} -eq 0 ]; then
    printf '%-22s %8s %8s  %s\n' "$target" 0 - "NO INPUTS (fuzz/corpus/$target is empty)"
    failed=$((failed + 1))
    continue
  fi
  log=$bin/$target.replay.log
  start=$(date +%s%N)
  result=clean
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$bin/$target" -timeout=60 -rss_limit_mb=2048 "${inputs[@]}" >"$log" 2>&1 || result="FAILED, see $log"
  tenths=$((($(date +%s%N) - start) / 100000000))
  printf '%-22s %8d %6d.%d  %s\n' "$target" "${#inputs[@]}" $((tenths / 10)) $((tenths % 10)) "$result"
  if [ "$result" = clean ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    tail -n 40 "$log"
  fi
done
echo "replay: $passed passed, $failed failed"
[ $failed -eq 0 ]
