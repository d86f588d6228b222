#!/usr/bin/env python3
"""The board's page (kestro --history=html) as the real binary writes it, read by parsers
and shown in a real browser.

For histories of no night, of nights without a call, of 1 night, of 31 nights and of ten
years, each written here as a file of the history's first columns:
- the structure, read with Python's html.parser: one page, the board's name as text, the
  period and the figures the history gives, a chart of calls and one of minutes with a
  bar for each of the last 30 nights as high as its figure over the largest, the busiest
  night marked, a table of the same numbers after each chart, and nothing that could ask
  for anything outside the page (no script, no link, no source, no url(), no @import);
- every page again by html5lib in strict mode, which stops at any parse error of HTML5;
- the page of ten years under a few hundred KiB (its size is printed);
- the 31 nights' page in headless Chromium (a fresh profile, no background networking,
  --no-sandbox only as root): screenshots at 360x800 and 1280x800 that are not blank, the
  dark scheme drawn when the reader asks for it, and, through the browser's DevTools
  protocol, the page no wider than the window at 360 and 1280 pixels, no request made but
  the page's own, and each bar drawn as high as its night's calls scaled.
A board without a history gives status 66 and writes nothing on standard output.

    python3 tests/history_page_test.py BUILD_DIR

A browser that cannot be found or does not start fails the test; only outside CI (the
variable CI unset) a machine without Chromium skips it, with status 77.
"""

import datetime
import html
import html.parser
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SOURCE = pathlib.Path(__file__).resolve().parent.parent
FIRST_COLUMNS = 45  # the history's first format: a header that names these reads
CHART_NIGHTS = 30
PLOT_HEIGHT = 200.0
PLOT_BOTTOM = 228.0
LARGEST_PAGE = 300 * 1024


def fail(message):
    print(f"history_page_test: {message}", file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


# --- The histories -------------------------------------------------------------------


def run_kestro(board, *arguments):
    return subprocess.run([str(KESTRO), *arguments], cwd=board, capture_output=True, timeout=60)


def make_board(root, name, bbs_name=None):
    board = root / name
    shutil.copytree(SOURCE / "example", board)
    if bbs_name is not None:
        config = (board / "KESTRO.CFG").read_bytes().split(b"\r\n")
        config[0] = bbs_name
        (board / "KESTRO.CFG").write_bytes(b"\r\n".join(config))
    return board


def hours_of(index, calls):
    """The calls of the night at `index` by hour of day, 24 counts and then those of no
    readable hour: spread over the hours as the index and the count of calls say."""
    hours = [0] * 25
    for k in range(calls):
        hours[(k * 7 + index) % 25] += 1
    return hours


def write_history(board, header, nights, hours_from):
    """KESTRO.HIS of `nights` (date, calls, minutes) under today's columns: each night's
    first call on its date, its run the next morning, its calls by hour from the night at
    `hours_from` on (the nights before it counted before the history kept them); the
    columns it leaves out empty, as a record written before them holds them."""
    rows = [",".join(header) + "\r\n"]
    for index, (date, calls, minutes) in enumerate(nights):
        run = date + datetime.timedelta(days=1)
        values = {
            "run_time": f"{run}T05:00:00+01:00",
            "log_start": date.strftime("%m-%d-%y"),
            "calls_2400": str(calls),
            "minutes_used": str(minutes),
            "new_users": "1",
            "log_digest": "0" * 32,
            "from_month": f"{date.month:02d}",
            "to_month": f"{date.month:02d}",
            "first_call_date": date.isoformat() if calls else "",
        }
        if index >= hours_from:
            hours = hours_of(index, calls)
            for hour in range(24):
                values[f"calls_hour_{hour:02d}"] = str(hours[hour])
            values["calls_no_hour"] = str(hours[24])
        rows.append(",".join(values.get(c, "0" if k < FIRST_COLUMNS else "")
                             for k, c in enumerate(header)) + "\r\n")
    (board / "data" / "KESTRO.HIS").write_text("".join(rows), newline="")


def shown_date(night):
    """The date the page gives a night: its first call's, or its run's marked *."""
    date, calls, _ = night
    return date.isoformat() if calls else f"{date + datetime.timedelta(days=1)}*"


def nights_from(first, calls_of, count):
    return [
        (first + datetime.timedelta(days=i), calls_of(i), calls_of(i) * 7 + (i % 3))
        for i in range(count)
    ]


# --- The page's structure ------------------------------------------------------------


class PageReader(html.parser.HTMLParser):
    """What the checks need of a page: the elements in order, the texts of some, the bars
    of each chart and the rows of each table."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.doctype = None
        self.tags = []
        self.open = []
        self.texts = {}  # id -> text
        self.section = None
        self.bars = {}  # section id -> [(class, y, height, title)]
        self.rows = {}  # table id -> [[cell texts]]
        self.table = None
        self.row = None
        self.cell = None
        self.attributes = []
        self.style = ""
        self.in_style = False
        self.bar = None
        self.order = []  # the charts and tables, in order: ("svg"|"table", id)

    def handle_decl(self, decl):
        self.doctype = decl

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.append(tag)
        self.attributes += attrs
        if tag not in ("meta", "br", "line", "rect", "img", "input", "link"):
            self.open.append((tag, a.get("id"), []))
        if tag == "section":
            self.section = a.get("id")
        if tag == "style":
            self.in_style = True
        if tag == "svg":
            self.order.append(("svg", a.get("id")))
        if tag == "table":
            self.table = a.get("id")
            self.rows[self.table] = []
            self.order.append(("table", self.table))
        if tag == "tr":
            self.row = [a.get("class", "")]
        if tag in ("td", "th") and self.row is not None:
            self.cell = []
        if tag == "rect" and "bar" in a.get("class", "").split():
            self.bar = [a["class"], float(a["y"]), float(a["height"]), ""]
            self.bars.setdefault(self.section, []).append(self.bar)
            self.open.append(("rect", None, []))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag == "rect" and self.bar is not None:
            self.open.pop()
            self.bar = None

    def handle_endtag(self, tag):
        if tag == "style":
            self.in_style = False
        if tag in ("td", "th") and self.cell is not None:
            self.row.append("".join(self.cell).strip())
            self.cell = None
        if tag == "tr" and self.row is not None:
            if self.table:
                self.rows[self.table].append(self.row)
            self.row = None
        if tag == "table":
            self.table = None
        if tag == "rect":
            self.bar = None
        while self.open:
            name, ident, text = self.open.pop()
            if ident:
                self.texts[ident] = "".join(text)
            if self.open:
                self.open[-1][2].extend(text)
            if name == tag:
                break

    def handle_data(self, data):
        if self.in_style:
            self.style += data
        if self.cell is not None:
            self.cell.append(data)
        if self.open:
            self.open[-1][2].append(data)
        if self.bar is not None and self.open and self.open[-1][0] == "title":
            self.bar[3] += data


def read_page(text):
    reader = PageReader()
    reader.feed(text)
    reader.close()
    return reader


def check_page(what, text, name, nights, hours_from):
    """The page of `nights` on a board called `name` (as the page must show it), whose
    nights hold their calls by hour from the one at `hours_from` on."""
    page = read_page(text)
    check(page.doctype and page.doctype.lower() == "doctype html", f"{what}: no HTML5 doctype")
    check(page.tags[:1] == ["html"] and page.tags.count("html") == 1, f"{what}: not one page")
    check(page.tags.count("h1") == 1, f"{what}: not one h1")
    check(page.texts.get("board") == name, f"{what}: the name reads {page.texts.get('board')!r}")
    check(re.search(r"<title>[^<]*</title>", text), f"{what}: no title")
    # Nothing that could fetch, run or point anywhere outside the page.
    for forbidden in ("script", "link", "img", "iframe", "object", "embed", "base", "image",
                      "use", "foreignobject"):
        check(forbidden not in page.tags, f"{what}: holds a <{forbidden}>")
    for attribute, value in page.attributes:
        check(attribute not in ("src", "srcset", "href", "xlink:href", "action", "poster")
              and not attribute.startswith("on"), f"{what}: an attribute {attribute}={value!r}")
    check("url(" not in page.style and "@import" not in page.style and "@font-face"
          not in page.style, f"{what}: the style fetches something")
    check("prefers-color-scheme:dark" in page.style.replace(" ", ""),
          f"{what}: no dark scheme")
    check("&#1;" not in text and not re.search(r"[\x00-\x09\x0b-\x1f\x7f]", text),
          f"{what}: a control character")
    period = page.texts.get("period", "")
    if not nights:
        check(period == "No nights counted yet.", f"{what}: the period reads {period!r}")
        check("svg" not in page.tags, f"{what}: a chart of no night")
        return page
    first, last = shown_date(nights[0]), shown_date(nights[-1])
    want = f"1 night, {first}" if len(nights) == 1 else \
        f"{len(nights)} nights, from {first} to {last}"
    check(period == want, f"{what}: the period reads {period!r}, not {want!r}")
    figures = {row[1]: row[2:] for row in page.rows["figures"][1:]}
    total_calls = sum(c for _, c, _ in nights)
    check(figures["Calls"] == [str(nights[-1][1]), str(total_calls)],
          f"{what}: the calls read {figures['Calls']}, not {nights[-1][1]} and {total_calls}")
    total_minutes = sum(m for _, _, m in nights)
    check(figures["Minutes"] == [str(nights[-1][2]), str(total_minutes)],
          f"{what}: the minutes read {figures['Minutes']}")
    check(figures["New users"] == ["1", str(len(nights))], f"{what}: the new users")
    # Each chart, then its table; a bar for each of the last 30 nights.
    first_shown = max(0, len(nights) - CHART_NIGHTS)
    with_hours = [i for i in range(first_shown, len(nights)) if i >= hours_from]
    hours_chart = [("svg", "hours-chart"), ("table", "hours-table")] if with_hours else []
    check(page.order == [("table", "figures"), ("svg", "calls-chart"), ("table", "calls-table"),
                         ("svg", "minutes-chart"), ("table", "minutes-table")] + hours_chart
          + [("table", "months-table")],
          f"{what}: the charts and tables come as {page.order}")
    shown = nights[-CHART_NIGHTS:]
    for section, index, unit in (("calls", 1, "call"), ("minutes", 2, "minute")):
        bars = page.bars.get(section, [])
        check(len(bars) == len(shown), f"{what}: {len(bars)} bars of {section}")
        most = max(n[index] for n in shown)
        busiest = [n[index] for n in shown].index(most) if most > 0 else None
        rows = page.rows[f"{section}-table"][1:]
        check(len(rows) == len(shown), f"{what}: {len(rows)} rows of {section}")
        for i, (night, bar, row) in enumerate(zip(shown, bars, rows)):
            value = night[index]
            height = value / most * PLOT_HEIGHT if most else 0
            check(abs(bar[2] - height) <= 0.005 and abs(bar[1] + bar[2] - PLOT_BOTTOM) <= 0.011,
                  f"{what}: the {section} bar of {night[0]} is {bar[1:3]}, not {height:.2f} high")
            check(bar[3] == f"{shown_date(night)}: {value} {unit}{'' if value == 1 else 's'}",
                  f"{what}: the bar's title {bar[3]!r}")
            marked = section == "calls" and i == busiest
            check(("busiest" in bar[0].split()) == marked, f"{what}: the bar of {night[0]}"
                  f" is {bar[0]!r}")
            check(row[1:] == [f"{shown_date(night)}{' (busiest)' if marked else ''}", str(value)],
                  f"{what}: the {section} table's row {row}")
    # The calls by hour: the sums of the last nights that hold them, the rest said to be
    # left out; none at all is said, and no chart of zeros is drawn.
    hours_note = page.texts.get("hours", "")
    left_out = len(range(first_shown, len(nights))) - len(with_hours)
    check((left_out > 0) == ("counted before the history kept the calls by hour" in hours_note),
          f"{what}: the hours' note reads {hours_note!r}")
    if not with_hours:
        check("hours" not in page.bars and "None of the last" in hours_note,
              f"{what}: the hours of no night: {hours_note!r}")
    else:
        sums = [sum(hours_of(i, nights[i][1])[h] for i in with_hours) for h in range(25)]
        most = max(sums[:24])
        busiest = sums[:24].index(most) if most else None
        bars, rows = page.bars["hours"], page.rows["hours-table"][1:]
        check(len(bars) == 24 and len(rows) == 24, f"{what}: {len(bars)} bars of hours")
        for hour, (bar, row) in enumerate(zip(bars, rows)):
            span = f"{hour:02d}:00-{hour:02d}:59"
            height = sums[hour] / most * PLOT_HEIGHT if most else 0
            check(abs(bar[2] - height) <= 0.005, f"{what}: the bar of {span} is {bar[2]} high")
            check(("busiest" in bar[0].split()) == (hour == busiest),
                  f"{what}: the bar of {span} is {bar[0]!r}")
            check(row[1:] == [span + (" (busiest)" if hour == busiest else ""), str(sums[hour])],
                  f"{what}: the hours' row {row}")
        check((sums[24] > 0) == (f"{sums[24]} call" in hours_note and "no readable hour"
                                 in hours_note), f"{what}: the hours' note reads {hours_note!r}")
    # The months: each the sum of the nights of its dates, in order, and all of them.
    months = {}
    for night in nights:
        month = months.setdefault(shown_date(night)[:7], [0, 0, 0, None, 0])
        month[0] += 1
        month[1] += night[1]
        month[2] += night[2]
        if night[1] > month[4]:
            month[3], month[4] = shown_date(night), night[1]
    rows = page.rows["months-table"][1:]
    want = [[m, str(n), str(c), str(mi), busiest and f"{busiest}, {calls} call{'s' * (calls != 1)}"
             or "none"] for m, (n, c, mi, busiest, calls) in sorted(months.items())]
    busiest = max(nights, key=lambda n: n[1])
    want.append(["All", str(len(nights)), str(total_calls), str(total_minutes),
                 f"{shown_date(busiest)}, {busiest[1]} call{'s' * (busiest[1] != 1)}"
                 if busiest[1] else "none"])
    got = [[r[1], r[2], r[3], r[5], r[10]] for r in rows]
    check(got == want, f"{what}: the months read {got[:3]}..., not {want[:3]}...")
    return page


def check_strictly(what, text):
    import html5lib

    try:
        html5lib.HTMLParser(strict=True).parse(text)
    except html5lib.html5parser.ParseError as error:
        fail(f"{what}: html5lib (strict) refuses the page: {error}")


# --- The browser ---------------------------------------------------------------------


def png_pixels(path):
    """The width, height and RGB rows of an 8-bit RGB or RGBA PNG without interlace."""
    data = path.read_bytes()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path.name} is no PNG")
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            check(depth == 8 and colour in (2, 6) and interlace == 0,
                  f"{path.name}: a PNG of depth {depth}, colour type {colour}")
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - step] if x >= step else 0
            up = previous[x]
            corner = previous[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(b for i, b in enumerate(line) if i % step < 3))
        previous = line
    return width, height, rows


def find_browser():
    for name in ("chromium", "chromium-browser"):
        if shutil.which(name):
            return shutil.which(name)
    return None


def browser_command(scratch, profile="profile"):
    """The browser, headless, on a fresh profile of its own in the scratch directory."""
    command = [
        BROWSER, "--headless", "--disable-gpu", f"--user-data-dir={scratch / profile}",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--no-first-run", "--no-default-browser-check", "--disable-default-apps",
        "--disable-extensions", "--hide-scrollbars", "--mute-audio",
    ]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return command


def browser(scratch, *arguments, timeout=90):
    command = browser_command(scratch)
    result = subprocess.run(command + list(arguments), capture_output=True, timeout=timeout,
                            cwd=scratch)
    if result.returncode != 0:
        fail(f"the browser did not run ({result.returncode}): {' '.join(command)}\n"
             + result.stderr.decode(errors="replace")[-2000:])
    return result


class DevTools:
    """The browser driven through its DevTools protocol on a pipe (--remote-debugging-pipe:
    it reads commands on its descriptor 3 and answers on 4, each message ended by a NUL)."""

    def __init__(self, scratch):
        to_browser, self.commands = os.pipe()
        self.answers, from_browser = os.pipe()
        command = browser_command(scratch, "devtools-profile") + ["--remote-debugging-pipe",
                                                                  "about:blank"]
        self.process = subprocess.Popen(
            ["sh", "-c", f'exec "$0" "$@" 3<&{to_browser} 4>&{from_browser}', *command],
            pass_fds=(to_browser, from_browser), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, cwd=scratch)
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        targets = self.call("Target.getTargets")["targetInfos"]
        page = [t for t in targets if t["type"] == "page"]
        check(page, f"the browser opened no page: {targets}")
        self.session = self.call("Target.attachToTarget", targetId=page[0]["targetId"],
                                 flatten=True)["sessionId"]

    def message(self, timeout=60):
        import select
        while b"\0" not in self.buffer:
            ready, _, _ = select.select([self.answers], [], [], timeout)
            check(ready, "the browser did not answer within a minute")
            chunk = os.read(self.answers, 1 << 16)
            check(chunk, "the browser closed its pipe (it did not start, or it crashed)")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            answer = self.message()
            if answer.get("id") == self.next_id:
                check("error" not in answer, f"{method}: {answer.get('error')}")
                return answer["result"]
            self.events.append(answer)

    def page(self, method, **params):
        return self.call(method, self.session, **params)

    def wait_for(self, event):
        while True:
            for i, seen in enumerate(self.events):
                if seen.get("method") == event:
                    del self.events[i]
                    return seen
            self.events.append(self.message())

    def close(self):
        try:
            self.call("Browser.close")
        except SystemExit:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.answers)


# What the browser laid out: the page's width against the window's, and each bar of the
# calls as drawn.
MEASURE = """JSON.stringify({
  scrollWidth: document.documentElement.scrollWidth,
  innerWidth: innerWidth,
  chart: document.querySelector("#calls-chart").getBoundingClientRect().width,
  bars: Array.prototype.map.call(document.querySelectorAll("#calls-chart rect.bar"),
                                 function (r) { return r.getBoundingClientRect().height; })
})"""


def check_in_browser(scratch, pages):
    tools = DevTools(scratch)
    try:
        tools.page("Page.enable")
        tools.page("Network.enable")
        for page_path, nights in pages:
            measure_in_browser(tools, scratch, page_path, nights)
    finally:
        tools.close()


def measure_in_browser(tools, scratch, page_path, nights):
    what = page_path.stem
    shown = [calls for _, calls, _ in nights[-CHART_NIGHTS:]]
    most = max(shown)
    backgrounds = {}
    for width in (360, 1280):
        for scheme, flags in (("light", []), ("dark", ["--force-dark-mode",
                                                      "--blink-settings=preferredColorScheme=0"])):
            shot = scratch / f"{what}-{width}-{scheme}.png"
            browser(scratch, f"--window-size={width},800", f"--screenshot={shot}", *flags,
                    page_path.as_uri())
            check(shot.exists(), f"{what}: no screenshot at {width} wide")
            w, h, rows = png_pixels(shot)
            check((w, h) == (width, 800), f"{what}: the screenshot at {width} is {w}x{h}")
            colours = set()
            for row in rows[::8]:
                for x in range(0, len(row), 3 * 4):
                    colours.add(row[x:x + 3])
            check(len(colours) >= 8, f"{what}: the {scheme} screenshot at {width} is blank: "
                  f"{len(colours)} colours")
            if os.environ.get("KESTRO_KEEP_SCREENSHOTS"):
                shutil.copy(shot, os.environ["KESTRO_KEEP_SCREENSHOTS"])
            backgrounds[(width, scheme)] = rows[h - 1][0:3]
        light = sum(backgrounds[(width, "light")])
        dark = sum(backgrounds[(width, "dark")])
        check(light > 600 and dark < 150, f"{what} at {width} the light background is "
              f"{backgrounds[(width, 'light')].hex()}, the dark one {backgrounds[(width, 'dark')].hex()}")
        tools.page("Emulation.setDeviceMetricsOverride", width=width, height=800,
                   deviceScaleFactor=1, mobile=False)
        tools.page("Page.navigate", url=page_path.as_uri())
        tools.wait_for("Page.loadEventFired")
        # The page is the one request: nothing else was asked for as it loaded.
        asked = [e["params"]["request"]["url"] for e in tools.events
                 if e.get("method") == "Network.requestWillBeSent"]
        tools.events.clear()
        check(asked == [page_path.as_uri()], f"{what} at {width} the page asked for {asked}")
        measured = json.loads(tools.page("Runtime.evaluate", expression=MEASURE,
                                         returnByValue=True)["result"]["value"])
        check(measured["innerWidth"] == width,
              f"the window is {measured['innerWidth']} wide, not {width}")
        check(measured["scrollWidth"] <= measured["innerWidth"],
              f"{what} at {width} the page is {measured['scrollWidth']} wide, wider than the window")
        bars = measured["bars"]
        check(len(bars) == len(shown), f"{what}: the browser drew {len(bars)} bars")
        # The drawing's scale: the chart's width on the screen over its 640 units.
        scale = measured["chart"] / 640
        for calls, drawn in zip(shown, bars):
            want = calls / most * PLOT_HEIGHT * scale
            check(abs(drawn - want) <= 0.05 + want * 0.001,
                  f"{what} at {width} a bar of {calls} calls is {drawn} px high, not {want:.2f}")
        print(f"{what} at {width} px: the page {measured['scrollWidth']} px wide, {len(bars)} bars "
              f"as drawn, the tallest {max(bars):.1f} px")


def main():
    global KESTRO, BROWSER
    if len(sys.argv) != 2:
        print("usage: history_page_test.py BUILD_DIR", file=sys.stderr)
        return 2
    KESTRO = pathlib.Path(sys.argv[1]).resolve() / "kestro"
    BROWSER = find_browser()
    if BROWSER is None:
        if os.environ.get("CI"):
            fail("Chromium is not installed (scripts/test.sh installs it)")
        print("history_page_test: chromium not found, test skipped")
        return 77
    try:
        import html5lib  # noqa: F401
    except ImportError:
        fail("html5lib is not installed (python3-html5lib; scripts/test.sh installs it)")
    scratch = pathlib.Path(tempfile.mkdtemp())
    try:
        # No history: status 66 and nothing written.
        board = make_board(scratch, "none")
        result = run_kestro(board, "--history=html")
        check(result.returncode == 66 and result.stdout == b"" and b"no history" in result.stderr,
              f"a board without a history: {result.returncode}, {result.stderr!r}")
        (board / "data" / "KESTRO.HIS").write_bytes(b"")
        header = run_kestro(board, "--history=csv").stdout.decode().rstrip("\r\n").split(",")
        check(len(header) >= FIRST_COLUMNS, f"the header names {len(header)} columns")

        hostile = b'"<b>Kestrel\'s</b> & \x82\x1b[2J\r\nNest \xcd"'
        # A name of 200 characters without a blank, which must not widen the page.
        long_name = b"Kestrel\x82s" + b"N" * 180 + b"\xcdBBS\xb3\xb3"
        shown_names = {hostile: "<b>Kestrel's</b> & é?[2J??Nest ═",
                       long_name: "Kestrelés" + "N" * 180 + "═BBS││", None: "Kestrel's Nest BBS"}
        # Each case: its name, the board's name, the nights, and the first night that
        # holds its calls by hour.
        cases = [
            ("no night", None, [], 0),
            ("nights without a call", None,
             nights_from(datetime.date(2026, 12, 1), lambda i: 0, 3), 0),
            ("1 night", hostile, nights_from(datetime.date(2026, 12, 14), lambda i: 8, 1), 1),
            ("31 nights", None,
             nights_from(datetime.date(2026, 12, 5), lambda i: 200 if i == 20 else (i * 7) % 13, 31),
             5),
            ("ten years", long_name,
             nights_from(datetime.date(2017, 1, 5), lambda i: (i * 37) % 101 + (i % 7), 3653), 0),
        ]
        pages = {}
        for what, name, nights, hours_from in cases:
            board = make_board(scratch, what.replace(" ", "-"), name)
            write_history(board, header, nights, hours_from)
            before = {p.name: p.read_bytes() for p in board.rglob("*") if p.is_file()}
            result = run_kestro(board, "--history=html")
            after = {p.name: p.read_bytes() for p in board.rglob("*") if p.is_file()}
            check(after == before, f"{what}: --history=html changed the board's files")
            check(result.returncode == 0 and result.stderr == b"",
                  f"{what}: --history=html exited {result.returncode}: {result.stderr!r}")
            text = result.stdout.decode("utf-8")
            shown = shown_names[name]
            check_page(what, text, shown, nights, hours_from)
            check_strictly(what, text)
            pages[what] = (board, text, nights)
            print(f"{what}: {len(nights)} nights, a page of {len(result.stdout)} bytes")
        size = len(pages["ten years"][1].encode())
        check(size <= LARGEST_PAGE, f"ten years make a page of {size} bytes")
        print(f"ten years of nights: {size} bytes ({size / 1024:.1f} KiB)")
        shown = []
        for what in ("31 nights", "ten years"):
            page_path = scratch / (what.replace(" ", "-") + ".html")
            page_path.write_text(pages[what][1], encoding="utf-8")
            shown.append((page_path, pages[what][2]))
        check_in_browser(scratch, shown)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("history_page_test: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
