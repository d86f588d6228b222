#!/usr/bin/env bash
# Times a night over a new log on a board with a history: the history recorded a night of
# one log, and the log now in its place is another of the same size (as after the nightly
# script moved the log aside). The run compares the new log's first bytes with the night
# recorded, finds no match and counts the log whole. Two programs are timed in turn, A B
# A B ..., each on a board of its own put back to the same state before each run.
#
# Usage: bench/new_log_benchmark.sh PROGRAM_A PROGRAM_B
#
# Settings, all optional, from the environment:
#   BENCH_DIR  directory for the logs and boards (default: a temporary directory that is
#              removed at the end); kept when given
#   LOGGEN     the log generator (default build/bench/bench/kestro_loggen)
#   SIZE       the size of both logs (default 256M)
#   PAIRS      pairs timed (default 11)
#   CPUS       a taskset CPU list to run on (default: every CPU the script may use)
#
# The logs are in the page cache. It prints the median wall time of each program and the
# min, median and max of the ratio B/A taken pair by pair. Timings are reported, never
# judged.

set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
die() {
  echo "new_log_benchmark: $*" >&2
  exit 1
}
(($# == 2)) || die "usage: new_log_benchmark.sh PROGRAM_A PROGRAM_B"
program_a=$(realpath "$1") || die "no program $1"
program_b=$(realpath "$2") || die "no program $2"
loggen=${LOGGEN:-$root/build/bench/bench/kestro_loggen}
size=${SIZE:-256M}
pairs=${PAIRS:-11}
[[ -x $loggen ]] || die "no log generator at $loggen (build the target kestro_loggen)"

if [[ -n ${BENCH_DIR:-} ]]; then
  work=$BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
work=$(realpath "$work")

echo "== generating two logs of $size in $work"
bytes=$(python3 -c '
import sys
units = {"K": 10, "M": 20, "G": 30}
t = sys.argv[1]
print(int(t[:-1]) << units[t[-1].upper()] if t[-1].upper() in units else int(t))' "$size")
"$loggen" "$bytes" 1989 > "$work/recorded.log" || die "log generation failed"
"$loggen" "$bytes" 7 > "$work/new.log" || die "log generation failed"

# A board of the example's settings whose history recorded a night of recorded.log, with
# new.log in its place; its state files kept to be put back before each timed run.
make_board() {
  local board=$1 program=$2
  rm -rf "$board"
  mkdir -p "$board/data" "$board/reports" "$board/saved"
  cp "$root/example/KESTRO.CFG" "$board/KESTRO.CFG"
  : > "$board/data/KESTRO.HIS"
  ln "$work/recorded.log" "$board/data/ACTIVITY.LOG"
  (cd "$board" && "$program" > /dev/null) || die "the recorded night's run failed"
  rm "$board/data/ACTIVITY.LOG"
  ln "$work/new.log" "$board/data/ACTIVITY.LOG"
  cp "$board/KESTRO.CFG" "$board/data/KESTRO.DAT" "$board/data/KESTRO.HIS" "$board/saved/"
  cat > "$board.sh" << RUN
cp "$board/saved/KESTRO.CFG" "$board/KESTRO.CFG"
cp "$board/saved/KESTRO.DAT" "$board/saved/KESTRO.HIS" "$board/data/"
cd "$board" && exec "$program" > /dev/null
RUN
}
make_board "$work/a" "$program_a"
make_board "$work/b" "$program_b"
# Each once through: the night must be counted as a new log, the same by both.
for x in a b; do
  sh "$work/$x.sh" 2> "$work/$x.err" || die "program $x failed over the new log"
  grep -q "nothing new" "$work/$x.err" && die "program $x found nothing new"
done
# The nights' records but for their run times (the first column).
cmp -s <(cut -d, -f2- "$work/a/data/KESTRO.HIS") <(cut -d, -f2- "$work/b/data/KESTRO.HIS") ||
  die "the two programs recorded different nights"
cmp -s "$work/a/data/KESTRO.DAT" "$work/b/data/KESTRO.DAT" ||
  die "the two programs left different totals"

run_on() {
  if [[ -n ${CPUS:-} ]]; then taskset -c "$CPUS" "$@"; else "$@"; fi
}
now_ns() { date +%s%N; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

: > "$work/ta" && : > "$work/tb" && : > "$work/r"
for ((i = 0; i < pairs; i++)); do
  t0=$(now_ns); run_on sh "$work/a.sh" 2> /dev/null; t1=$(now_ns)
  run_on sh "$work/b.sh" 2> /dev/null; t2=$(now_ns)
  a=$(((t1 - t0) / 1000)); b=$(((t2 - t1) / 1000))
  echo "$a" >> "$work/ta"; echo "$b" >> "$work/tb"
  awk -v a="$a" -v b="$b" 'BEGIN {printf "%.3f\n", b / a}' >> "$work/r"
done
echo "== $pairs pairs; seconds, wall clock"
printf '%-10s %-10s %s\n' "A" "B" "B/A min/median/max"
printf '%-10s %-10s %s / %s / %s\n' \
  "$(median < "$work/ta" | awk '{printf "%.4f", $1 / 1e6}')" \
  "$(median < "$work/tb" | awk '{printf "%.4f", $1 / 1e6}')" \
  "$(sort -g "$work/r" | head -1)" "$(median < "$work/r")" "$(sort -g "$work/r" | tail -1)"
