/*
 * Builds the board's history as one HTML page, by appending pieces of markup to a string.
 * HistoryPage::add takes the nights in file order and keeps running sums by month and overall,
 * plus a short queue of the latest nights; HistoryPage::text then turns that state into the page
 * without changing it. The figures table and the months come from the sums, the charts and the
 * calls by hour from the queue. Each chart is drawn as SVG and repeated as a table from the same
 * list of bars, so the two agree. Dates are escaped where they enter the markup, while headings,
 * ids and titles go in as they are and must be plain text.
 */
#include "driver/history_page.h"

#include <cctype>

#include "driver/history_hours.h"
#include "driver/history_views.h"
#include "driver/view_text.h"
#include "textio/cp437.h"

namespace kestro {

namespace {

using namespace view_text;

/// Text made safe to stand in HTML's text and in its quoted attribute values.
std::string escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so an ampersand written here is not escaped again: a<b&c becomes
  // a&lt;b&amp;c. The five characters are ASCII, so the bytes of a longer UTF-8 character pass
  // through untouched.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Only a value of exactly 1 takes the singular; 0 and fractions such as 1.5 take the plural.
std::string plural(double value, const char* one, const char* many) {
  return count(value) + " " + (value == 1 ? one : many);
}

// Fills the same fields for one night that HistoryPage::text fills from the totals, so both
// columns of the figures table go through the same row functions.
PageFigures figures_of(const NightRecord& night) {
  PageFigures f;
  f.calls = night_calls(night);
  f.new_users = night.counts.new_users;
  f.minutes = night.counts.minutes_used;
  f.downloads = night.counts.downloaded_files;
  f.uploads = night.counts.uploaded_files;
  f.messages = night_messages(night);
  f.door_use = night.counts.door_use;
  return f;
}

/// The rows of the table of figures: a heading and its figure.
struct FigureRow {
  const char* heading;
  // A plain function pointer, which a lambda converts to only while it captures nothing; a figure
  // must therefore come from its argument alone.
  std::string (*figure)(const PageFigures& f);
};
// The order here is the order on the page. Hours are not stored but worked out from the minutes:
// 126.5 minutes give 2.1.
constexpr FigureRow kFigureRows[] = {
    {"Calls", [](const PageFigures& f) { return count(f.calls); }},
    {"New users", [](const PageFigures& f) { return count(f.new_users); }},
    {"Minutes", [](const PageFigures& f) { return count(f.minutes); }},
    {"Hours", [](const PageFigures& f) { return fixed(f.minutes / 60, 1); }},
    {"Downloads", [](const PageFigures& f) { return count(f.downloads); }},
    {"Uploads", [](const PageFigures& f) { return count(f.uploads); }},
    {"Messages", [](const PageFigures& f) { return count(f.messages); }},
    {"Door use", [](const PageFigures& f) { return count(f.door_use); }},
};

// The charts' drawing, in the units of their viewBox: the plot's place inside it. A bar's
// height is its value over the chart's largest, times kPlotHeight.
constexpr double kChartWidth = 640;
constexpr double kChartHeight = 260;
// Leaves room for the scale's labels, which end 6 units to the left of the plot, at 66.
constexpr double kPlotLeft = 72;
constexpr double kPlotRight = 8;
// Leaves room for the peak's label: the tallest bar reaches y 28 and its label stands 8 units
// higher, at 20.
constexpr double kPlotTop = 28;
// The axis lies at 28 + 200 = 228, which leaves 32 of the chart's 260 units for the labels under
// the bars. Changing one of these numbers means checking the others.
constexpr double kPlotHeight = 200;
// The part of its slot that a bar fills; the rest is split evenly to its left and right.
constexpr double kBarShare = 0.7;

/// The colours of both schemes, the layout from 360 pixels wide up, and nothing fetched:
/// the reader's own sans-serif font.
constexpr const char* kStyle =
    R"(:root{color-scheme:light dark;--bg:#fbfbf8;--fg:#1c2127;--muted:#59636e;--bar:#2d6db0;--peak:#c2410c;--grid:#d3d8de;--rule:#e3e6ea;--band:#f0f2f4}
@media (prefers-color-scheme:dark){:root{--bg:#15191e;--fg:#e4e8ed;--muted:#9ba6b2;--bar:#64a6ea;--peak:#ff8c4d;--grid:#3a434e;--rule:#29313a;--band:#1d232a}}
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%;text-size-adjust:100%}
body{margin:0;background:var(--bg);color:var(--fg);font:1rem/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","DejaVu Sans",sans-serif}
main{max-width:72rem;margin:0 auto;padding:1rem clamp(.75rem,3vw,2rem) 2rem}
h1{font-size:clamp(1.4rem,4vw,2.2rem);line-height:1.2;margin:.5rem 0 .25rem;overflow-wrap:anywhere}
h2{font-size:1.25rem;margin:2rem 0 .5rem;padding-top:.75rem;border-top:1px solid var(--rule)}
p{margin:.25rem 0 .75rem}
.period,.note{color:var(--muted)}
@media (min-width:60rem){.top{display:grid;grid-template-columns:minmax(0,1fr) auto;gap:2rem;align-items:start}.top h2{margin-top:.5rem;border-top:0}}
.chart{display:grid;grid-template-columns:minmax(0,1fr);gap:1rem;align-items:start}
@media (min-width:60rem){.chart{grid-template-columns:minmax(0,2fr) minmax(0,1fr)}}
svg{display:block;width:100%;height:auto}
svg text{fill:var(--muted);font-size:15px}
.grid{stroke:var(--grid);stroke-width:1}
.bar{fill:var(--bar)}
.busiest{fill:var(--peak)}
svg text.peak{fill:var(--peak);font-weight:bold}
table{border-collapse:collapse;font-variant-numeric:tabular-nums;max-width:100%}
caption{text-align:left;font-weight:600;padding:.25rem 0}
th,td{padding:.2rem .6rem;text-align:right;border-bottom:1px solid var(--rule)}
th:first-child,td:first-child{text-align:left}
thead th{border-bottom:2px solid var(--grid)}
tbody tr:nth-child(even){background:var(--band)}
tr.busiest td{color:var(--peak);font-weight:bold}
.figures td,.figures th{white-space:nowrap}
.months{width:100%}
.months td,.months th{white-space:nowrap}
.months tfoot th,.months tfoot td{font-weight:bold;border-top:2px solid var(--grid)}
@media (max-width:60rem){.months thead{display:none}.months,.months tbody,.months tfoot,.months caption{display:block}
.months tr{display:grid;grid-template-columns:repeat(auto-fill,minmax(9.5rem,1fr));column-gap:1.25rem;padding:.4rem 0;border-bottom:1px solid var(--grid)}
.months tr>*{display:flex;justify-content:space-between;gap:.5rem;border:0;padding:.1rem 0;text-align:right}
.months tr>th{grid-column:1/-1;font-weight:bold}
.months td::before{content:attr(data-label);color:var(--muted);text-align:left;font-weight:normal}
.months td:last-child{grid-column:1/-1}
.months tfoot th,.months tfoot td{border-top:0}}
@media (max-width:40rem){svg text{font-size:24px}}
@media (max-width:30rem){th,td{padding:.2rem .3rem}body{font-size:.95rem}})";

std::string figures_table(const PageFigures& last, const std::string& last_date,
                          const PageFigures& total, std::size_t nights) {
  // The date arrives unescaped and is escaped here; the cells hold formatted numbers and need
  // none.
  std::string html = "<table class=\"figures\" id=\"figures\">\n<caption>" +
                     std::string("The last night and the whole history") +
                     "</caption>\n<thead><tr><th scope=\"col\">Figure</th><th scope=\"col\">" +
                     "Last night<br>" + escaped(last_date) + "</th><th scope=\"col\">" +
                     "Whole history<br>" + std::to_string(nights) +
                     (nights == 1 ? " night" : " nights") + "</th></tr></thead>\n<tbody>\n";
  for (const FigureRow& row : kFigureRows) {
    html += "<tr><th scope=\"row\">" + std::string(row.heading) + "</th><td>" + row.figure(last) +
            "</td><td>" + row.figure(total) + "</td></tr>\n";
  }
  return html + "</tbody>\n</table>\n";
}

/// A bar of a chart: its row of the table (a night's date, an hour), the label under it
/// ("" for none) and its value.
struct ChartBar {
  // Plain text: chart_section escapes it for the table, the tooltip and the note.
  std::string row;
  std::string tick;
  double value = 0;
};

/// A chart and its table: the id names the section, the chart (ID-chart) and the table
/// (ID-table); `slots` bars fit the chart's width.
struct Chart {
  // Written into attributes without escaping, and it must be unique on the page, since the ids of
  // the heading, chart and table are made from it.
  std::string id;
  std::string title;
  /// What the numbers are of ("the last 30 nights"), in the note and the caption.
  std::string span;
  // This and the next three are pointers the chart does not own; they must outlive it, as string
  // literals do.
  const char* row_heading;
  const char* column;
  const char* one;
  const char* many;
  // Must not be 0, since the plot's width is divided by it, and no smaller than the number of
  // bars, or the last ones are drawn beyond the plot.
  std::size_t slots;
  /// The largest bar (the first of equal ones) drawn in the peak colour, labelled, and
  /// its row of the table marked.
  bool mark_busiest;
  std::vector<ChartBar> bars;
  /// More of the note, after the span and the busiest.
  std::string more;
};

// Looks for the largest bar first, because the note, the scale, the bar heights and the marked
// table row all depend on it.
std::string chart_section(const Chart& chart) {
  const std::vector<ChartBar>& bars = chart.bars;
  double most = 0;
  // An index past the end stands for no busiest bar; no bar's index equals it, so the loops below
  // need no separate flag.
  std::size_t busiest = bars.size();
  for (std::size_t i = 0; i < bars.size(); ++i) {
    // Strictly greater, so the first of equal bars wins: 4, 9, 9 marks the second bar. As the
    // search starts from 0, a chart of zeros has no busiest bar.
    if (bars[i].value > most) {
      most = bars[i].value;
      busiest = i;
    }
  }
  // Dropped only after the search, because an unmarked chart still needs the largest value for its
  // scale.
  if (!chart.mark_busiest) busiest = bars.size();
  const std::string& id = chart.id;
  std::string html = "<section id=\"" + id + "\" aria-labelledby=\"" + id + "-title\">\n<h2 id=\"" +
                     id + "-title\">" + chart.title + "</h2>\n";
  std::string note = chart.span;
  // Works on a copy, since the caption below uses the span uncapitalised. The cast matters:
  // toupper is undefined for a negative char other than EOF.
  if (!note.empty()) note[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(note[0])));
  html += "<p class=\"note\">" + note;
  // An unmarked chart with some value above 0 gets neither phrase, just the span.
  if (busiest < bars.size()) {
    html += "; the busiest, " + escaped(bars[busiest].row) + " with " +
            plural(bars[busiest].value, chart.one, chart.many) + ", is marked";
  } else if (most == 0) {
    html += std::string("; none of them has any ") + chart.many;
  }
  // The extra text brings its own leading space, so an empty one leaves nothing behind the full
  // stop.
  html += "." + chart.more + "</p>\n<div class=\"chart\">\n";

  // The plot is 640 - 72 - 8 = 560 units wide; 28 slots would be 20 units each. Dividing by slots
  // rather than bars keeps the bars of a short history the same width, filling from the left.
  const double slot = (kChartWidth - kPlotLeft - kPlotRight) / static_cast<double>(chart.slots);
  // In SVG y grows downwards, so the axis has the larger y and a bar's top is found by subtracting
  // its height.
  const double bottom = kPlotTop + kPlotHeight;
  html += "<svg id=\"" + id + "-chart\" viewBox=\"0 0 " + fixed(kChartWidth, 0) + " " +
          fixed(kChartHeight, 0) + "\" role=\"img\" aria-labelledby=\"" + id +
          "-title\" xmlns=\"http://www.w3.org/2000/svg\">\n";
  // The scale: the largest value at the top, half of it, and 0 on the axis.
  for (int step = 0; step <= 2; ++step) {
    // Gives 228, 128 and 28 for steps 0, 1 and 2, matching 0, half and all of the largest value.
    const double y = bottom - kPlotHeight * step / 2;
    html += "<line class=\"grid\" x1=\"" + fixed(kPlotLeft, 0) + "\" x2=\"" +
            fixed(kChartWidth - kPlotRight, 0) + "\" y1=\"" + fixed(y, 2) + "\" y2=\"" +
            fixed(y, 2) + "\"/>";
    // The 5 units added to y lower the text's baseline, so that the label stands beside its line
    // and not on top of it.
    html += "<text x=\"" + fixed(kPlotLeft - 6, 0) + "\" y=\"" + fixed(y + 5, 2) +
            "\" text-anchor=\"end\">" + (step == 0 ? "0" : count(most * step / 2)) + "</text>\n";
  }
  for (std::size_t i = 0; i < bars.size(); ++i) {
    // Without the test a chart of zeros would divide 0 by 0 and write a height that is no number.
    // With a largest value of 9, a bar of 4.5 is 100 units high.
    const double height = most > 0 ? bars[i].value / most * kPlotHeight : 0;
    // With slots of 20 units the first bar starts at 72 + 3 = 75 and is 14 wide, so its middle,
    // 82, is also the middle of its slot.
    const double x = kPlotLeft + slot * static_cast<double>(i) + slot * (1 - kBarShare) / 2;
    const double middle = x + slot * kBarShare / 2;
    const bool peak = i == busiest;
    // A rectangle is placed by its top left corner, hence bottom - height. Its title element gives
    // the exact value, which browsers show as a tooltip.
    html += "<rect class=\"" + std::string(peak ? "bar busiest" : "bar") + "\" x=\"" + fixed(x, 2) +
            "\" y=\"" + fixed(bottom - height, 2) + "\" width=\"" + fixed(slot * kBarShare, 2) +
            "\" height=\"" + fixed(height, 2) + "\"><title>" + escaped(bars[i].row) + ": " +
            plural(bars[i].value, chart.one, chart.many) + "</title></rect>";
    if (!bars[i].tick.empty()) {
      html += "<text x=\"" + fixed(middle, 2) + "\" y=\"" + fixed(bottom + 20, 0) +
              "\" text-anchor=\"middle\">" + escaped(bars[i].tick) + "</text>";
    }
    // The peak is the largest value and so has the full height, which puts its label at y 20
    // whatever the figures are.
    if (peak) {
      html += "<text class=\"peak\" x=\"" + fixed(middle, 2) + "\" y=\"" +
              fixed(bottom - height - 8, 2) + "\" text-anchor=\"middle\">" + count(bars[i].value) +
              "</text>";
    }
    html += "\n";
  }
  html += "</svg>\n";

  html += "<table id=\"" + id + "-table\">\n<caption>" + chart.title + ", " + chart.span +
          "</caption>\n<thead><tr><th scope=\"col\">" + chart.row_heading +
          "</th><th scope=\"col\">" + chart.column + "</th></tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const bool peak = i == busiest;
    // The word is added beside the class, so that the mark can be read without seeing the colour.
    html += std::string(peak ? "<tr class=\"busiest\">" : "<tr>") + "<td>" + escaped(bars[i].row) +
            (peak ? " (busiest)" : "") + "</td><td>" + count(bars[i].value) + "</td></tr>\n";
  }
  return html + "</tbody>\n</table>\n</div>\n</section>\n";
}

/// The charts of the last nights, one bar a night: `value` gives a night's figure.
Chart nights_chart(const std::deque<NightRecord>& nights, std::string id, std::string title,
                   const char* column, const char* one, const char* many, bool mark_busiest,
                   double (*value)(const NightRecord&)) {
  // The values follow the order of Chart's fields. Several neighbours share a type, so swapping
  // two of them in the struct would still compile and mix up the texts.
  Chart chart{std::move(id),
              std::move(title),
              nights.size() == 1 ? "the one night so far"
                                 : "the last " + std::to_string(nights.size()) + " nights",
              "Night",
              column,
              one,
              many,
              kPageNights,
              mark_busiest,
              {},
              ""};
  for (std::size_t i = 0; i < nights.size(); ++i) {
    const std::string date = shown_night_date(nights[i]);
    // The day of the month under every other bar, counted from the last one.
    const bool ticked = (nights.size() - 1 - i) % 2 == 0 && date.size() >= 10;
    chart.bars.push_back({date, ticked ? date.substr(8, 2) : "", value(nights[i])});
  }
  return chart;
}

/// The calls by hour of day of the last nights, summed over those that hold them: a
/// chart when some do, else a note that says why there is none.
std::string hours_section(const std::deque<NightRecord>& last) {
  // sum_by_hour is given a vector, so the queue is copied; it holds at most kPageNights nights.
  const NightsByHour sums = sum_by_hour(std::vector<NightRecord>(last.begin(), last.end()));
  const std::string nights = nights_text(sums.nights);
  std::string left_out;
  // Some nights may lack the hours; with 28 of 30 holding them, the note says that 2 nights were
  // left out and how many calls went with them.
  if (sums.with_hours < sums.nights) {
    const std::size_t without = sums.nights - sums.with_hours;
    left_out = " " + std::to_string(without) + (without == 1 ? " night was" : " nights were") +
               " counted before the history kept the calls by hour: " +
               plural(sums.calls_left_out, "call", "calls") + " left out.";
  }
  // Returns before any chart is made, since bars of 0 would read as hours without calls instead of
  // hours not known. The section keeps its id and heading.
  if (sums.with_hours == 0) {
    return "<section id=\"hours\" aria-labelledby=\"hours-title\">\n<h2 id=\"hours-title\">"
           "Calls by hour of day</h2>\n<p class=\"note\">None of " +
           nights + " holds its calls by hour." + left_out + "</p>\n</section>\n";
  }
  std::string more = left_out;
  // Calls without an hour are told in words, because the loop below makes bars for the hours of
  // the day only.
  if (sums.calls[kNoHour] > 0) {
    more +=
        " " + plural(sums.calls[kNoHour], "call", "calls") + " gave no readable hour: in no bar.";
  }
  Chart chart{"hours", "Calls by hour of day",
              nights,  "Hour",
              "Calls", "call",
              "calls", kHoursOfDay,
              true,    {},
              more};
  for (std::size_t hour = 0; hour < kHoursOfDay; ++hour) {
    // Every hour gets a bar, even one without calls, so a bar's place tells its hour; only every
    // third, 00, 03, 06 and so on, is labelled.
    chart.bars.push_back(
        {hour_span(hour), hour % 3 == 0 ? two_digits(hour) : "", sums.calls[hour]});
  }
  return chart_section(chart);
}

/// The columns of the table of months after the month: the heading and the figure.
struct MonthColumn {
  const char* heading;
  // Returns finished markup: month_row inserts it as it is, so a column showing text must escape
  // it itself.
  std::string (*figure)(const MonthFigures& m);
};
// Both the headings and the cells are written by walking this array, so a column added here
// appears in both, in the same place.
constexpr MonthColumn kMonthColumns[] = {
    {"Nights", [](const MonthFigures& m) { return std::to_string(m.nights); }},
    {"Calls", [](const MonthFigures& m) { return count(m.calls.value()); }},
    {"New users", [](const MonthFigures& m) { return count(m.new_users.value()); }},
    {"Minutes", [](const MonthFigures& m) { return count(m.minutes.value()); }},
    {"Hours", [](const MonthFigures& m) { return fixed(m.minutes.value() / 60, 1); }},
    {"Downloads", [](const MonthFigures& m) { return count(m.downloads.value()); }},
    {"Uploads", [](const MonthFigures& m) { return count(m.uploads.value()); }},
    {"Messages", [](const MonthFigures& m) { return count(m.messages.value()); }},
    {"Busiest night",
     [](const MonthFigures& m) {
       // The date stays empty while no night had a call, and the cell then says so in a word.
       return m.busiest_date.empty()
                  ? std::string("none")
                  : escaped(m.busiest_date) + ", " + plural(m.busiest_calls, "call", "calls");
     }},
};

/// A row of the table of months. Each cell is named by its heading as well, for the
/// narrow layout, where the rows stand as blocks and the headings row is not shown.
std::string month_row(const std::string& first, const MonthFigures& month) {
  // The narrow layout changes the display of the table's parts, which can make browsers stop
  // treating them as a table; the explicit roles keep rows and cells known to screen readers. The
  // first cell's text must already be escaped.
  std::string row = "<tr role=\"row\"><th scope=\"row\" role=\"rowheader\">" + first + "</th>";
  for (const MonthColumn& column : kMonthColumns) {
    // The style sheet prints data-label in front of the cell in the narrow layout, so renaming the
    // attribute here means renaming it there.
    row += std::string("<td role=\"cell\" data-label=\"") + column.heading + "\">" +
           column.figure(month) + "</td>";
  }
  return row + "</tr>\n";
}

std::string months_section(const HistoryMonths& months) {
  // Pointers to figures that belong to `months`, to be used only while it lives.
  const std::vector<const MonthFigures*> rows = months.months();
  std::string html =
      "<section id=\"months\" aria-labelledby=\"months-title\">\n<h2 id=\"months-title\">"
      "Months</h2>\n<p class=\"note\">Each month's figures are the sums of its nights'; a night "
      "belongs to the month of its date.</p>\n<table class=\"months\" id=\"months-table\" "
      "role=\"table\">\n<caption>The nights summed by month</caption>\n<thead><tr role=\"row\">"
      "<th scope=\"col\" role=\"columnheader\">Month</th>";
  for (const MonthColumn& column : kMonthColumns) {
    html += std::string("<th scope=\"col\" role=\"columnheader\">") + column.heading + "</th>";
  }
  html += "</tr></thead>\n<tbody>\n";
  for (const MonthFigures* month : rows) html += month_row(escaped(month->month), *month);
  // The totals go through the same month_row as a month, so the footer has the same columns, its
  // busiest night being that of the whole history.
  html += "</tbody>\n<tfoot>\n" + month_row("All", months.total()) + "</tfoot>\n</table>\n";
  return html + "</section>\n";
}

}  // namespace

void HistoryPage::add(const NightRecord& night) {
  const std::string date = shown_night_date(night);
  // Must come before the count goes up, as a count of 0 is what tells the first night.
  if (nights_ == 0) first_date_ = date;
  // A date ending in * is that of a run. The flag is not cleared again, so one such night anywhere
  // in the history brings the note, even when it has left the charts.
  if (!date.empty() && date.back() == '*') run_dated_ = true;
  ++nights_;
  months_.add(night);
  // Summed here because MonthFigures has no field for it.
  door_use_.add(night.counts.door_use);
  last_.push_back(night);
  // Dropping the oldest after each push keeps the queue within kPageNights, the number of slots
  // the night charts have, with the latest night at the back.
  if (last_.size() > kPageNights) last_.pop_front();
}

std::string HistoryPage::text(const std::string& bbs_name) const {
  // Already escaped by page_name, so it goes into the title and the heading as it is; escaping it
  // again would show the entities.
  const std::string name = page_name(bbs_name);
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<meta name=\"generator\" content=\"kestro\">\n<title>";
  html +=
      (name.empty() ? std::string("The board") : name) + ": calls and nights</title>\n<style>\n";
  html += kStyle;
  html += "\n</style>\n</head>\n<body>\n<main>\n<div class=\"top\">\n<header>\n<h1 id=\"board\">" +
          name + "</h1>\n";
  // Without nights the queue is empty and last_.back() below would be undefined, so the page ends
  // here, closing the header and the block around it itself.
  if (nights_ == 0) {
    html += "<p class=\"period\" id=\"period\">No nights counted yet.</p>\n</header>\n</div>\n";
    return html + "</main>\n</body>\n</html>\n";
  }
  const std::string last_date = shown_night_date(last_.back());
  html += "<p class=\"period\" id=\"period\">" +
          (nights_ == 1 ? "1 night, " + escaped(first_date_)
                        : std::to_string(nights_) + " nights, from " + escaped(first_date_) +
                              " to " + escaped(last_date)) +
          "</p>\n";
  if (run_dated_) {
    html +=
        "<p class=\"note\" id=\"dates\">A night is dated by its first call; a date marked * is "
        "that of the morning run that counted it, for a night without one.</p>\n";
  }
  // Closes the header only: the block around it stays open for the figures, which stand beside the
  // header on a wide screen.
  html += "</header>\n";
  html +=
      "<section id=\"summary\" aria-labelledby=\"summary-title\">\n"
      "<h2 id=\"summary-title\">Figures</h2>\n";
  // Each sum is rounded to a double here, once, after all nights are in, and not night by night.
  const MonthFigures& all = months_.total();
  PageFigures total;
  total.calls = all.calls.value();
  total.new_users = all.new_users.value();
  total.minutes = all.minutes.value();
  total.downloads = all.downloads.value();
  total.uploads = all.uploads.value();
  total.messages = all.messages.value();
  total.door_use = door_use_.value();
  html += figures_table(figures_of(last_.back()), last_date, total, nights_);
  html += "</section>\n</div>\n";

  // Calls mark their busiest night; the minutes chart below passes false and so names no peak.
  html += chart_section(
      nights_chart(last_, "calls", "Calls per night", "Calls", "call", "calls", true, night_calls));
  html += chart_section(nights_chart(
      last_, "minutes", "Minutes per night", "Minutes", "minute", "minutes", false,
      [](const NightRecord& night) { return static_cast<double>(night.counts.minutes_used); }));
  // Covers the same latest nights as the two charts above, whereas the months after it cover the
  // whole history.
  html += hours_section(last_);
  html += months_section(months_);
  return html + "</main>\n</body>\n</html>\n";
}

std::string history_page(const std::string& bbs_name, const std::vector<NightRecord>& nights) {
  HistoryPage page;
  // The order matters: the first night added gives the page's opening date, the last one its
  // closing date and the last-night column.
  for (const NightRecord& night : nights) page.add(night);
  return page.text(bbs_name);
}

std::string page_name(const std::string& bbs_name) {
  // Escaping comes last, so that it covers whatever the conversion put out and no later step
  // alters the entities.
  return escaped(cp437_to_utf8(bulletin_name(bbs_name)));
}

}  // namespace kestro
