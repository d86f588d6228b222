#!/usr/bin/env bash
# Times a whole kestro run over large activity logs against the plain cost of reading
# the same bytes, on 1, 2, 4, 8 and all CPUs, and reports peak memory.
#
# Usage: bench/run_benchmark.sh
#
# Builds an optimised tree in build/bench (KESTRO_BENCH on), writes activity logs of
# 10 MiB, 100 MiB and 1 GiB with each of the two generators (kestro_loggen, the board's
# usual mix; kestro_terse_loggen, short lines and long visits), sets up one board
# directory per log, and then, on each page-cached 1 GiB log, times `cat LOG > /dev/null`,
# `wc -l LOG` and a whole kestro run limited by taskset to the first 1, 2, 4 and 8 CPUs
# the script may use and to all of them (the CPUs are set before the clock starts: each
# time holds one program's start and end, kestro's as wc's). It prints the median of
# each with its MB/s (10^6 bytes a second), the ratios kestro/wc -l, and the scaling
# factor N x T(N) / T(1) (1 is a perfect share of the work among N CPUs). The cores of
# a virtual machine often run at speeds that differ from one another, so kestro is also
# timed alone on each CPU and a second factor sets T(N) against the mean of those N
# CPUs' times. Beside each kestro time stands that of kestro_read_floor, which reads the
# log by position on the same CPUs as kestro's scan does and scans nothing: no such scan
# can be faster, and the scaling kestro would have if all its other work shared out
# perfectly follows from the two. Then come two logs whose tail holds no line start (the
# example log grown with zeros, and a generated log followed by lines ended by LF
# alone), timed on one CPU and on all; the peak resident memory of kestro at each size
# on one CPU and on all; and the micro-benchmarks.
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
#   SIZES        log sizes (default "10M 100M 1G"; all are measured for memory, for
#                example "10M 100M 1G 4G")
#   TIMED        the size that is timed (default 1G when SIZES holds it, else the last)
#   BUILD_DIR    build directory (default build/bench in the source tree)
#   MICRO        0 skips the micro-benchmarks (default 1)
#   KEEP_TOTALS  1 keeps KESTRO.DAT between runs (default 0)
#   TAILS        0 skips the logs whose tail holds no line start (default 1)
#   TAIL_SIZE    the size of those logs (default 512M)
#   VARIANT      a build without one speed trick (without_short_line_search or
#                without_call_start_search, see KESTRO_VARIANT in CMakeLists.txt): then,
#                and only then, the script builds it too (in BUILD_DIR-VARIANT) and times
#                whole runs of it and of kestro in turn, pair by pair, on one CPU over the
#                logs of both mixes (SIZES, default 512M; REPS pairs, default 15), and
#                prints the min, median and max of each and of the ratio variant/kestro
#   PIN          the CPU of those pairs (default the first that may be used)
#
# On each 1 GiB log, kestro is also timed on a board that keeps a history (KESTRO.HIS),
# on one CPU and on all, run by run in turn with the same board without one.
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
tails=${TAILS:-1}
tail_size=${TAIL_SIZE:-512M}
variant=${VARIANT:-}
if [[ -n $variant ]]; then
  reps=${REPS:-15}
  read -r -a sizes <<< "${SIZES:-512M}"
else
  read -r -a sizes <<< "${SIZES:-10M 100M 1G}"
fi

die() {
  echo "run_benchmark: $*" >&2
  exit 1
}

# Puts a board back as it was before its first run.
reset_board() {
  cp "$1/KESTRO.CFG.start" "$1/KESTRO.CFG"
  rm -f "$1/KESTRO.DAT" "$1/KESTRO.HIS"
  # With_history=1: a board that keeps a history, started empty (touch KESTRO.HIS).
  if [[ ${with_history:-0} == 1 ]]; then : > "$1/KESTRO.HIS"; fi
}

# ---- build --------------------------------------------------------------------------

generator=()
if command -v ninja > /dev/null; then generator=(-G Ninja); fi
if [[ -f $build_dir/CMakeCache.txt ]]; then generator=(); fi
echo "== building Release in $build_dir"
cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DKESTRO_BENCH=ON -DKESTRO_TESTS=OFF > /dev/null || die "configure failed"
cmake --build "$build_dir" --target kestro kestro_loggen kestro_terse_loggen \
  kestro_micro_benchmarks kestro_read_floor > /dev/null || die "build failed"
kestro=$build_dir/kestro
if [[ -n $variant ]]; then
  variant_dir=$build_dir-$variant
  echo "== building Release variant $variant in $variant_dir"
  cmake -S "$root" -B "$variant_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DKESTRO_BENCH=ON -DKESTRO_TESTS=OFF -DKESTRO_VARIANT="$variant" > /dev/null ||
    die "configure of the variant failed"
  cmake --build "$variant_dir" --target kestro > /dev/null || die "build of the variant failed"
  variant_kestro=$variant_dir/kestro
fi
read_floor=$build_dir/bench/kestro_read_floor
declare -A generator_of=([usual]=$build_dir/bench/kestro_loggen
                         [terse]=$build_dir/bench/kestro_terse_loggen)
mixes=(usual terse)
micro_benchmarks=$build_dir/bench/kestro_micro_benchmarks
[[ -x $kestro && -x $read_floor && -x ${generator_of[usual]} && -x ${generator_of[terse]} ]] ||
  die "built programs not found in $build_dir"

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
command -v taskset > /dev/null || die "taskset (util-linux) is needed to limit the CPUs"

# The CPUs this script may use, one a line, and the counts to time kestro on.
mapfile -t cpus < <(awk '/^Cpus_allowed_list/ {
    n = split($2, ranges, ",")
    for (i = 1; i <= n; i++) {
      m = split(ranges[i], ends, "-")
      for (c = ends[1]; c <= (m > 1 ? ends[2] : ends[1]); c++) print c
    }
  }' /proc/self/status)
[[ ${#cpus[@]} -gt 0 ]] || die "cannot tell which CPUs may be used"
cpu_counts=()
for n in 1 2 4 8; do
  if [[ $n -lt ${#cpus[@]} ]]; then cpu_counts+=("$n"); fi
done
cpu_counts+=("${#cpus[@]}")
# The first N CPUs as a taskset list.
cpu_list() {
  local IFS=,
  echo "${cpus[*]:0:$1}"
}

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

declare -A log_of board_of

for mix in "${mixes[@]}"; do
  for size in "${sizes[@]}"; do
    # Each board keeps its log and its totals file in its own directory.
    key=$mix-$size
    board="$work/board-$key"
    mkdir -p "$board"
    log_name="LOG$size.LOG"
    log="$board/$log_name"
    echo "== generating $size log, $mix mix (seed $seed)"
    start=$EPOCHREALTIME
    "${generator_of[$mix]}" "$size" "$seed" "$log" || die "log generation failed for $key"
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
    log_of[$key]=$log
    board_of[$key]=$board
  done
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

# One whole kestro run from the board directory on the CPUs of taskset list $2; the
# console goes to /dev/null. A run that fails leaves a mark for the report.
run_kestro() {
  (cd "$1" && taskset -c "$2" "$kestro" > /dev/null 2>&1) || touch "$work/kestro-failed"
}

# Seconds of one run of a command on the CPUs of taskset list $1. The subshell is limited
# to the CPUs before the clock starts, so that the time holds the command's own start and
# end, as that of `wc -l` holds its own, and not those of taskset and the subshell as well
# (3-4 ms on this kind of host).
seconds_on_cpus() {
  (
    taskset -pc "$1" "$BASHPID" > /dev/null || exit 1
    shift
    seconds_of "$@"
  )
}

# shellcheck disable=SC2317  # called through seconds_of
cat_log() { cat "$1" > /dev/null; }
# shellcheck disable=SC2317
wc_log() { wc -l "$1" > /dev/null; }
# shellcheck disable=SC2317
quiet_kestro() { "$kestro" > /dev/null 2>&1 || touch "$work/kestro-failed"; }
# shellcheck disable=SC2317
quiet_read_floor() { "$read_floor" "$@" > /dev/null || touch "$work/read-floor-failed"; }

# Seconds of one kestro run from the board directory $1 on the CPUs of taskset list $2.
seconds_of_kestro() {
  (cd "$1" && seconds_on_cpus "$2" quiet_kestro) || touch "$work/kestro-failed"
}

# Median seconds of REPS runs of a command.
timed() {
  local i
  for ((i = 0; i < reps; i++)); do seconds_of "$@"; done | median
}

# Median seconds of REPS runs of kestro_read_floor over log $1 with $2 threads on the
# first $2 CPUs.
timed_read_floor() {
  local i
  for ((i = 0; i < reps; i++)); do
    seconds_on_cpus "$(cpu_list "$2")" quiet_read_floor "$1" "$2"
  done | median
}

# Median seconds of REPS kestro runs on a board on the CPUs of a taskset list; the board
# is set back before each run, outside the timed part, unless totals are kept.
timed_kestro() {
  local i
  for ((i = 0; i < reps; i++)); do
    if [[ $keep_totals != 1 ]]; then reset_board "$1"; fi
    seconds_of_kestro "$1" "$2"
  done | median
}

rate() { awk -v t="$1" -v b="$2" 'BEGIN { if (t > 0) printf "%8.0f MB/s", b / t / 1e6; else printf "%13s", "-" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

rm -f "$work/kestro-failed" "$work/read-floor-failed"

# ---- a variant against kestro, pair by pair ------------------------------------------

# shellcheck disable=SC2317  # called through seconds_of
quiet_program() { "$1" > /dev/null 2>&1 || touch "$work/kestro-failed"; }
# Seconds of one first run of the board $1 by the program $2 on CPU $3.
seconds_of_program() {
  reset_board "$1"
  (cd "$1" && taskset -pc "$3" "$BASHPID" > /dev/null && seconds_of quiet_program "$2") ||
    touch "$work/kestro-failed"
}
# min, median and max of the numbers on standard input.
spread() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f", v[1], m, v[NR] }'
}

if [[ -n $variant ]]; then
  pin=${PIN:-${cpus[0]}}
  echo
  echo "variant $variant (B) against kestro (A): $reps pairs A B on CPU $pin, whole first runs"
  printf '  %-14s %-23s %-23s %s\n' "log" "A s (min median max)" "B s (min median max)" \
    "B/A (min median max)"
  for mix in "${mixes[@]}"; do
    for size in "${sizes[@]}"; do
      board=${board_of[$mix-$size]}
      cat "${log_of[$mix-$size]}" > /dev/null
      seconds_of_program "$board" "$kestro" "$pin" > /dev/null
      seconds_of_program "$board" "$variant_kestro" "$pin" > /dev/null
      pairs=()
      for ((i = 0; i < reps; i++)); do
        a=$(seconds_of_program "$board" "$kestro" "$pin")
        b=$(seconds_of_program "$board" "$variant_kestro" "$pin")
        pairs+=("$a $b")
      done
      printf '  %-14s %-23s %-23s %s\n' "$mix $size" \
        "$(printf '%s\n' "${pairs[@]}" | awk '{ print $1 }' | spread)" \
        "$(printf '%s\n' "${pairs[@]}" | awk '{ print $2 }' | spread)" \
        "$(printf '%s\n' "${pairs[@]}" | awk '{ print $2 / $1 }' | spread)"
    done
  done
  if [[ -e $work/kestro-failed ]]; then
    echo "  NOTE: a run ended with a failure status"
  fi
  exit 0
fi

largest=${sizes[-1]}
for size in "${sizes[@]}"; do
  if [[ $size == 1G ]]; then largest=1G; fi
done
largest=${TIMED:-$largest}
echo
echo "CPUs: ${#cpus[@]} may be used (${cpus[*]}); kestro timed on the first ${cpu_counts[*]}"
for mix in "${mixes[@]}"; do
  key=$mix-$largest
  big=${log_of[$key]}
  board=${board_of[$key]}
  big_bytes=$(stat -c %s "$big")
  echo
  echo "== $mix mix, $largest log: warming the page cache, $reps runs of each timing"
  cat "$big" > /dev/null
  reset_board "$board"
  run_kestro "$board" "$(cpu_list "${#cpus[@]}")"
  t_cat=$(timed cat_log "$big")
  t_wc=$(timed wc_log "$big")
  echo "$mix mix, $largest log: $big_bytes bytes, $(wc -l < "$big") lines"
  printf '  %-22s %9.3f s  %s\n' "cat > /dev/null" "$t_cat" "$(rate "$t_cat" "$big_bytes")"
  printf '  %-22s %9.3f s  %s\n' "wc -l" "$t_wc" "$(rate "$t_wc" "$big_bytes")"
  # The cores of a host may run at different speeds: each one alone, for the second
  # scaling figure, which sets T(N) against the mean speed of the N cores it ran on.
  alone=()
  for ((i = 0; i < ${#cpus[@]}; i++)); do
    alone[i]=$(reps=3 timed_kestro "$board" "${cpus[$i]}")
  done
  printf '  %-22s %11s  %13s  %8s  %8s  %8s  %9s  %8s  %8s\n' "kestro" "median" "" "/ wc -l" \
    "scaling" "vs mean" "read only" "/ wc -l" "at best"
  t_one=
  r_one=
  for n in "${cpu_counts[@]}"; do
    t=$(timed_kestro "$board" "$(cpu_list "$n")")
    r=$(timed_read_floor "$big" "$n")
    [[ -n $t_one ]] || t_one=$t
    [[ -n $r_one ]] || r_one=$r
    # The scaling kestro would have if all but its reading shared out perfectly among the
    # N CPUs and its reading cost what kestro_read_floor's does.
    best=$(awk -v n="$n" -v one="$t_one" -v r1="$r_one" -v rn="$r" \
      'BEGIN { if (one > 0) printf "%.2f", (one - r1 + n * rn) / one; else printf "-" }')
    mean=$(for ((i = 0; i < n; i++)); do echo "${alone[$i]}"; done |
      awk '{ s += $1 } END { printf "%.6f", s / NR }')
    scaling=$(awk -v t="$t" -v n="$n" -v one="$t_one" 'BEGIN { if (one > 0) printf "%.2f", n * t / one; else printf "-" }')
    fair=$(awk -v t="$t" -v n="$n" -v one="$mean" 'BEGIN { if (one > 0) printf "%.2f", n * t / one; else printf "-" }')
    printf '  %-22s %9.3f s  %s  %8s  %8s  %8s  %7.3f s  %8s  %8s\n' \
      "on $n CPU$([[ $n -gt 1 ]] && echo s)" "$t" "$(rate "$t" "$big_bytes")" \
      "$(ratio "$t" "$t_wc")" "$scaling" "$fair" "$r" "$(ratio "$r" "$t_wc")" "$best"
  done
  printf '  %-22s' "each CPU alone"
  for ((i = 0; i < ${#cpus[@]}; i++)); do printf ' %.2f' "${alone[$i]}"; done
  echo " s"
  # A board that keeps a history: the log's digest is taken in the scan's own reads, and
  # KESTRO.HIS is one more file of the commit. Timed in turn with the same board without
  # one, run by run, so that a drift of the host's speed falls on both alike.
  for n in 1 "${#cpus[@]}"; do
    offs=()
    ons=()
    for ((i = 0; i < reps; i++)); do
      reset_board "$board"
      offs+=("$(seconds_of_kestro "$board" "$(cpu_list "$n")")")
      with_history=1 reset_board "$board"
      ons+=("$(seconds_of_kestro "$board" "$(cpu_list "$n")")")
      [[ -s $board/KESTRO.HIS ]] || touch "$work/kestro-failed"
    done
    t_off=$(printf '%s\n' "${offs[@]}" | median)
    t_on=$(printf '%s\n' "${ons[@]}" | median)
    printf '  %-22s %9.3f s  %s  %9.3f s without: %s\n' \
      "history, $n CPU$([[ $n -gt 1 ]] && echo s)" "$t_on" "$(rate "$t_on" "$big_bytes")" \
      "$t_off" "$(ratio "$t_on" "$t_off")"
  done
  reset_board "$board"
done
echo "  (scaling: N x T(N) / T(1), 1 for a perfect share of the work; vs mean: N x T(N)"
echo "  over the mean time of the same N CPUs each alone, 3 runs each; every kestro run a"
echo "  first run unless KEEP_TOTALS=1. read only: kestro_read_floor on the same N CPUs,"
echo "  the log read by position as kestro's scan reads it, with no scan; at best: the"
echo "  scaling kestro would have if all but that reading shared out perfectly,"
echo "  (T(1) - R(1) + N x R(N)) / T(1))"
if [[ -e $work/kestro-failed ]]; then
  echo "  NOTE: kestro ended with a failure status in at least one run"
fi
if [[ -e $work/read-floor-failed ]]; then
  echo "  NOTE: kestro_read_floor ended with a failure status in at least one run"
fi

# ---- logs with a long stretch and no line start -------------------------------------

# A log whose tail holds no CR is cut into pieces most of which have no line start of
# their own; the chunk before them runs to the end. Timed on one CPU (scanned front to
# back) and on all of them (in chunks), the two should differ by a small fixed cost at
# most.
if [[ $tails == 1 ]]; then
  tail_bytes=$(numfmt --from=iec "$tail_size") || die "TAIL_SIZE is not a size: $tail_size"
  declare -A tail_board_of
  # The example log grown to TAIL_SIZE with zeros, as truncate grows a file.
  tail_board_of[zeros]=$work/board-tail-zeros
  # Half the size of the usual mix, then lines ended by LF alone.
  tail_board_of[lf-only]=$work/board-tail-lf-only
  for shape in zeros lf-only; do
    board=${tail_board_of[$shape]}
    mkdir -p "$board"
    log=$board/ACTIVITY.LOG
    echo "== writing the $tail_size log with a tail of no line start: $shape"
    if [[ $shape == zeros ]]; then
      cp "$root/example/data/ACTIVITY.LOG" "$log" || die "cannot copy the example log"
      truncate -s "$tail_bytes" "$log" || die "cannot grow $log"
    else
      "${generator_of[usual]}" $((tail_bytes / 2)) "$seed" "$log" || die "log generation failed"
      yes "      (14:05) Bulletin #3 read" | head -c $((tail_bytes / 2)) >> "$log"
    fi
    printf '%s\r\n' "TAIL BOARD" "$board/" "ACTIVITY.LOG" " 24 " "DAILY.TXT" "TODATE.TXT" \
      "DAILY.ANS" "TODATE.ANS" " 0 " " 0 " > "$board/KESTRO.CFG.start"
    reset_board "$board"
  done
  echo
  echo "logs whose tail holds no line start, $tail_size: median of $reps runs"
  printf '  %-10s %11s %11s %9s\n' "tail" "1 CPU" "${#cpus[@]} CPUs" "ratio"
  for shape in zeros lf-only; do
    board=${tail_board_of[$shape]}
    cat "$board/ACTIVITY.LOG" > /dev/null
    t_one=$(timed_kestro "$board" "${cpus[0]}")
    t_all=$(timed_kestro "$board" "$(cpu_list "${#cpus[@]}")")
    printf '  %-10s %9.3f s %9.3f s %9s\n' "$shape" "$t_one" "$t_all" "$(ratio "$t_all" "$t_one")"
    rm -rf "$board"
  done
fi

# ---- memory -------------------------------------------------------------------------

if [[ -x $time_tool ]]; then
  echo
  echo "peak resident memory of kestro, KiB"
  printf '  %-6s %-6s %12s %12s\n' "mix" "size" "1 CPU" "${#cpus[@]} CPUs"
  for mix in "${mixes[@]}"; do
    for size in "${sizes[@]}"; do
      board=${board_of[$mix-$size]}
      row=()
      for n in 1 "${#cpus[@]}"; do
        reset_board "$board"
        kib=$(cd "$board" && taskset -c "$(cpu_list "$n")" "$time_tool" -v "$kestro" 2>&1 > /dev/null |
          awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
        row+=("${kib:-?}")
      done
      printf '  %-6s %-6s %12s %12s\n' "$mix" "$size" "${row[@]}"
    done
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
