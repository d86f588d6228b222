#!/usr/bin/env bash
# Times a run over a grown log against the least it can cost: a 1 GiB log, counted by an
# earlier night of the board's history, grown by 1 MiB. A grown run reads the recorded
# bytes once (to compare them with the history and take the digest) and counts the new
# ones. So it is timed, pair by pair in turn, against a command that reads the 1 GiB
# prefix the way the scan in chunks reads a log (kestro_read_floor: by position, on the
# same CPUs) and then makes a fresh run over the new bytes alone, on a board of its own.
# Each pair runs under taskset on the first 1, 2, 4 and 8 CPUs the script may use.
#
# Usage: bench/grown_log_benchmark.sh
#
# Settings, all optional, from the environment:
#   BENCH_DIR  directory for the logs and boards (default: a temporary directory that is
#              removed at the end); kept when given
#   BUILD_DIR  build directory (default build/bench in the source tree)
#   PAIRS      pairs timed on each number of CPUs (default 21)
#   CPUS       the numbers of CPUs (default "1 2 4 8")
#   PREFIX     the size of the log the history recorded (default 1G)
#   GROWTH     how much it has grown since (default 1M)
#   SEED       seed of the generated log (default 1989)
#   JOBS       parallel jobs of the build (default 4)
#
# Every run starts from the same board state: the board's KESTRO.CFG, KESTRO.DAT and
# KESTRO.HIS are put back before each one (both commands copy theirs), so that every
# grown run finds the log grown since the last night. The log is in the page cache.
# It prints, for each number of CPUs, the median wall time of each command, and the
# min, median and max of the ratio grown/(floor + fresh) taken pair by pair. Timings are
# reported, never judged.

set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build_dir=${BUILD_DIR:-$root/build/bench}
pairs=${PAIRS:-21}
read -r -a cpu_counts <<< "${CPUS:-1 2 4 8}"
prefix_size=${PREFIX:-1G}
growth=${GROWTH:-1M}
seed=${SEED:-1989}

die() {
  echo "grown_log_benchmark: $*" >&2
  exit 1
}

command -v taskset > /dev/null || die "taskset (util-linux) is needed to limit the CPUs"
command -v python3 > /dev/null || die "python3 is needed to cut the log at a line end"

generator=()
if command -v ninja > /dev/null; then generator=(-G Ninja); fi
if [[ -f $build_dir/CMakeCache.txt ]]; then generator=(); fi
echo "== building Release in $build_dir"
cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DKESTRO_BENCH=ON -DKESTRO_TESTS=OFF > /dev/null || die "configure failed"
cmake --build "$build_dir" --parallel "${JOBS:-4}" --target kestro kestro_loggen \
  kestro_read_floor > /dev/null ||
  die "build failed"
kestro=$build_dir/kestro
loggen=$build_dir/bench/kestro_loggen
read_floor=$build_dir/bench/kestro_read_floor

if [[ -n ${BENCH_DIR:-} ]]; then
  work=$BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# ---- the logs and the boards ----------------------------------------------------------

bytes_of() {
  python3 -c '
import sys
units = {"K": 10, "M": 20, "G": 30}
text = sys.argv[1]
print(int(text[:-1]) << units[text[-1].upper()] if text[-1].upper() in units else int(text))
' "$1"
}
prefix_bytes=$(bytes_of "$prefix_size")
growth_bytes=$(bytes_of "$growth")

echo "== generating a log of $prefix_size + $growth in $work"
"$loggen" "$((prefix_bytes + growth_bytes + 65536))" "$seed" > "$work/whole.log" ||
  die "log generation failed"
# Cut after the last line end at or before each size: the recorded night's log, the
# grown log and the new bytes alone.
python3 - "$work" "$prefix_bytes" "$growth_bytes" << 'CUT' || die "cutting the log failed"
import os, sys
work, prefix, growth = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def cut(path, size):
    with open(path, "rb") as f:
        f.seek(size - 4096)
        tail = f.read(4096)
    return size - 4096 + tail.rindex(b"\r\n") + 2
whole = os.path.join(work, "whole.log")
first = cut(whole, prefix)
grown = cut(whole, first + growth)
with open(whole, "rb") as f, open(os.path.join(work, "prefix.log"), "wb") as p, \
        open(os.path.join(work, "grown.log"), "wb") as g, \
        open(os.path.join(work, "new.log"), "wb") as n:
    done = 0
    while done < grown:
        block = f.read(min(1 << 24, grown - done))
        if done < first:
            p.write(block[: max(0, first - done)])
        g.write(block)
        if done + len(block) > first:
            n.write(block[max(0, first - done):])
        done += len(block)
CUT
rm -f "$work/whole.log"

# A board of the example's settings with a history, its log `$2`.
make_board() {
  rm -rf "$1"
  mkdir -p "$1/data" "$1/reports"
  cp "$root/example/KESTRO.CFG" "$1/KESTRO.CFG"
  : > "$1/data/KESTRO.HIS"
  ln "$2" "$1/data/ACTIVITY.LOG"
}
# Keeps the board's state files, to be put back before each timed run.
save_state() {
  mkdir -p "$1/saved"
  cp "$1/KESTRO.CFG" "$1/data/KESTRO.DAT" "$1/data/KESTRO.HIS" "$1/saved/"
}

echo "== the night that counted the first $prefix_size"
make_board "$work/grown" "$work/prefix.log"
(cd "$work/grown" && "$kestro" > /dev/null) || die "the first night's run failed"
rm "$work/grown/data/ACTIVITY.LOG"
ln "$work/grown.log" "$work/grown/data/ACTIVITY.LOG"
save_state "$work/grown"
# The fresh board counts the new bytes alone, with the same totals to add them to.
make_board "$work/fresh" "$work/new.log"
cp "$work/grown/data/KESTRO.DAT" "$work/fresh/data/KESTRO.DAT"
save_state "$work/fresh"

cat > "$work/grown.sh" << RUN
cp "$work/grown/saved/KESTRO.CFG" "$work/grown/KESTRO.CFG"
cp "$work/grown/saved/KESTRO.DAT" "$work/grown/saved/KESTRO.HIS" "$work/grown/data/"
cd "$work/grown" && exec "$kestro" > /dev/null
RUN
cat > "$work/floor_and_fresh.sh" << RUN
cp "$work/fresh/saved/KESTRO.CFG" "$work/fresh/KESTRO.CFG"
cp "$work/fresh/saved/KESTRO.DAT" "$work/fresh/saved/KESTRO.HIS" "$work/fresh/data/"
"$read_floor" "$work/prefix.log" > /dev/null
cd "$work/fresh" && exec "$kestro" > /dev/null
RUN
# Both ran through once: the grown run must find the log grown, not nothing new.
sh "$work/grown.sh" 2> "$work/grown.err" || die "the grown run failed"
grep -q "nothing new" "$work/grown.err" && die "the grown run found nothing new"
sh "$work/floor_and_fresh.sh" || die "the read floor or the fresh run failed"
cat "$work/prefix.log" "$work/grown.log" > /dev/null

# ---- timing -----------------------------------------------------------------------------

allowed=$(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')
read -r -a allowed_cpus <<< "$allowed"

now_ns() { date +%s%N; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "== $pairs pairs on each number of CPUs; seconds, wall clock"
printf '%-5s %-10s %-14s %-22s\n' "CPUs" "grown" "floor+fresh" "ratio min/median/max"
for n in "${cpu_counts[@]}"; do
  if ((n > ${#allowed_cpus[@]})); then
    echo "$n: only ${#allowed_cpus[@]} CPUs may be used"
    continue
  fi
  list=$(IFS=,; echo "${allowed_cpus[*]:0:n}")
  : > "$work/a" && : > "$work/b" && : > "$work/r"
  for ((i = 0; i < pairs; i++)); do
    t0=$(now_ns); taskset -c "$list" sh "$work/grown.sh" 2> /dev/null; t1=$(now_ns)
    taskset -c "$list" sh "$work/floor_and_fresh.sh" 2> /dev/null; t2=$(now_ns)
    a=$(((t1 - t0) / 1000)); b=$(((t2 - t1) / 1000))
    echo "$a" >> "$work/a"; echo "$b" >> "$work/b"
    awk -v a="$a" -v b="$b" 'BEGIN {printf "%.3f\n", a / b}' >> "$work/r"
  done
  printf '%-5s %-10s %-14s %s / %s / %s\n' "$n" \
    "$(median < "$work/a" | awk '{printf "%.6f", $1 / 1e6}')" \
    "$(median < "$work/b" | awk '{printf "%.6f", $1 / 1e6}')" \
    "$(sort -g "$work/r" | head -1)" "$(median < "$work/r")" "$(sort -g "$work/r" | tail -1)"
done
