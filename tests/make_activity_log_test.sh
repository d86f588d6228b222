#!/usr/bin/env bash
# example/make_activity_log.py, run from a copy in a scratch directory: with no option it
# writes the example's log byte for byte and says so; --help and every bad command line
# write nothing; a week from a chosen date is a log that kestro counts as seven call days
# from that date.
#
#   tests/make_activity_log_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: make_activity_log_test.sh BUILD_DIR}" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v python3 >/dev/null; then
  echo "make_activity_log_test: python3 not found, not tried"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "make_activity_log_test: $*" >&2
  exit 1
}

# The script beside an empty data directory, as in the repository.
mkdir -p "$scratch/example/data" "$scratch/work" "$scratch/capture"
cp "$source/example/make_activity_log.py" "$scratch/example/"
script=$scratch/example/make_activity_log.py

# Every file where the script might write, with its size and time of change.
tree() {
  find "$scratch/example" "$scratch/work" -printf '%p %s %T@\n' | sort
}

# Runs the script in the work directory; sets status, out and err.
make_log() {
  status=0
  (cd "$scratch/work" && python3 "$script" "$@" >"$scratch/capture/out" 2>"$scratch/capture/err") ||
    status=$?
  out=$(cat "$scratch/capture/out")
  err=$(cat "$scratch/capture/err")
}

# No option: the example's own log, and one line naming it.
make_log
[[ $status -eq 0 && -z $err ]] || fail "with no option it exited $status: $err"
cmp "$scratch/example/data/ACTIVITY.LOG" "$source/example/data/ACTIVITY.LOG" ||
  fail "with no option it did not write example/data/ACTIVITY.LOG as it is"
bytes=$(wc -c <"$source/example/data/ACTIVITY.LOG")
said="3 nights from 1991-06-14 to 1991-06-16, 105 lines, $bytes bytes"
[[ $out == "wrote $scratch/example/data/ACTIVITY.LOG: $said" ]] ||
  fail "with no option it said: $out"
rm "$scratch/example/data/ACTIVITY.LOG"

# Help and bad command lines: a status, what standard output or error begins with, and
# nothing written anywhere, not even the output they name.
before=$(tree)
while IFS='|' read -r want_status stream begins arguments; do
  read -r -a argv <<<"$arguments"
  make_log "${argv[@]}"
  [[ $status -eq $want_status ]] || fail "'$arguments' exited $status, not $want_status: $err"
  text=$out
  [[ $stream == out ]] || text=$err
  [[ $text == "$begins"* ]] || fail "'$arguments' printed on std$stream: $text"
  [[ $stream == err || -z $err ]] || fail "'$arguments' printed on stderr: $err"
  [[ $(tree) == "$before" ]] || fail "'$arguments' wrote a file"
done <<'EOF'
0|out|usage: make_activity_log.py|--help
0|out|usage: make_activity_log.py|-h --output week.log
0|out|usage: make_activity_log.py|--nights 7 --output week.log --help
2|err|usage: make_activity_log.py|--bogus
2|err|usage: make_activity_log.py|week.log
2|err|usage: make_activity_log.py|--output
2|err|usage: make_activity_log.py|--output week.log --nights 0
2|err|usage: make_activity_log.py|--output week.log --nights seven
2|err|usage: make_activity_log.py|--output week.log --nights 367
2|err|usage: make_activity_log.py|--output week.log --first-date 1991-13-01
2|err|usage: make_activity_log.py|--output week.log --first-date 06-14-91
2|err|usage: make_activity_log.py|--output week.log --first-date 2099-01-01
EOF
make_log --help
for option in --output --first-date --nights; do
  [[ $out == *"$option"* ]] || fail "--help does not name $option"
done
# A directory that is not there: one line, status 1, nothing written.
make_log --output no-such-dir/week.log
[[ $status -eq 1 && $err == "make_activity_log.py: cannot write no-such-dir/week.log: "* ]] ||
  fail "an output it cannot write: status $status: $err"
[[ $(tree) == "$before" ]] || fail "an output it cannot write left a file"

# A week from Christmas Eve 2026, counted by kestro on a copy of the example board: the
# period starts on the 24th of '26 and the calls fall on seven days.
make_log --first-date 2026-12-24 --nights 7 --output week.log
[[ $status -eq 0 && $out == "wrote week.log: 7 nights from 2026-12-24 to 2026-12-30, "* ]] ||
  fail "a week: status $status: $out $err"
log=$scratch/work/week.log
[[ $(head -c 53 "$log" | tail -c 8) == 12-24-26 ]] || fail "the week's header names no 12-24-26"
for day in 24 25 26 27 28 29 30; do
  grep -q " on 12-$day-26 at " "$log" || fail "the week has no call on 12-$day-26"
done
! grep -q -e ' on 12-23-26 at ' -e ' on 12-31-26 at ' "$log" || fail "the week has calls outside it"
board=$scratch/board
cp -R "$source/example" "$board"
rm "$board/make_activity_log.py"
cp "$log" "$board/data/ACTIVITY.LOG"
(cd "$board" && "$build/kestro" >/dev/null) || fail "kestro did not count the week"
# Line 3 of KESTRO.DAT: the start month (kept in the spare text), day and year, the call
# days, ...
[[ $(sed -n 3p "$board/data/KESTRO.DAT") == "12, 24 , 26 , 7 , "* ]] ||
  fail "kestro counted the week as: $(sed -n 3p "$board/data/KESTRO.DAT")"
echo "make_activity_log_test: ok"
