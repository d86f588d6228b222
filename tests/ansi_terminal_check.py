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

import re
import sys

ESC = "\x1b"
MARKER = "[end]"  # written by the pane right after the report, in whatever attributes it left

# On screen, line by line: how far the colour report's columns sit from the plain report's,
# and the plain report's labels as the colour report spells them. The other label
# differences ("SysOp Paged", "ANSI Color  ", "Denied Access  ", "Messages Public ",
# "Messages Pvt  ") are trailing spaces traded for field width and look the same.
SHIFT = {4: -2, 24: 1, 25: 1}
RESPELL = {
    10: [("Local logons:", "Local Logons:")],
    11: [("TOTAL calls:", "TOTAL Calls:"), ("Doors Use", "Door Use ")],
    14: [("Bad Name used", "Bad Name Used")],
    25: [("Externat Trans", "External Trans")],
}

# The last screen column of every number (and lone "%") on each line, counted by hand from
# the colour report's templates and cursor moves; lines not listed hold no number.
VALUE_ENDS = {
    4: [11, 14, 25, 28, 46, 65, 67],
    7: [10, 29, 35, 69],
    8: [10, 29, 35, 69, 75],
    9: [10, 29, 35, 69, 75],
    10: [29, 35, 69],
    11: [29, 69],
    14: [29, 35, 69, 75],
    15: [29, 35, 69, 75],
    16: [29, 35, 69],
    17: [29, 69],
    20: [29, 35, 69, 75],
    21: [29, 35, 69, 75],
    24: [30, 36, 70, 76],
    25: [30, 36, 70, 76],
}

# Colours as the report's sequences leave them on the terminal: (first column, last column,
# foreground, bold) for the printed cells of each span. Bold set on one line lasts until a
# reset, so line 7 onwards stays bold until line 12, line 15 until line 19 and so on.
RED, GREEN, BLUE, MAGENTA, CYAN, WHITE = 31, 32, 34, 35, 36, 37
COLOURS = {
    1: [(1, 77, None, False)],
    2: [(1, 77, None, False)],
    3: [(1, 78, GREEN, False)],
    4: [(1, 67, BLUE, True)],
    5: [(1, 78, GREEN, False)],
    6: [(1, 23, GREEN, True)],
    7: [(7, 22, CYAN, True), (23, 35, GREEN, True), (49, 59, GREEN, True), (60, 69, CYAN, True)],
    8: [(7, 22, CYAN, True), (23, 35, GREEN, True), (49, 60, GREEN, True), (61, 75, CYAN, True)],
    9: [(8, 22, CYAN, True), (23, 35, GREEN, True), (49, 57, BLUE, True), (58, 75, CYAN, True)],
    10: [(10, 22, CYAN, True), (23, 35, GREEN, True), (49, 58, GREEN, True),
         (59, 69, CYAN, True)],
    11: [(11, 22, GREEN, True), (23, 29, WHITE, True), (49, 56, GREEN, True),
         (57, 69, CYAN, True)],
    12: [(1, 78, RED, False)],
    13: [(1, 31, RED, False)],
    14: [(1, 18, BLUE, False), (19, 35, RED, False), (49, 61, BLUE, False), (62, 75, RED, False)],
    15: [(1, 18, BLUE, True), (19, 35, RED, True), (49, 63, BLUE, True), (64, 75, RED, True)],
    16: [(1, 18, BLUE, True), (19, 35, RED, True), (49, 63, BLUE, True), (64, 69, RED, True)],
    17: [(1, 19, BLUE, True), (20, 29, RED, True), (49, 60, BLUE, True), (61, 69, RED, True)],
    18: [(1, 78, GREEN, True)],
    19: [(1, 18, GREEN, False)],
    20: [(6, 21, GREEN, True), (22, 35, RED, True), (49, 62, GREEN, True), (63, 75, RED, True)],
    21: [(6, 21, GREEN, True), (22, 35, RED, True), (49, 56, GREEN, True), (57, 75, RED, True)],
    22: [(1, 78, BLUE, True)],
    23: [(1, 15, BLUE, False)],
    24: [(7, 22, RED, False), (23, 36, RED, False), (50, 63, GREEN, True),
         (64, 76, MAGENTA, False)],
    25: [(7, 22, RED, False), (23, 36, RED, False), (50, 63, GREEN, True),
         (64, 76, MAGENTA, False)],
    26: [(1, 78, BLUE, True)],
    28: [(1, len(MARKER), None, False)],
}
BLACK = 40  # background from line 5 to line 26; lines 1 to 4 and the marker have none


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")


def number_ends(line):
    return [m.end() for m in re.finditer(r"(?<!\S)[-0-9.%]+(?!\S)", line)]


def expected_screen_line(plain, n, problems):
    line = plain
    for old, new in RESPELL.get(n, []):
        if line.count(old) != 1:
            problems.append(f"plain line {n} does not hold the label {old!r} once: {plain!r}")
            return None
        line = line.replace(old, new)
    shift = SHIFT.get(n, 0)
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

    raw = open(ansi_path, "rb").read()
    if raw.count(b"\n") != 27 or raw.count(b"\r\n") != 27 or not raw.endswith(b"\r\n"):
        problems.append(f"{name}: the ANSI file is not 27 lines each ended with CR LF")
    if raw.split(b"\r\n")[-2:] != [b"\x1b[0m", b""]:
        problems.append(f"{name}: the ANSI file does not end with the line ESC[0m")

    plain = [line.rstrip("\r") for line in read_lines(plain_path)]
    if plain[-1] == "":
        plain.pop()
    if len(plain) != 26:
        problems.append(f"{name}: the plain report has {len(plain)} lines, not 26")
        plain += [""] * (26 - len(plain))

    screen = [row.rstrip(" ") for row in read_lines(screen_path)]
    if screen and screen[-1] == "":
        screen.pop()
    if len(screen) != 40:
        problems.append(f"{name}: the capture has {len(screen)} rows, not 40")
    screen += [""] * (40 - len(screen))

    for n in range(1, 27):
        want = expected_screen_line(plain[n - 1], n, problems)
        got = screen[n - 1]
        if want is not None and got != want.rstrip(" "):
            problems.append(f"{name} line {n} on screen:\n    {got!r}\n  plain report, as shown:\n"
                            f"    {want!r}")
        ends = number_ends(got)
        if ends != VALUE_ENDS.get(n, []):
            problems.append(f"{name} line {n}: numbers end in columns {ends}, "
                            f"not {VALUE_ENDS.get(n, [])}: {got!r}")
    if screen[26] != "":
        problems.append(f"{name}: line 27 shows {screen[26]!r}; it should only reset attributes")
    if screen[27] != MARKER:
        problems.append(f"{name}: row 28 shows {screen[27]!r}, not the marker written after "
                        "the report (a line too many or too few?)")
    for n in range(29, 41):
        if screen[n - 1] != "":
            problems.append(f"{name}: row {n} is not empty: {screen[n - 1]!r}")

    coded = read_lines(coded_path)
    try:
        cells = parse_cells(coded)
    except ValueError as e:
        problems.append(f"{name}: {e}")
        cells = []
    cells += [[]] * (40 - len(cells))
    for n, spans in COLOURS.items():
        row = cells[n - 1]
        want_bg = BLACK if 5 <= n <= 26 else None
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


# Damaged copies: name, line, and what becomes of that line (None drops it). Each must be
# rejected.
CORRUPTIONS = {
    "short-move": (14, lambda line: line.replace(b"\x1b[13C", b"\x1b[12C", 1)),
    "wrong-colour": (14, lambda line: line.replace(b"\x1b[31m", b"\x1b[32m", 1)),
    "wrong-value": (10, bump_digit),
    "plain-spelling": (25, lambda line: line.replace(b"External", b"Externat")),
    "no-reset": (27, lambda line: line.replace(b"\x1b[0m", b"")),
    "coloured-title": (1, lambda line: b"\x1b[32m" + line),
    "lost-line": (13, lambda line: None),
}


def corrupt(src, dst, kind):
    line_no, damage = CORRUPTIONS[kind]
    lines = open(src, "rb").read().split(b"\r\n")
    new = damage(lines[line_no - 1])
    if new is None:
        del lines[line_no - 1]
    elif new == lines[line_no - 1]:
        raise SystemExit(f"damage {kind} finds nothing to change in line {line_no}")
    else:
        lines[line_no - 1] = new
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
