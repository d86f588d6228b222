#!/usr/bin/env bash
# Shows the ANSI reports of the example board on a real terminal (a detached tmux pane of
# 80 columns by 40 rows) and checks what a caller would see against the plain report of the
# same pass: the same values in the same columns, except that the period line starts two
# columns further left and the two lines of file transfers one column further right, and
# the labels that the colour report spells its own way. A few dozen cells are also checked
# for their colour, and the text written after the report for the attribute reset that
# ends it.
#
# The checker is also shown damaged copies of the daily ANSI report (a cursor move one short,
# a wrong colour, a wrong value, the plain spelling of a label, no final reset, a coloured
# title, a lost line) and must reject every one of them.
#
#   tests/ansi_terminal_test.sh BUILD_DIR
#
# The checker is tests/ansi_terminal_check.py. Exits 77 (a skip) when tmux, iconv or
# python3 is missing.
set -euo pipefail

build=$(cd "${1:?usage: ansi_terminal_test.sh BUILD_DIR}" && pwd)
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kestro=$build/kestro

fail() {
  echo "ansi_terminal_test: $*" >&2
  exit 1
}

for tool in tmux iconv python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "ansi_terminal_test: $tool not found, test skipped"
    exit 77
  fi
done
[[ -x $kestro ]] || fail "no kestro binary in $build"

export LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=screen
unset LANGUAGE TMUX

scratch=$(mktemp -d)
# The server's socket lives in the scratch directory and goes with it.
export TMUX_TMPDIR=$scratch
socket=kestro-test-$$
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# No user configuration, no status line (all 40 rows belong to the pane), a plain shell.
cat >"$scratch/tmux.conf" <<'EOF'
set -g default-terminal screen
set -g default-shell /bin/sh
set -g status off
EOF

# The checker: `check` compares a captured screen with the plain report, `corrupt` makes a
# damaged copy of an ANSI report for the self-check, `kinds` names the damages.
checker() {
  python3 "$source_root/tests/ansi_terminal_check.py" "$@"
}

# Shows the CP437 file $1 in a fresh 80 by 40 pane and leaves the screen in $2 (text) and
# $3 (text with the attribute sequences).
session_number=0
render() {
  local ansi=$1 text_out=$2 coded_out=$3 session shown size i
  session_number=$((session_number + 1))
  session=show$session_number
  iconv -f CP437 -t UTF-8 "$ansi" >"$scratch/show.ans" || fail "iconv could not read $ansi"
  tmux -L "$socket" -f "$scratch/tmux.conf" new-session -d -s "$session" -x 80 -y 40 \
    -c "$scratch" "cat show.ans; printf '[end]'; exec sleep 600" ||
    fail "tmux could not start a session"
  # The marker comes after the last byte of the report, so once it shows, all of it is shown.
  shown=no
  for ((i = 0; i < 100; i++)); do
    if tmux -L "$socket" capture-pane -p -t "$session" | grep -q '\[end\]'; then
      shown=yes
      break
    fi
    sleep 0.05
  done
  [[ $shown == yes ]] || {
    tmux -L "$socket" capture-pane -p -t "$session" >&2 || true
    fail "the screen did not settle within 5 seconds showing $ansi"
  }
  size=$(tmux -L "$socket" display-message -p -t "$session" '#{pane_width}x#{pane_height}')
  [[ $size == 80x40 ]] || fail "the pane is $size, not 80x40"
  tmux -L "$socket" capture-pane -p -t "$session" >"$text_out"
  tmux -L "$socket" capture-pane -p -e -t "$session" >"$coded_out"
  tmux -L "$socket" kill-session -t "$session"
}

# Renders the ANSI report $2 and checks it against the plain report $1, the checker's
# complaints going to $4 (stderr when not given); returns the checker's status.
check_pair() {
  local plain=$1 ansi=$2 name=$3 log=${4:-}
  iconv -f CP437 -t UTF-8 "$plain" >"$scratch/plain.txt" || fail "iconv could not read $plain"
  render "$ansi" "$scratch/screen.txt" "$scratch/screen.esc"
  set -- check "$scratch/plain.txt" "$scratch/screen.txt" "$scratch/screen.esc" "$ansi" "$name"
  if [[ -n $log ]]; then
    checker "$@" 2>"$log"
  else
    checker "$@"
  fi
}

board=$scratch/board
cp -R "$source_root/example" "$board"
for run in 1 2; do
  (cd "$board" && "$kestro") >"$scratch/run$run.out" || fail "run $run of kestro exited $?"
done
for report in DAILY.TXT DAILY.ANS TODATE.TXT TODATE.ANS; do
  [[ -f $board/reports/$report ]] || fail "two runs wrote no reports/$report"
done

# The daily pair; then the checker must reject every damaged copy of the daily ANSI report,
# or its verdicts mean nothing.
status=0
check_pair "$board/reports/DAILY.TXT" "$board/reports/DAILY.ANS" DAILY.ANS || status=$?
[[ $status -eq 0 ]] || fail "reports/DAILY.ANS does not show as reports/DAILY.TXT (see above)"
for kind in $(checker kinds); do
  checker corrupt "$board/reports/DAILY.ANS" "$scratch/damaged.ans" "$kind" ||
    fail "could not make the damaged report $kind"
  status=0
  check_pair "$board/reports/DAILY.TXT" "$scratch/damaged.ans" "damaged ($kind)" \
    "$scratch/damaged.log" || status=$?
  [[ $status -eq 1 ]] || fail "the checker gave $status, not 1, for a daily ANSI report" \
    "damaged by $kind: $(cat "$scratch/damaged.log")"
done
echo "ansi_terminal_test: DAILY.ANS shows as DAILY.TXT;" \
  "$(checker kinds | wc -w) damaged copies rejected"

status=0
check_pair "$board/reports/TODATE.TXT" "$board/reports/TODATE.ANS" TODATE.ANS || status=$?
[[ $status -eq 0 ]] || fail "reports/TODATE.ANS does not show as reports/TODATE.TXT (see above)"
if cmp -s "$board/reports/DAILY.TXT" "$board/reports/TODATE.TXT"; then
  fail "the daily and system-to-date reports of the second run are the same"
fi
echo "ansi_terminal_test: TODATE.ANS shows as TODATE.TXT"
