#!/usr/bin/env bash
# Times whole kestro runs over logs of one size and many shapes of line ends and lines,
# each against the usual mix of the same size, on all the CPUs the script may use.
#
# Usage: bench/line_end_shapes.sh [KESTRO]
#
# KESTRO is the program to time (default build/release/kestro in the source tree); the
# generators come from beside it (its build tree's bench/ folder). The shapes, each a
# header line as a board writes it and then, up to SIZE bytes:
#   usual     kestro_loggen's mix (seed SEED)
#   terse     kestro_terse_loggen's mix: short lines, long visits
#   cr-only   CR after CR: empty lines
#   lf-only   a short line ended by LF alone, again and again
#   lf-cr     LF CR after LF CR: every CR follows an LF, so none of them ends a line that
#             has characters before it
#   zeros     the example log grown with zeros (as truncate grows a file)
#   long      lines of 255 characters, ended by CR LF
#   calls     call lines only
# Each run is a board's first run: KESTRO.CFG is put back and KESTRO.DAT removed first.
#
# Settings, all optional, from the environment:
#   BENCH_DIR  directory for the logs and boards (default: a temporary directory that is
#              removed at the end); kept when given
#   SIZE       the size of every log (default 64M)
#   SEED       seed of the generated mixes (default 1989)
#   REPS       runs of each shape, the median printed (default 5)
#   CPUS       the taskset list of the runs (default every CPU the script may use)
#   SHAPES     the shapes to time (default all of them, in the order above)
#   MAKE_ONLY  1 writes the boards and stops (each board's run.sh is one timed run)
#
# Timings are reported, never judged.

set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
kestro=$(realpath "${1:-$root/build/release/kestro}")
tools=$(dirname "$kestro")/bench
size=${SIZE:-64M}
seed=${SEED:-1989}
reps=${REPS:-5}
read -r -a shapes <<< "${SHAPES:-usual terse cr-only lf-only lf-cr zeros long calls}"

die() {
  echo "line_end_shapes: $*" >&2
  exit 1
}

[[ -x $kestro ]] || die "no program at $kestro"
for tool in kestro_loggen kestro_terse_loggen; do
  [[ -x $tools/$tool ]] || die "no $tool in $tools (build with -DKESTRO_TESTS=ON)"
done
bytes=$(numfmt --from=iec "$size") || die "SIZE is not a size: $size"
cpus=${CPUS:-$(taskset -pc $$ | sed 's/.*: //')}

if [[ -n ${BENCH_DIR:-} ]]; then
  work=$BENCH_DIR
  mkdir -p "$work" || die "cannot make $work"
else
  work=$(mktemp -d) || die "cannot make a temporary directory"
  trap 'rm -rf "$work"' EXIT
fi

header=$'Kestrel\'s Nest BBS activity log - started on 06-14-91\r\n'

# The body of a shape, endlessly or up to its own end; cut to SIZE by the caller.
body_of() {
  case $1 in
    cr-only) tr '\0' '\r' < /dev/zero ;;
    lf-only) yes '07:43 - Bulletin 1 read' ;;
    # yes writes CR LF; one LF in front makes it LF CR.
    lf-cr) printf '\n' && yes $'\r' ;;
    long) yes "07:43 - $(printf '%247s' '' | tr ' ' x)"$'\r' ;;
    calls) yes $'07:42 - ANN PARKER called at 07:42 on 06-14-91 at 2400 baud.\r' ;;
  esac
}

write_log() {
  local shape=$1 log=$2
  case $shape in
    usual) "$tools/kestro_loggen" "$bytes" "$seed" "$log" ;;
    terse) "$tools/kestro_terse_loggen" "$bytes" "$seed" "$log" ;;
    zeros)
      cp "$root/example/data/ACTIVITY.LOG" "$log" && truncate -s "$bytes" "$log"
      ;;
    # The writer of the body ends when head has had enough: only the size tells.
    *)
      { printf '%s' "$header" && body_of "$shape"; } 2> /dev/null | head -c "$bytes" > "$log"
      [[ $(stat -c %s "$log") == "$bytes" ]]
      ;;
  esac
}

for shape in "${shapes[@]}"; do
  board=$work/board-$shape
  mkdir -p "$board"
  echo "== writing the $size log: $shape" >&2
  write_log "$shape" "$board/ACTIVITY.LOG" || die "cannot write the $shape log"
  printf '%s\r\n' "SHAPES BOARD" "$board/" "ACTIVITY.LOG" " 24 " "DAILY.TXT" "TODATE.TXT" \
    "DAILY.ANS" "TODATE.ANS" " 0 " " 0 " > "$board/KESTRO.CFG.start"
  # One timed run: the board put back, then kestro on the CPUs.
  cat > "$board/run.sh" << EOF
#!/bin/sh
cd '$board' && cp KESTRO.CFG.start KESTRO.CFG && rm -f KESTRO.DAT KESTRO.HIS &&
  exec taskset -c '$cpus' '$kestro' > /dev/null 2>&1
EOF
  chmod +x "$board/run.sh"
done
if [[ ${MAKE_ONLY:-0} == 1 ]]; then
  echo "boards in $work; each board's run.sh is one run" >&2
  exit 0
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds_of_run() {
  local start end
  cat "$1/ACTIVITY.LOG" > /dev/null
  start=$EPOCHREALTIME
  "$1/run.sh" || echo "line_end_shapes: a run of $1 failed" >&2
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
}

echo "$size logs, CPUs $cpus, median of $reps runs, wall seconds; ratio to usual"
declare -A seconds
for shape in "${shapes[@]}"; do
  seconds[$shape]=$(for ((i = 0; i < reps; i++)); do seconds_of_run "$work/board-$shape"; done |
    median)
  usual=${seconds[usual]:-}
  awk -v n="$shape" -v t="${seconds[$shape]}" -v u="$usual" \
    'BEGIN { printf "  %-8s %8.3f s %8s\n", n, t, (u > 0 ? sprintf("%.2f", t / u) : "-") }'
done
