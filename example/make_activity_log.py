#!/usr/bin/env python3
"""Writes an activity log of the example board: by default data/ACTIVITY.LOG beside this
script, three nights from 06-14-91, the log the example board ships with.

Every line but the first is one event: columns 1-8 hold the time and a dash ("14:05 - "),
and the event text starts in column 9. Call lines carry "called at HH:MM on MM-DD-YY" and
end with the connect speed; log-offs and denials end with a space and the time (" HH:MM");
a log-on at the board's own console is exactly 44 characters long, so its time stands in
columns 1-5. Lines end with CR LF. The nights go through the example's three days in turn.

    python3 example/make_activity_log.py
    python3 example/make_activity_log.py --first-date 2026-12-24 --nights 7 -o week.log
"""

import argparse
import datetime
import pathlib
import sys

FIRST_DATE = datetime.date(1991, 6, 14)
NIGHTS = 3


def header(date):
    text = "Kestrel's Nest BBS activity log - started on "
    assert len(text) == 45
    line = text + date
    assert line[45:53] == date
    return line


def call(time, name, date, baud):
    line = f"{time} - {name} called at {time} on {date} at {baud} baud."
    c = line.index("called at")  # zero-based column of "called at"
    assert c + 1 <= 75
    assert line[c + 10 : c + 12] == time[:2] and line[c + 13 : c + 15] == time[3:]
    assert line[c + 19 : c + 27] == date
    return line


def event(time, text):
    return f"{time} - {text}"


def logoff(time, name):
    line = f"{time} - {name} logged off at {time}"
    assert line[-19:-6] == "logged off at" and line[-5:] == time
    return line


def denied(time, name):
    line = f"{time} - {name} denied access at {time}"
    assert line[-22:-6] == "denied access at"
    return line


def local_logon(time):
    line = f"{time} - Operator at the console LOCAL LOG ON"
    assert len(line) == 44 and line[:2] == time[:2] and line[3:5] == time[3:]
    return line


def day1(d):
    return [
        call("07:42", "ANN PARKER", d, 2400),
        event("07:42", "ANSI Color selected"),
        event("07:43", "Bulletin 1 read"),
        event("07:45", "Public message 412 left in conference 1"),
        event("07:51", "Downloaded STARMAP.ZIP, 48128 bytes"),
        logoff("07:58", "ANN PARKER"),
        call("09:15", "TOM WEBER", d, 1200),
        event("09:16", "Bulletin 2 read"),
        event("09:17", "Joined conference 3"),
        event("09:20", "Private message 413 left for SYSOP"),
        event("09:24", "Executed Door 1 - LUNAR MINER"),
        logoff("09:41", "TOM WEBER"),
        call("12:03", "RITA GOMEZ", d, 2400),
        event("12:03", "NEW USER ADDED: RITA GOMEZ from HARBOUR CITY"),
        event("12:04", "ANSI Color selected"),
        event("12:06", "Comment left for Sysop"),
        event("12:09", "Requested CHAT with the Sysop"),
        logoff("12:30", "RITA GOMEZ"),
        call("13:30", "FRED BLOGGS", d, 300),
        denied("13:31", "FRED BLOGGS"),
        denied("13:32", "F BLOGGS"),
        call("16:10", "MAX IVERSEN", d, 2400),
        event("16:11", "Uploaded NEWSLTR.TXT, 2048 bytes"),
        event("16:14", "Downloaded GAMES12.ZIP, 201344 bytes"),
        event("16:20", "Downloaded TIDES.ARC, 30720 bytes"),
        event("16:22", "Batch transfer invoked for 2 files"),
        event("16:31", "Added entry to BBS listing: THE LIGHTHOUSE 555-0142"),
        logoff("17:05", "MAX IVERSEN"),
        local_logon("19:30"),
        event("19:31", "Message deleted 398"),
        event("19:32", "Bulletin 1 read"),
        logoff("20:05", "SYSOP"),
        call("22:17", "JOE KRAMER", d, 1200),
        event("22:18", "Password failure for JOE KRAMER"),
        event("22:18", "Password failure for JOE KRAMER"),
        logoff("22:19", "JOE KRAMER"),
    ]


def day2(d):
    return [
        event("00:00", "Nightly maintenance finished"),
        call("08:05", "ANN PARKER", d, 2400),
        event("08:06", "Bulletin 3 read"),
        event("08:08", "Changed password at 08:08"),
        event("08:10", "Public message 414 left in conference 1"),
        event("08:12", "Public message 415 left in conference 2"),
        logoff("08:20", "ANN PARKER"),
        call("10:40", "LEE CHAN", d, 2400),
        event("10:41", "Second password incorrect"),
        logoff("10:42", "LEE CHAN"),
        call("11:02", "TOM WEBER", d, 1200),
        event("11:03", "Changed phone number to 555-0199"),
        event("11:05", "Executed Door 2 - STAR TRADER"),
        event("11:30", "Executed Door 2 - STAR TRADER"),
        event("11:52", "Comment left for Sysop"),
        logoff("12:14", "TOM WEBER"),
        call("14:48", "MAX IVERSEN", d, 2400),
        event("14:49", "External file transfer, protocol Z"),
        event("14:58", "Uploaded ORBITS.ZIP, 88064 bytes"),
        event("15:03", "Downloaded TIDES.ARC, 30720 bytes"),
        logoff("15:20", "MAX IVERSEN"),
        call("17:25", "PAUL NEWTON", d, 300),
        event("17:26", "NEW USER ADDED: PAUL NEWTON from OLD FORGE"),
        event("17:40", "No activity log off"),
        logoff("17:40", "PAUL NEWTON"),
        local_logon("18:00"),
        event("18:02", "Message deleted 401"),
        event("18:04", "Message deleted 402"),
        logoff("18:10", "SYSOP"),
        denied("19:12", "BAD MAN"),
        call("21:00", "RITA GOMEZ", d, 2400),
        event("21:01", "Private message 416 left for ANN PARKER"),
        event("21:03", "Requested CHAT with the Sysop"),
        event("21:09", "Bulletin 2 read"),
        logoff("21:33", "RITA GOMEZ"),
        call("23:48", "NIGHT OWL", d, 2400),
        event("23:49", "ANSI Color selected"),
        event("23:51", "Downloaded MOONPH.ZIP, 15360 bytes"),
    ]


def day3(d):
    return [
        logoff("00:07", "NIGHT OWL"),
        event("00:08", "Nightly maintenance finished"),
        call("07:55", "LEE CHAN", d, 1200),
        event("07:56", "Bulletin 1 read"),
        event("07:58", "Public message 417 left in conference 3"),
        event("08:01", "Private message 418 left for LEE CHAN"),
        logoff("08:15", "LEE CHAN"),
        call("09:30", "JOE KRAMER", d, 2400),
        event("09:31", "Second password incorrect"),
        event("09:32", "Password failure for JOE KRAMER"),
        logoff("09:32", "JOE KRAMER"),
        call("13:05", "SUE MARSH", d, 2400),
        event("13:05", "NEW USER ADDED: SUE MARSH from HARBOUR CITY"),
        event("13:06", "ANSI Color selected"),
        event("13:10", "Executed Door 1 - LUNAR MINER"),
        event("13:35", "Comment left for Sysop"),
        event("13:37", "Added entry to BBS listing: BLUE MOON 555-0177"),
        logoff("13:50", "SUE MARSH"),
        call("16:40", "DAN OKAFOR", d, 300),
        denied("16:41", "DAN OKAFOR"),
        local_logon("17:15"),
        event("17:16", "Public message 419 left in conference 1"),
        logoff("17:45", "SYSOP"),
        call("20:20", "MAX IVERSEN", d, 2400),
        event("20:21", "Batch transfer invoked for 3 files"),
        event("20:22", "Uploaded SKYMAP2.ZIP, 61440 bytes"),
        event("20:30", "Uploaded COMETS.TXT, 4096 bytes"),
        event("20:34", "Downloaded GAMES13.ZIP, 199680 bytes"),
        event("20:40", "Requested CHAT with the Sysop"),
        logoff("21:02", "MAX IVERSEN"),
    ]


DAYS = (day1, day2, day3)


def log_lines(first_date, nights):
    """The header and `nights` days of events, the first on `first_date`."""
    def mmddyy(date):
        return date.strftime("%m-%d-%y")

    lines = [header(mmddyy(first_date))]
    for night in range(nights):
        date = first_date + datetime.timedelta(days=night)
        # The example's days follow each other by date, so that logs of one night each
        # for days in a row hold the three days in turn, as one log of those nights does.
        day = DAYS[(date - FIRST_DATE).days % len(DAYS)]
        lines += day(mmddyy(date))
    for line in lines:
        assert len(line) <= 255 and "\r" not in line and "\n" not in line
    return lines


def first_date(text):
    try:
        date = datetime.date.fromisoformat(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a date YYYY-MM-DD: {text!r}") from None
    # The log's dates have two-digit years; a year of nights must stay in the century.
    if not 1900 <= date.year <= 2098:
        raise argparse.ArgumentTypeError(f"not a year from 1900 to 2098: {text!r}")
    return date


def nights(text):
    try:
        count = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if not 1 <= count <= 366:
        raise argparse.ArgumentTypeError(f"not from 1 to 366: {text!r}")
    return count


def parse_arguments(arguments):
    default_output = pathlib.Path(__file__).resolve().parent / "data" / "ACTIVITY.LOG"
    parser = argparse.ArgumentParser(
        prog="make_activity_log.py",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="""\
Writes an activity log of the example board (code page 437 text, CR LF line ends):
a header line that names the first date, then the callers' events of each night.
With no option it writes the log the example board ships with.""",
        epilog="""\
A log for each night of a week, each counted and moved aside as the nightly job
does it (examples/kestro-nightly.sh), in a copy of the example board:

  for day in 24 25 26 27 28 29 30; do
    python3 example/make_activity_log.py --first-date 2026-12-$day --nights 1 \\
      --output board/data/ACTIVITY.LOG && sh examples/kestro-nightly.sh board
  done""",
    )
    parser.add_argument(
        "-o",
        "--output",
        metavar="PATH",
        type=pathlib.Path,
        default=default_output,
        help="the file to write, replaced if it exists (default: data/ACTIVITY.LOG beside "
        "this script)",
    )
    parser.add_argument(
        "--first-date",
        metavar="YYYY-MM-DD",
        type=first_date,
        default=FIRST_DATE,
        help=f"the date of the first night, in the header and the call lines (default: "
        f"{FIRST_DATE.isoformat()})",
    )
    parser.add_argument(
        "--nights",
        metavar="N",
        type=nights,
        default=NIGHTS,
        help=f"how many nights of events, one a day from the first date (default: {NIGHTS})",
    )
    return parser.parse_args(arguments)


def main(arguments):
    options = parse_arguments(arguments)
    lines = log_lines(options.first_date, options.nights)
    data = b"".join(line.encode("ascii") + b"\r\n" for line in lines)
    try:
        options.output.write_bytes(data)
    except OSError as error:
        print(
            f"make_activity_log.py: cannot write {options.output}: {error.strerror}",
            file=sys.stderr,
        )
        return 1
    last = options.first_date + datetime.timedelta(days=options.nights - 1)
    print(
        f"wrote {options.output}: {options.nights} night{'s' if options.nights != 1 else ''} "
        f"from {options.first_date.isoformat()} to {last.isoformat()}, {len(lines)} lines, "
        f"{len(data)} bytes"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
