#!/usr/bin/env python3
"""Checks an ANSI report as a terminal shows it against the plain report of the same pass.

Run by tests/ansi_terminal_test.sh, which shows the report in a tmux pane of 80 by 40 and
captures the screen twice, as text and with its attribute sequences:

  ansi_terminal_check.py check PLAIN_UTF8 SCREEN_TEXT SCREEN_CODED ANSI_FILE NAME
      exits 0 when the screen shows what the plain report holds, 1 with the differences
      on stderr, 3 when the checker itself fails
  ansi_terminal_check.py kinds
      names the damages the self-check makes
  ansi_terminal_check.py corrupt ANSI_FILE DAMAGED_FILE KIND
      writes a copy of the ANSI report with one damage, which `check` must reject
"""

import os
import re
import sys

ESC = "\x1b"
MARKER = "[end]"  # written by the pane right after the report, in whatever attributes it left
SCREEN_ROWS = 40

# Every entry below names its line by a label the plain report holds on that line and on
# no other: LABEL, or (LABEL, -1) for the line above it and (LABEL, 1) for the line below.
# The report's length comes from the golden files; a line added to the report moves no
# entry, and one whose label is gone makes the checker fail at once.
BANNER = "KESTRO Activity Log Statistics"

# On screen, line by line: how far the colour report's columns sit from the plain report's,
# and the plain report's labels as the colour report spells them. The other label
# differences ("SysOp Paged", "ANSI Color  ", "Denied Access  ", "Messages Public ",
# "Messages Pvt  ") are trailing spaces traded for field width and look the same.
SHIFT = {"From ": -2, "Downloaded Files": 1, "Batch File Trans": 1}
RESPELL = {
    "Local logons:": [("Local logons:", "Local Logons:")],
    "TOTAL calls:": [("TOTAL calls:", "TOTAL Calls:"), ("Doors Use", "Door Use ")],
    "Bad Name used": [("Bad Name used", "Bad Name Used")],
    "Externat Trans": [("Externat Trans", "External Trans")],
}

# The last screen column of every number (and lone "%") on each line, counted by hand from
# the colour report's templates and cursor moves. A line not listed holds its numbers where
# the plain report, as shown, holds them (none, for a title, a heading or a rule).
VALUE_ENDS = {
    "From ": [11, 14, 25, 28, 46, 65, 67],
    "2400 baud calls:": [10, 29, 35, 69],
    "1200 baud calls:": [10, 29, 35, 69, 75],
    "300 baud calls:": [10, 29, 35, 69, 75],
    "Local logons:": [29, 35, 69],
    "TOTAL calls:": [29, 69],
    "Invalid Password": [29, 35, 69, 75],
    "Invalid 2nd Pswd": [29, 35, 69, 75],
    "InActive Log Off": [29, 35, 69],
    "BBS listing added": [29, 69],
    "Messages Public": [29, 35, 69, 75],
    "Messages Deleted": [29, 35, 69, 75],
    "Downloaded Files": [30, 36, 70, 76],
    "Batch File Trans": [30, 36, 70, 76],
}

# Colours as the report's sequences leave them on the terminal: (first column, last column,
# foreground, bold) for the printed cells of each span. Bold set on one line lasts until a
# reset, so it runs on over several lines: from the first counter of the general block to
# its last, from the second counter of the problem block to the rule below it, and so on.
RED, GREEN, BLUE, MAGENTA, CYAN, WHITE = 31, 32, 34, 35, 36, 37
COLOURS = {
    (BANNER, -1): [(1, 77, None, False)],
    BANNER: [(1, 77, None, False)],
    ("From ", -1): [(1, 78, GREEN, False)],
    "From ": [(1, 67, BLUE, True)],
    ("From ", 1): [(1, 78, GREEN, False)],
    "General Call Statistics": [(1, 23, GREEN, True)],
    "2400 baud calls:": [(7, 22, CYAN, True), (23, 35, GREEN, True), (49, 59, GREEN, True),
                         (60, 69, CYAN, True)],
    "1200 baud calls:": [(7, 22, CYAN, True), (23, 35, GREEN, True), (49, 60, GREEN, True),
                         (61, 75, CYAN, True)],
    "300 baud calls:": [(8, 22, CYAN, True), (23, 35, GREEN, True), (49, 57, BLUE, True),
                        (58, 75, CYAN, True)],
    "Local logons:": [(10, 22, CYAN, True), (23, 35, GREEN, True), (49, 58, GREEN, True),
                      (59, 69, CYAN, True)],
    "TOTAL calls:": [(11, 22, GREEN, True), (23, 29, WHITE, True), (49, 56, GREEN, True),
                     (57, 69, CYAN, True)],
    ("Problem/Special Call Statistics", -1): [(1, 78, RED, False)],
    "Problem/Special Call Statistics": [(1, 31, RED, False)],
    "Invalid Password": [(1, 18, BLUE, False), (19, 35, RED, False), (49, 61, BLUE, False),
                         (62, 75, RED, False)],
    "Invalid 2nd Pswd": [(1, 18, BLUE, True), (19, 35, RED, True), (49, 63, BLUE, True),
                         (64, 75, RED, True)],
    "InActive Log Off": [(1, 18, BLUE, True), (19, 35, RED, True), (49, 63, BLUE, True),
                         (64, 69, RED, True)],
    "BBS listing added": [(1, 19, BLUE, True), (20, 29, RED, True), (49, 60, BLUE, True),
                          (61, 69, RED, True)],
    ("Message Statistics", -1): [(1, 78, GREEN, True)],
    "Message Statistics": [(1, 18, GREEN, False)],
    "Messages Public": [(6, 21, GREEN, True), (22, 35, RED, True), (49, 62, GREEN, True),
                        (63, 75, RED, True)],
    "Messages Deleted": [(6, 21, GREEN, True), (22, 35, RED, True), (49, 56, GREEN, True),
                         (57, 75, RED, True)],
    ("File Statistics", -1): [(1, 78, BLUE, True)],
    "File Statistics": [(1, 15, BLUE, False)],
    "Downloaded Files": [(7, 22, RED, False), (23, 36, RED, False), (50, 63, GREEN, True),
                         (64, 76, MAGENTA, False)],
    "Batch File Trans": [(7, 22, RED, False), (23, 36, RED, False), (50, 63, GREEN, True),
                         (64, 76, MAGENTA, False)],
    ("Batch File Trans", 1): [(1, 78, BLUE, True)],
}
BLACK = 40  # background from the line below the period line to the report's last line
BLACK_FROM = ("From ", 1)

# The daily reports of the example board's first run: the length every report has.
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "example", "first")


def golden_line_count(name):
    with open(os.path.join(GOLDEN, name), "rb") as f:
        return f.read().count(b"\r\n")


def line_of(plain, key):
    """The 1-based number of the plain report's line that `key` names."""
    label, offset = (key, 0) if isinstance(key, str) else key
    found = [n for n, line in enumerate(plain, 1) if label in line]
    if len(found) != 1:
        raise ValueError(f"the label {label!r} is on {len(found)} lines of the plain report, "
                         "not one: name the line by another label")
    return found[0] + offset


def by_line(plain, table):
    """The table keyed by line number instead of by label."""
    numbered = {}
    for key, value in table.items():
        n = line_of(plain, key)
        if n in numbered:
            raise ValueError(f"two entries name line {n}: {key!r}")
        numbered[n] = value
    return numbered


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")


def number_ends(line):
    return [m.end() for m in re.finditer(r"(?<!\S)[-0-9.%]+(?!\S)", line)]


def expected_screen_line(plain, n, respell, shift_of, problems):
    line = plain
    for old, new in respell.get(n, []):
        if line.count(old) != 1:
            problems.append(f"plain line {n} does not hold the label {old!r} once: {plain!r}")
            return None
        line = line.replace(old, new)
    shift = shift_of.get(n, 0)
    if shift < 0:
        if not line.startswith(" " * -shift):
            problems.append(f"plain line {n} does not begin with {-shift} spaces: {plain!r}")
            return None
        line = line[-shift:]
    elif shift > 0:
        line = " " * shift + line
    return line


def parse_cells(rows):
    """Reads the captured rows with their SGR sequences into rows of (char, fg, bg, bold)."""
    fg = bg = None
    bold = False
    cells = []
    for row in rows:
        out = []
        i = 0
        while i < len(row):
            if row[i] == ESC:
                m = re.match(r"\x1b\[([0-9;]*)([@-~])", row[i:])
                if not m or m.group(2) != "m":
                    raise ValueError(f"unexpected sequence in the capture: {row[i:i + 12]!r}")
                codes = [int(c) if c else 0 for c in m.group(1).split(";")]
                for code in codes:
                    if code == 0:
                        fg = bg = None
                        bold = False
                    elif code == 1:
                        bold = True
                    elif code == 22:
                        bold = False
                    elif 30 <= code <= 37:
                        fg = code
                    elif code == 39:
                        fg = None
                    elif 40 <= code <= 47:
                        bg = code
                    elif code == 49:
                        bg = None
                    else:
                        fg = ("attribute", code)  # nothing in the report asks for it
                i += m.end()
            else:
                out.append((row[i], fg, bg, bold))
                i += 1
        cells.append(out)
    return cells


def check(plain_path, screen_path, coded_path, ansi_path, name):
    problems = []
    plain_lines = golden_line_count("DAILY.TXT")
    ansi_lines = golden_line_count("DAILY.ANS")
    rows = SCREEN_ROWS

    raw = open(ansi_path, "rb").read()
    if (raw.count(b"\n") != ansi_lines or raw.count(b"\r\n") != ansi_lines
            or not raw.endswith(b"\r\n")):
        problems.append(f"{name}: the ANSI file is not {ansi_lines} lines each ended with CR LF")
    if raw.split(b"\r\n")[-2:] != [b"\x1b[0m", b""]:
        problems.append(f"{name}: the ANSI file does not end with the line ESC[0m")

    plain = [line.rstrip("\r") for line in read_lines(plain_path)]
    if plain[-1] == "":
        plain.pop()
    if len(plain) != plain_lines:
        problems.append(f"{name}: the plain report has {len(plain)} lines, not {plain_lines}")
        plain += [""] * (plain_lines - len(plain))
    shift = by_line(plain, SHIFT)
    respell = by_line(plain, RESPELL)
    value_ends = by_line(plain, VALUE_ENDS)
    colours = by_line(plain, COLOURS)
    black_from = line_of(plain, BLACK_FROM)

    screen = [row.rstrip(" ") for row in read_lines(screen_path)]
    if screen and screen[-1] == "":
        screen.pop()
    if len(screen) != rows:
        problems.append(f"{name}: the capture has {len(screen)} rows, not {rows}")
    screen += [""] * (rows - len(screen))

    for n in range(1, plain_lines + 1):
        want = expected_screen_line(plain[n - 1], n, respell, shift, problems)
        got = screen[n - 1]
        if want is not None and got != want.rstrip(" "):
            problems.append(f"{name} line {n} on screen:\n    {got!r}\n  plain report, as shown:\n"
                            f"    {want!r}")
        ends = number_ends(got)
        want_ends = value_ends.get(n, number_ends(want) if want is not None else [])
        if ends != want_ends:
            problems.append(f"{name} line {n}: numbers end in columns {ends}, "
                            f"not {want_ends}: {got!r}")
    # After the plain report's lines the ANSI report has only its reset line, then the
    # pane's marker.
    reset_row = plain_lines + 1
    marker_row = ansi_lines + 1
    for n in range(reset_row, marker_row):
        if screen[n - 1] != "":
            problems.append(f"{name}: line {n} shows {screen[n - 1]!r}; it should only reset "
                            "attributes")
    if screen[marker_row - 1] != MARKER:
        problems.append(f"{name}: row {marker_row} shows {screen[marker_row - 1]!r}, not the "
                        "marker written after the report (a line too many or too few?)")
    for n in range(marker_row + 1, rows + 1):
        if screen[n - 1] != "":
            problems.append(f"{name}: row {n} is not empty: {screen[n - 1]!r}")
    # The marker is written in whatever the reset left: the terminal's own colours.
    colours[marker_row] = [(1, len(MARKER), None, False)]

    coded = read_lines(coded_path)
    try:
        cells = parse_cells(coded)
    except ValueError as e:
        problems.append(f"{name}: {e}")
        cells = []
    cells += [[]] * (rows - len(cells))
    for n, spans in sorted(colours.items()):
        row = cells[n - 1]
        want_bg = BLACK if black_from <= n <= plain_lines else None
        for first, last, want_fg, want_bold in spans:
            for col in range(first, last + 1):
                if col > len(row):
                    problems.append(f"{name} line {n}: nothing shown at column {col}")
                    break
                ch, fg, bg, bold = row[col - 1]
                if ch == " ":
                    continue
                if (fg, bg, bold) != (want_fg, want_bg, want_bold):
                    problems.append(
                        f"{name} line {n} column {col} {ch!r}: foreground {fg}, background "
                        f"{bg}, bold {bold}; wanted {want_fg}, {want_bg}, {want_bold}")
                    break

    if problems:
        for p in problems[:20]:
            print(p, file=sys.stderr)
        if len(problems) > 20:
            print(f"... and {len(problems) - 20} more", file=sys.stderr)
        return 1
    return 0


def bump_digit(line):
    # The first digit of the first green number, one higher.
    return re.sub(rb"(\x1b\[32m *)([0-9])",
                  lambda m: m.group(1) + str((int(m.group(2)) + 1) % 10).encode(), line, count=1)


# Damaged copies: name, the line of the ANSI report (named by bytes it holds on that line
# and no other, or "first" or "last"), and what becomes of that line (None drops it). Each
# must be rejected.
CORRUPTIONS = {
    "short-move": (b"Invalid Password", lambda line: line.replace(b"\x1b[13C", b"\x1b[12C", 1)),
    "wrong-colour": (b"Invalid Password", lambda line: line.replace(b"\x1b[31m", b"\x1b[32m", 1)),
    "wrong-value": (b"Local Logons:", bump_digit),
    "plain-spelling": (b"External Trans", lambda line: line.replace(b"External", b"Externat")),
    "no-reset": ("last", lambda line: line.replace(b"\x1b[0m", b"")),
    "coloured-title": ("first", lambda line: b"\x1b[32m" + line),
    "lost-line": (b"Problem/Special Call Statistics", lambda line: None),
}


def corrupt(src, dst, kind):
    where, damage = CORRUPTIONS[kind]
    lines = open(src, "rb").read().split(b"\r\n")
    # The file ends with CR LF: the piece after the last one is empty.
    last = len(lines) - 2
    if where == "first":
        index = 0
    elif where == "last":
        index = last
    else:
        found = [i for i, line in enumerate(lines) if where in line]
        if len(found) != 1:
            raise SystemExit(f"damage {kind}: {where!r} is on {len(found)} lines, not one")
        index = found[0]
    new = damage(lines[index])
    if new is None:
        del lines[index]
    elif new == lines[index]:
        raise SystemExit(f"damage {kind} finds nothing to change in line {index + 1}")
    else:
        lines[index] = new
    open(dst, "wb").write(b"\r\n".join(lines))


def main():
    if sys.argv[1] == "check":
        return check(*sys.argv[2:7])
    if sys.argv[1] == "kinds":
        print(" ".join(CORRUPTIONS))
        return 0
    if sys.argv[1] == "corrupt":
        corrupt(*sys.argv[2:5])
        return 0
    raise SystemExit("unknown mode")


if __name__ == "__main__":
    try:
        sys.exit(main())
    except SystemExit:
        raise
    except Exception as e:  # a fault of the checker, not a mismatch
        print(f"checker failed: {e!r}", file=sys.stderr)
        sys.exit(3)
