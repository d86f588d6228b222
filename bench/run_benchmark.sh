#!/usr/bin/env bash
# Times a whole kestro run over large activity logs against the plain cost of reading
# the same bytes, and reports peak memory.
#
# Usage: bench/run_benchmark.sh
#
# Builds an optimised tree in build/bench (KESTRO_BENCH on), writes activity logs of
# 10 MiB, 100 MiB and 1 GiB with kestro_loggen, sets up one board directory per log, and
# then, on the page-cached 1 GiB log, times `cat LOG > /dev/null`, `wc -l LOG` and a
# whole kestro run. It prints the median of each with its MB/s (10^6 bytes a second),
# the ratios kestro/wc -l and kestro/cat, the ratio of the 1 GiB to the 100 MiB kestro
# time, the peak resident memory of kestro at each size, and the micro-benchmarks.
#
# Every kestro run starts from the same board state: KESTRO.CFG is put back and
# KESTRO.DAT removed before each one, so each run is a board's first run (two daily
# reports, a new totals file). Set KEEP_TOTALS=1 to keep KESTRO.DAT from run to run
# instead (every run after the first then also writes the system-to-date reports).
#
# Settings, all optional, from the environment:
#   BENCH_DIR    directory for the logs and boards (default: a temporary directory that
#                is removed at the end); kept when given
#   REPS         repetitions of each timing (default 5)
#   SEED         seed of the generated logs (default 1989)
#   BUILD_DIR    build directory (default build/bench in the source tree)
#   MICRO        0 skips the micro-benchmarks (default 1)
#   KEEP_TOTALS  1 keeps KESTRO.DAT between runs (default 0)
#
# Only a failed build, a failed log generation or a missing tool ends the script with
# an error; timings are reported, never judged.

set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build_dir=${BUILD_DIR:-$root/build/bench}
reps=${REPS:-5}
seed=${SEED:-1989}
micro=${MICRO:-1}
keep_totals=${KEEP_TOTALS:-0}

die() {
  echo "run_benchmark: $*" >&2
  exit 1
}

# Puts a board back as it was before its first run.
reset_board() {
  cp "$1/KESTRO.CFG.start" "$1/KESTRO.CFG"
  rm -f "$1/KESTRO.DAT"
}

# ---- build --------------------------------------------------------------------------

generator=()
if command -v ninja > /dev/null; then generator=(-G Ninja); fi
if [[ -f $build_dir/CMakeCache.txt ]]; then generator=(); fi
echo "== building Release in $build_dir"
cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DKESTRO_BENCH=ON -DKESTRO_TESTS=OFF > /dev/null || die "configure failed"
cmake --build "$build_dir" --target kestro kestro_loggen kestro_micro_benchmarks \
  > /dev/null || die "build failed"
kestro=$build_dir/kestro
loggen=$build_dir/bench/kestro_loggen
micro_benchmarks=$build_dir/bench/kestro_micro_benchmarks
[[ -x $kestro && -x $loggen ]] || die "built programs not found in $build_dir"

# ---- tools --------------------------------------------------------------------------

time_tool=/usr/bin/time
if [[ ! -x $time_tool ]]; then
  echo "== /usr/bin/time missing; installing the time package"
  if [[ $(id -u) -eq 0 ]]; then
    apt-get install -y time > /dev/null 2>&1 || true
  else
    sudo -n apt-get install -y time > /dev/null 2>&1 || true
  fi
fi
[[ -x $time_tool ]] || echo "   (no /usr/bin/time: peak memory will not be reported)"

# ---- logs and boards ----------------------------------------------------------------

if [[ -n ${BENCH_DIR:-} ]]; then
  work=$BENCH_DIR
  mkdir -p "$work" || die "cannot create $work"
  work=$(cd "$work" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/kestro-bench.XXXXXX") || die "cannot make a temp dir"
  trap 'rm -rf "$work"' EXIT
fi
case $work in
  *,*) die "the bench directory must not contain a comma: $work" ;;
esac

sizes=(10M 100M 1G)
declare -A log_of board_of

for size in "${sizes[@]}"; do
  # Each board keeps its log and its totals file in its own directory.
  board="$work/board-$size"
  mkdir -p "$board"
  log_name="LOG$size.LOG"
  log="$board/$log_name"
  echo "== generating $size log (seed $seed)"
  start=$EPOCHREALTIME
  "$loggen" "$size" "$seed" "$log" || die "kestro_loggen failed for $size"
  end=$EPOCHREALTIME
  bytes=$(stat -c %s "$log")
  awk -v s="$start" -v e="$end" -v b="$bytes" \
    'BEGIN { printf "   %d bytes in %.2f s (%.0f MB/s)\n", b, e - s, b / (e - s) / 1e6 }'

  # KESTRO.CFG: the ten fields, one a line, CR LF ends.
  printf '%s\r\n' \
    "BENCHMARK BOARD" \
    "$board/" \
    "$log_name" \
    " 24 " \
    "DAILY.TXT" \
    "TODATE.TXT" \
    "DAILY.ANS" \
    "TODATE.ANS" \
    " 0 " \
    " 0 " > "$board/KESTRO.CFG.start"
  reset_board "$board"
  log_of[$size]=$log
  board_of[$size]=$board
done

# ---- timing -------------------------------------------------------------------------

# Seconds of one run of a command, from the shell's clock.
seconds_of() {
  local start end
  start=$EPOCHREALTIME
  "$@"
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }'
}

median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One whole kestro run from the board directory; the console goes to /dev/null. A run
# that fails leaves a mark for the report.
run_kestro() {
  (cd "$1" && "$kestro" > /dev/null 2>&1) || touch "$work/kestro-failed"
}

# shellcheck disable=SC2317  # called through seconds_of
cat_log() { cat "$1" > /dev/null; }
# shellcheck disable=SC2317
wc_log() { wc -l "$1" > /dev/null; }

# Median seconds of REPS runs of a command.
timed() {
  local i
  for ((i = 0; i < reps; i++)); do seconds_of "$@"; done | median
}

# Median seconds of REPS kestro runs on a board; the board is set back before each
# run, outside the timed part, unless totals are kept.
timed_kestro() {
  local i
  for ((i = 0; i < reps; i++)); do
    if [[ $keep_totals != 1 ]]; then reset_board "$1"; fi
    seconds_of run_kestro "$1"
  done | median
}

big=${log_of[1G]}
big_bytes=$(stat -c %s "$big")
rm -f "$work/kestro-failed"
echo "== warming the page cache"
cat "${log_of[100M]}" "$big" > /dev/null
reset_board "${board_of[1G]}"
run_kestro "${board_of[1G]}"

echo "== timing $reps runs each on the 1 GiB log"
t_cat=$(timed cat_log "$big")
t_wc=$(timed wc_log "$big")
t_kestro=$(timed_kestro "${board_of[1G]}")
t_kestro_100=$(timed_kestro "${board_of[100M]}")

rate() { awk -v t="$1" -v b="$2" 'BEGIN { if (t > 0) printf "%8.0f MB/s", b / t / 1e6; else printf "%13s", "-" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

echo
echo "1 GiB log: $big_bytes bytes, $(wc -l < "$big") lines"
printf '  %-16s %9.3f s  %s\n' "cat > /dev/null" "$t_cat" "$(rate "$t_cat" "$big_bytes")"
printf '  %-16s %9.3f s  %s\n' "wc -l" "$t_wc" "$(rate "$t_wc" "$big_bytes")"
printf '  %-16s %9.3f s  %s\n' "kestro" "$t_kestro" "$(rate "$t_kestro" "$big_bytes")"
echo "  kestro / wc -l          $(ratio "$t_kestro" "$t_wc")"
echo "  kestro / cat            $(ratio "$t_kestro" "$t_cat")"
echo "  kestro 1 GiB / 100 MiB  $(ratio "$t_kestro" "$t_kestro_100")  (100 MiB run: $(printf '%.3f' "$t_kestro_100") s)"
if [[ $keep_totals == 1 ]]; then
  echo "  (KESTRO.DAT kept between runs)"
else
  echo "  (every kestro run a first run: KESTRO.CFG restored, KESTRO.DAT removed)"
fi
if [[ -e $work/kestro-failed ]]; then
  echo "  NOTE: kestro ended with a failure status in at least one run"
fi

# ---- memory -------------------------------------------------------------------------

if [[ -x $time_tool ]]; then
  echo
  echo "peak resident memory of kestro"
  for size in "${sizes[@]}"; do
    board=${board_of[$size]}
    reset_board "$board"
    kib=$(cd "$board" && "$time_tool" -v "$kestro" 2>&1 > /dev/null |
      awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
    printf '  %-5s %8s KiB\n' "$size" "${kib:-?}"
  done
fi

# ---- micro-benchmarks ---------------------------------------------------------------

if [[ $micro == 1 && -x $micro_benchmarks ]]; then
  echo
  echo "micro-benchmarks"
  "$micro_benchmarks" --benchmark_min_time=0.2 2> /dev/null | sed -n '/^Benchmark/,$p' ||
    echo "  (micro-benchmarks failed)"
fi

exit 0
