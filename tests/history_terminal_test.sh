#!/usr/bin/env bash
# Shows the callers' bulletin of a history (kestro --history=ansi) on a real terminal, a
# detached tmux pane of 80 columns by 24 rows, and checks what a caller sees: the board's
# name at the top, one bar a night for the last 30 nights of 31, each as high as its calls
# (a night with no call shows none, a night far above the others the whole height, in
# red, the others in cyan), each night's day of the month under its bar, and everything on
# the one screen with nothing scrolled away; then the "best time to call" bulletin of the
# same nights (kestro --history=ansi-hours): one bar an hour of the day, as high as the
# calls of that hour over the 30 nights, the busiest in red, each hour under its bar; and a
# board name full of line ends and escape sequences shown as text on each one screen.
#
#   tests/history_terminal_test.sh BUILD_DIR
#
# Exits 77 (a skip) when tmux, iconv or python3 is missing.
set -euo pipefail

build=$(cd "${1:?usage: history_terminal_test.sh BUILD_DIR}" && pwd)
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kestro=$build/kestro

fail() {
  echo "history_terminal_test: $*" >&2
  exit 1
}

for tool in tmux iconv python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "history_terminal_test: $tool not found, test skipped"
    exit 77
  fi
done

export LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=screen
unset LANGUAGE TMUX
scratch=$(mktemp -d)
export TMUX_TMPDIR=$scratch
socket=kestro-history-$$
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
cat >"$scratch/tmux.conf" <<'CONF'
set -g default-terminal screen
set -g default-shell /bin/sh
set -g status off
CONF

board=$scratch/board
cp -R "$source_root/example" "$board"
: >"$board/data/KESTRO.HIS"
(cd "$board" && "$kestro" --history=csv) >"$scratch/header.csv" || fail "--history=csv failed"

# 31 nights run from 2026-11-30: the calls of each, made on the evening before its run;
# the first is not shown, night 5 has no call (and is dated by its run), night 20 is far
# above the others.
calls="9 3 5 2 4 0 6 7 1 8 3 2 5 4 6 1 2 3 7 5 200 4 3 6 2 1 5 4 3 8 2"
python3 - "$scratch/header.csv" "$board/data/KESTRO.HIS" "$calls" <<'PY'
import datetime, sys
header = open(sys.argv[1], newline="").read()
columns = header.rstrip("\r\n").split(",")
rows = [header]
for i, calls in enumerate(sys.argv[3].split()):
    date = datetime.date(2026, 11, 30) + datetime.timedelta(days=i)
    values = {"run_time": f"{date}T05:00:00+01:00", "log_start": date.strftime("%m-%d-%y"),
              "calls_2400": calls, "log_digest": "0" * 32, "totals_digest": "",
              "first_call_date": str(date - datetime.timedelta(days=1)) if calls != "0" else "",
              "from_month": "11", "to_month": "11"}
    # The night's calls all began in one hour: night i's in hour (i + 8) % 24.
    values["calls_hour_%02d" % ((i + 8) % 24)] = calls
    rows.append(",".join(values.get(c, "0") for c in columns) + "\r\n")
open(sys.argv[2], "w", newline="").write("".join(rows))
PY
# Shows a bulletin in a new pane of 80x24 and captures the screen as text (NAME.txt) and
# with its colours (NAME.esc), and the pane's title (NAME.title).
show() {
  local name=$1 view=${2:-ansi}
  (cd "$board" && "$kestro" --history=$view) >"$scratch/$name.ans" || fail "--history=$view failed"
  iconv -f CP437 -t UTF-8 "$scratch/$name.ans" >"$scratch/$name.show" || fail "iconv failed"
  tmux -L "$socket" -f "$scratch/tmux.conf" new-session -d -s "$name" -x 80 -y 24 \
    -c "$scratch" "cat $name.show; printf '[end]'; exec sleep 600" || fail "tmux could not start"
  local shown=no
  for ((i = 0; i < 100; i++)); do
    if tmux -L "$socket" capture-pane -p -t "$name" | grep -q '\[end\]'; then
      shown=yes
      break
    fi
    sleep 0.05
  done
  [[ $shown == yes ]] || fail "the screen did not settle within 5 seconds"
  local size
  size=$(tmux -L "$socket" display-message -p -t "$name" '#{pane_width}x#{pane_height}')
  [[ $size == 80x24 ]] || fail "the pane is $size, not 80x24"
  tmux -L "$socket" capture-pane -p -t "$name" >"$scratch/$name.txt"
  tmux -L "$socket" capture-pane -p -e -t "$name" >"$scratch/$name.esc"
  tmux -L "$socket" display-message -p -t "$name" '#{pane_title}' >"$scratch/$name.title"
}
show screen

python3 - "$scratch/screen.txt" "$scratch/screen.esc" "$calls" <<'PY' || exit 1
import re, sys
screen = open(sys.argv[1], encoding="utf-8").read().split("\n")
coded = open(sys.argv[2], encoding="utf-8").read().split("\n")
calls = [int(c) for c in sys.argv[3].split()][1:]  # the first night is not shown
problems = []
def check(ok, what):
    if not ok:
        problems.append(what)

check(screen[0].startswith("═" * 78), "row 1 is no rule: %r" % screen[0])
check(screen[1].strip() == "Kestrel's Nest BBS", "row 2 is not the board's name: %r" % screen[1])
check("the last 30 nights" in screen[2], "row 3: %r" % screen[2])
# Nothing scrolled away: the marker stands right after the bulletin's last line.
end = [i for i, row in enumerate(screen) if "[end]" in row]
check(end and end[0] <= 23, "the bulletin does not fit 24 rows")
# The chart: 13 rows from row 5, the axis under it; night i's bar in column 8 + 2i.
rows = screen[4:17]
check(screen[17].startswith("    0 └"), "no axis under the chart: %r" % screen[17])
check(rows[0].startswith("  200 │"), "the scale does not show the most calls: %r" % rows[0])
def cell(row, i):
    text = rows[row]
    col = 7 + 2 * i
    return text[col] if col < len(text) else " "
heights = []
for i, n in enumerate(calls):
    column = [cell(r, i) for r in range(13)]
    # A bar is blanks, then at most one half block, then full blocks down to the axis.
    shape = "".join(column)
    check(re.fullmatch(r" *▄?█*", shape) is not None, "night %d: the bar is %r" % (i, shape))
    half = 2 * shape.count("█") + shape.count("▄")
    heights.append(half)
    if n == 0:
        check(half == 0, "night %d has no call but a bar of %d halves" % (i, half))
    else:
        check(half >= 1, "night %d has %d calls and no bar" % (i, n))
        check(abs(half - n * 26 / max(calls)) <= 1, "night %d: %d halves for %d calls" % (i, half, n))
peak = calls.index(max(calls))
check(heights[peak] == 26, "the busiest night's bar is not the whole height")
for i in range(len(calls)):
    for j in range(len(calls)):
        if calls[i] > calls[j]:
            check(heights[i] >= heights[j], "night %d is shorter than night %d" % (i, j))
# Under each bar, its day: the first night shown is that of 30 November's calls, run on 1
# December; a night without a call is dated by its run.
for i in range(len(calls)):
    day = "%02d" % ((i + 1) if calls[i] == 0 else i if i > 0 else 30)
    row = screen[18 + i % 2]
    check(row[7 + 2 * i:9 + 2 * i] == day, "night %d: the day under its bar is %r" % (i, row[7 + 2 * i:9 + 2 * i]))
check("Busiest night 2026-12-19, 200 calls" in screen[20], "row 21: %r" % screen[20])
# Colours: the busiest bar in bright red, the others in bright cyan.
bar_row = coded[16]
check(re.search(r"\x1b\[1m\x1b\[36m[█▄]", bar_row), "the bars are not bright cyan: %r" % bar_row)
peak_cell = re.search(r"\x1b\[31m█", bar_row)
check(peak_cell is not None, "the busiest bar is not red: %r" % bar_row)
if peak_cell:
    shown_before = re.sub(r"\x1b\[[0-9;]*m", "", bar_row[:peak_cell.start()])
    check(len(shown_before) == 7 + 2 * peak, "the red bar is not the busiest night's")
for p in problems:
    print("history_terminal_test:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

# The "best time to call" screen of the same nights: the calls of each hour of the day
# summed over the last 30 nights, one bar an hour, two columns wide over its hour.
show hours ansi-hours
python3 - "$scratch/hours.txt" "$scratch/hours.esc" "$calls" <<'PY' || exit 1
import re, sys
screen = open(sys.argv[1], encoding="utf-8").read().split("\n")
coded = open(sys.argv[2], encoding="utf-8").read().split("\n")
calls = [int(c) for c in sys.argv[3].split()]
hours = [0] * 24
for i, n in enumerate(calls):
    if i > 0:  # the first night is not among the last 30
        hours[(i + 8) % 24] += n
problems = []
def check(ok, what):
    if not ok:
        problems.append(what)

check(screen[0].startswith("═" * 78), "row 1 is no rule: %r" % screen[0])
check(screen[1].strip() == "Kestrel's Nest BBS", "row 2 is not the board's name: %r" % screen[1])
check("Best time to call" in screen[2] and "the last 30 nights" in screen[2], "row 3: %r" % screen[2])
end = [i for i, row in enumerate(screen) if "[end]" in row]
check(end and end[0] <= 23, "the bulletin does not fit 24 rows")
rows = screen[4:17]
check(screen[17].startswith("     0 └"), "no axis under the chart: %r" % screen[17])
most = max(hours)
heights = []
for h in range(24):
    col = 7 + 3 * h
    column = [(r[col:col + 2] + "  ")[:2] for r in rows]
    check(all(c[0] == c[1] for c in column), "hour %d: the bar is not two columns wide" % h)
    shape = "".join(c[0] for c in column)
    check(re.fullmatch(r" *▄?█*", shape) is not None, "hour %d: the bar is %r" % (h, shape))
    half = 2 * shape.count("█") + shape.count("▄")
    heights.append(half)
    if hours[h] == 0:
        check(half == 0, "hour %d has no call but a bar of %d halves" % (h, half))
    else:
        check(abs(half - max(1, hours[h] * 26 / most)) <= 1,
              "hour %d: %d halves for %d calls of %d" % (h, half, hours[h], most))
    check(screen[18][col:col + 2] == "%02d" % h, "hour %d: under its bar %r" % (h, screen[18][col:col + 2]))
busiest = hours.index(most)
check(heights[busiest] == 26, "the busiest hour's bar is not the whole height")
check(("Busiest hour %02d:00-%02d:59 (%d calls)" % (busiest, busiest, most)) in screen[20],
      "row 21: %r" % screen[20])
# The quietest hours in a row, past midnight too: here the hours of no call.
check(screen[19].startswith(" Best time to call "), "row 20: %r" % screen[19])
# Colours: the busiest hour's bar in bright red, the others in bright cyan.
bar_row = coded[16]
check(re.search(r"\x1b\[1m\x1b\[36m[█▄]", bar_row), "the bars are not bright cyan: %r" % bar_row)
peak_cell = re.search(r"\x1b\[31m█", bar_row)
check(peak_cell is not None, "the busiest bar is not red: %r" % bar_row)
if peak_cell:
    shown_before = re.sub(r"\x1b\[[0-9;]*m", "", bar_row[:peak_cell.start()])
    check(len(shown_before) == 7 + 3 * busiest, "the red bar is not the busiest hour's")
for p in problems:
    print("history_terminal_test:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

# A board name that would clear the screen, set the window's title, move the cursor down
# and take lines of its own: the bulletin shows it as text, on the same one screen.
python3 - "$board/KESTRO.CFG" <<'PY'
import sys
path = sys.argv[1]
lines = open(path, "rb").read().split(b"\r\n")
lines[0] = b'"\x1b]2;owned\x07\x1b[2JEvil\r\nBoard\r\n\r\n\x1b[30B' + b"x" * 60 + b'\x1b["'
open(path, "wb").write(b"\r\n".join(lines))
PY
for view in ansi ansi-hours; do
show "hostile-$view" "$view"
python3 - "$scratch/hostile-$view.txt" "$scratch/hostile-$view.title" <<'PY' || exit 1
import sys
screen = open(sys.argv[1], encoding="utf-8").read().split("\n")
title = open(sys.argv[2], encoding="utf-8").read().strip()
problems = []
if not screen[0].startswith("═" * 78):
    problems.append("row 1 is no rule: %r" % screen[0])
if not screen[1].strip().startswith("?]2;owned??[2JEvil??Board?????[30Bxxx"):
    problems.append("row 2 is not the name as text: %r" % screen[1])
if "the last 30 nights" not in screen[2]:
    problems.append("row 3: %r" % screen[2])
end = [i for i, row in enumerate(screen) if "[end]" in row]
if not end or end[0] > 23:
    problems.append("the bulletin does not fit 24 rows")
if "owned" in title:
    problems.append("the name set the pane's title: %r" % title)
for p in problems:
    print("history_terminal_test:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
done
echo "history_terminal_test: the bulletins show 30 nights and their hours on one 80x24 screen each, whatever the board's name"
