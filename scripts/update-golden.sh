#!/usr/bin/env bash
# Writes the golden files of tests/golden/example anew from the real binary, run twice on
# a fresh copy of the example board with the clock the golden test freezes
# (tests/golden_runs_test.cc), and shows how they changed.
#
#   bash scripts/update-golden.sh [BUILD_DIR]     (default build/release, built first)
#
# The new files are output, not yet golden: check every changed byte by hand against the
# layouts and the worked examples of tests/golden_runs_test.cc before you commit them
# (`git diff tests/golden` shows them again; `git checkout tests/golden` drops them).
# A golden file copied from the output unread would make the golden test pass whatever the
# program writes. scripts/test.sh never runs this script.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
if [ "$build" = build/release ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target kestro
fi
kestro=$(cd "$build" && pwd)/kestro
[ -x "$kestro" ] || { echo "update-golden.sh: no kestro in $build" >&2; exit 1; }

# The golden test's own clock, so that the two can never disagree.
clock=$(sed -n 's/^constexpr const char\* kFrozenClock = "\(.*\)";$/\1/p' tests/golden_runs_test.cc)
[ -n "$clock" ] || { echo "update-golden.sh: no kFrozenClock in tests/golden_runs_test.cc" >&2; exit 1; }
libfaketime=$(compgen -G '/usr/lib/*/faketime/libfaketime.so.1' ||
  compgen -G '/usr/lib/faketime/libfaketime.so.1' || true)
libfaketime=${libfaketime%%$'\n'*}
[ -n "$libfaketime" ] || { echo "update-golden.sh: libfaketime not found (Debian package libfaketime)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
board=$scratch/board
cp -R example "$board"
rm -f "$board/data/KESTRO.DAT" "$board"/reports/{DAILY,TODATE}.{TXT,ANS}

# One run as the golden test makes it: in the board, in UTC, the clock set by libfaketime.
run() {
  local pid status=0
  (cd "$board" && exec env TZ=UTC LD_PRELOAD="$libfaketime" FAKETIME="@$clock" "$kestro") \
    >"$scratch/run$1.out" &
  pid=$!
  wait "$pid" || status=$?
  # libfaketime leaves its semaphore and shared memory behind, named after the process.
  rm -f "/dev/shm/sem.faketime_sem_$pid" "/dev/shm/faketime_shm_$pid"
  [ "$status" -eq 0 ] || { echo "update-golden.sh: run $1 exited $status" >&2; exit 1; }
}

golden=tests/golden/example
old=$scratch/old
cp -R "$golden" "$old"
run 1
cp "$board/reports/DAILY.TXT" "$board/reports/DAILY.ANS" "$board/data/KESTRO.DAT" "$golden/first/"
cp "$board/reports/DAILY.TXT" "$scratch/daily1.txt"
cp "$board/reports/DAILY.ANS" "$scratch/daily1.ans"
run 2
cp "$board/reports/TODATE.TXT" "$board/reports/TODATE.ANS" "$board/data/KESTRO.DAT" "$golden/second/"
# The golden test holds the second run's daily reports to the first run's.
cmp -s "$board/reports/DAILY.TXT" "$scratch/daily1.txt" &&
  cmp -s "$board/reports/DAILY.ANS" "$scratch/daily1.ans" ||
  echo "update-golden.sh: the second run's daily reports differ from the first's," \
    "which the golden test will not accept" >&2

# The changes as text: code page 437 shown in UTF-8, ESC as ^[, each line's CR LF dropped
# (the golden test compares the line ends byte for byte).
shown() { iconv -f CP437 -t UTF-8 "$1" | sed 's/\x1b/^[/g; s/\r$//'; }
changed=0
for file in first/DAILY.TXT first/DAILY.ANS first/KESTRO.DAT \
  second/TODATE.TXT second/TODATE.ANS second/KESTRO.DAT; do
  if ! cmp -s "$old/$file" "$golden/$file"; then
    changed=1
    diff -u --label "a/$golden/$file" --label "b/$golden/$file" \
      <(shown "$old/$file") <(shown "$golden/$file") || true
  fi
done
if [ "$changed" -eq 0 ]; then
  echo "update-golden.sh: the golden files are as the program writes them"
else
  git --no-pager diff --stat -- "$golden" 2>/dev/null || true
  echo "update-golden.sh: check each changed byte above by hand before committing them"
fi
