/*
 * Checks the web page made from a board's nights by building made-up records, rendering them and
 * searching the resulting HTML as text. Nights come from night_on, which dates them through
 * date_of; the page comes from history_page, or from a HistoryPage filled night by night with add
 * and then read with text. The tests cut a section out with between, and bars_of turns its chart
 * into Bar values in page order, so that a bar can be paired with its night by index. The expected
 * figures are worked out from the same inputs, and exact strings pin the markup as well as the
 * numbers.
 */
#include "driver/history_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace kestro {
namespace {

/// "2026-11-01" and on, `day` 1 being the first.
std::string date_of(int day) {
  using namespace std::chrono;
  // Going through sys_days lets `day` run past the end of a month or year: day 30 is 2026-11-30,
  // day 31 is 2026-12-01 and day 40 is 2026-12-10.
  const year_month_day date{sys_days{2026y / November / 1} + days{day - 1}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

/// A night whose calls began on the evening of `day` (when it has any), counted the next
/// morning.
NightRecord night_on(int day, float calls, float minutes = 0) {
  NightRecord night;
  // The run is always a day after the evening it counts, so night_on(30, 5) has its calls on
  // 2026-11-30 and its run on 2026-12-01. Tests of months and of marked dates depend on this gap.
  night.run_time = date_of(day + 1) + "T05:00:00+01:00";
  // Without calls the date stays empty and the page falls back to the run's date with a * after
  // it: night_on(1, 0) shows as 2026-11-02*.
  night.first_call_date = calls > 0 ? date_of(day) : "";
  night.log_start = "11-01-26";
  // Only this counter is set; the calls the page shows also add calls_300 and local_logons, which
  // a test sets itself when it wants them.
  night.counts.calls_2400 = calls;
  night.counts.minutes_used = minutes;
  night.log_digest = std::string(32, '0');
  return night;
}

/// The text between `from` and the next `to` after it, or "" when there is none.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) return "";
  // The search for `to` starts after `from`, so the end mark may also occur earlier in the text.
  // Only the first `from` counts.
  const std::size_t end = text.find(to, at + from.size());
  return end == std::string::npos ? "" : text.substr(at + from.size(), end - at - from.size());
}

/// The bars of a chart's section: each one's class, y, height and title.
struct Bar {
  // The whole class attribute, "bar" or "bar busiest". The height stays text so that its two
  // decimals can be compared exactly, while y is a number to add to it.
  std::string kind;
  double y = 0;
  std::string height;
  std::string title;
};
std::vector<Bar> bars_of(const std::string& section) {
  // The attributes must stand in exactly this order and form. A rect written otherwise, or with a
  // height that is no plain number, is passed over and shows up as a wrong count of bars, which is
  // why callers assert the size before indexing.
  static const std::regex bar(
      "<rect class=\"(bar|bar busiest)\" x=\"[0-9.]+\" y=\"([0-9.]+)\" width=\"[0-9.]+\" "
      "height=\"([0-9.]+)\"><title>([^<]*)</title></rect>");
  std::vector<Bar> bars;
  for (std::sregex_iterator it(section.begin(), section.end(), bar), end; it != end; ++it) {
    bars.push_back({(*it)[1], std::stod((*it)[2]), (*it)[3], (*it)[4]});
  }
  return bars;
}

TEST(HistoryPage, TheBoardsNameIsTextWhateverItHolds) {
  const struct {
    const char* what;
    // A std::string and not a char pointer, because the control bytes case ends in a NUL that has
    // to be part of the name. Its length of 12 is given for that reason, and its literal is split
    // after \x01 since the B that follows would otherwise be read as another hex digit.
    std::string name;
    std::string shown;
  } cases[] = {
      {"markup", "<b>Tom & Jerry's \"BBS\"</b>",
       "&lt;b&gt;Tom &amp; Jerry&#39;s &quot;BBS&quot;&lt;/b&gt;"},
      {"a script", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"control bytes",
       std::string("A\x01"
                   "B\x1B[2J\r\nC\x7F\0",
                   12),
       "A?B?[2J??C??"},
      {"code page 437", "Caf\x82 \xCD\xCD \x9B\xE1", "Café ══ ¢ß"},
      {"nothing", "", ""},
  };
  const std::vector<NightRecord> nights = {night_on(1, 3)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(page_name(c.name), c.shown);
    const std::string page = history_page(c.name, nights);
    EXPECT_EQ(between(page, "<h1 id=\"board\">", "</h1>"), c.shown);
    // An empty name leaves the heading empty, but the title gets "The board" in its place.
    EXPECT_EQ(between(page, "<title>", ": calls and nights</title>"),
              c.shown.empty() ? "The board" : c.shown);
    // No character reference of a control byte, and no byte of one, anywhere.
    EXPECT_EQ(page.find("&#1;"), std::string::npos);
    for (const char byte : page) {
      // Where char is signed, the UTF-8 bytes of "é" would be negative and fail the comparison
      // with 32; as unsigned they are 128 or more and pass. Newline is the one control byte the
      // page may hold.
      const auto b = static_cast<unsigned char>(byte);
      EXPECT_TRUE(b == '\n' || (b >= 32 && b != 127)) << int{b};
    }
  }
}

TEST(HistoryPage, EachBarIsItsNightsCallsScaledAndTheBusiestIsMarked) {
  // 31 nights: the first is not charted; night 12 and night 25 share the most calls (the
  // earlier is marked), night 5 has none.
  std::vector<NightRecord> nights;
  std::vector<float> calls;
  for (int day = 1; day <= 31; ++day) {
    // The 500 calls of day 1 are a trap: if the night left out of the chart still set the scale,
    // the bars would be scaled to 500 and not to 48. The remaining days have as many calls as
    // their number.
    const float c = day == 1 ? 500.0F : day == 5 ? 0.0F : day == 12 || day == 25 ? 48.0F : day;
    calls.push_back(c);
    // Minutes are 7.5 times the calls, so their own largest is 360 and each minutes bar must come
    // out as high as the calls bar of its night.
    nights.push_back(night_on(day, c, c * 7.5F));
  }
  const std::string page = history_page("Board", nights);
  const std::string section = between(page, "<section id=\"calls\"", "</section>");
  const std::vector<Bar> bars = bars_of(section);
  ASSERT_EQ(bars.size(), kPageNights);
  int marked = 0;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    // Bar 0 is the second night, since the first is not charted; hence i + 1 here and below.
    const double c = calls[i + 1];
    char height[32];
    // The busiest night fills the full height of 200. Two calls give 2 / 48 * 200 = "8.33", and
    // night 5 gives "0.00".
    std::snprintf(height, sizeof height, "%.2f", c / 48 * 200);
    EXPECT_EQ(bars[i].height, height) << i;
    // Every bar stands on the same base line at 228. Both y and height are rounded to two
    // decimals, up to 0.005 off each, so their sum may miss by 0.01.
    EXPECT_NEAR(bars[i].y + std::stod(bars[i].height), 228, 0.011) << i;
    const std::string date = shown_night_date(nights[i + 1]);
    EXPECT_EQ(bars[i].title,
              date + ": " + std::to_string(static_cast<int>(c)) + (c == 1 ? " call" : " calls"));
    if (bars[i].kind == "bar busiest") {
      ++marked;
      // Index 11 is day 12, the earlier of the two nights with 48 calls. Together with the count
      // of marked bars, this shows that a tie marks one night only.
      EXPECT_EQ(date, shown_night_date(nights[11]));
    }
    // The table holds the same number on the same night.
    const std::string row =
        (bars[i].kind == "bar busiest" ? "<tr class=\"busiest\"><td>" + date + " (busiest)"
                                       : "<tr><td>" + date) +
        "</td><td>" + std::to_string(static_cast<int>(c)) + "</td></tr>";
    EXPECT_NE(section.find(row), std::string::npos) << row;
  }
  EXPECT_EQ(marked, 1);
  EXPECT_NE(section.find(">48</text>"), std::string::npos);  // the scale's top
  // The minutes' chart: the same nights, scaled to their own largest, nothing marked.
  const std::vector<Bar> minutes = bars_of(between(page, "<section id=\"minutes\"", "</section>"));
  ASSERT_EQ(minutes.size(), kPageNights);
  for (std::size_t i = 0; i < minutes.size(); ++i) {
    char height[32];
    // Night 2 has 15 minutes, and 15 / 360 * 200 is the same 8.33 as 2 / 48 * 200, so the heights
    // can be worked out from the calls.
    std::snprintf(height, sizeof height, "%.2f", calls[i + 1] / 48.0 * 200);
    EXPECT_EQ(minutes[i].height, height) << i;
    EXPECT_EQ(minutes[i].kind, "bar");
  }
}

TEST(HistoryPage, TheFiguresAreTheLastNightsAndTheWholeHistorysSums) {
  std::vector<NightRecord> nights;
  for (int day = 1; day <= 40; ++day) {
    // The last night's calls are 40 + 1 + 2 = 43, with the two counters set below; over the
    // history they are 820 + 40 + 80 = 940.
    NightRecord night = night_on(day, static_cast<float>(day), 90.5F);
    night.counts.calls_300 = 1;
    night.counts.local_logons = 2;
    night.counts.new_users = 1;
    night.counts.downloaded_files = 3;
    // Uploads differ between nights, so the last night (day 40, even) shows 1 while the history
    // sums to 20 and not 40.
    night.counts.uploaded_files = day % 2 == 0 ? 1.0F : 0.0F;
    night.counts.messages_public = 2;
    night.counts.messages_pvt = 1;
    // Comments count as messages: 2 public, 1 private and 1 comment make 4 a night, 160 in all.
    night.counts.comments = 1;
    night.counts.door_use = 5;
    nights.push_back(night);
  }
  const std::string page = history_page("Board", nights);
  EXPECT_EQ(between(page, "<p class=\"period\" id=\"period\">", "</p>"),
            "40 nights, from 2026-11-01 to 2026-12-10");
  EXPECT_NE(page.find("Last night<br>2026-12-10</th>"), std::string::npos);
  const std::string table = between(page, "<table class=\"figures\"", "</table>");
  const struct {
    const char* heading;
    const char* last;
    const char* all;
  } rows[] = {
      {"Calls", "43", "940"},   {"New users", "1", "40"},  {"Minutes", "90.5", "3620"},
      {"Hours", "1.5", "60.3"}, {"Downloads", "3", "120"}, {"Uploads", "1", "20"},
      {"Messages", "4", "160"}, {"Door use", "5", "200"},
  };
  for (const auto& row : rows) {
    // Heading and both figures are searched for as one run of markup, so a right number in the
    // wrong row or column fails. Hours are the minutes over 60: 90.5 gives 1.5 and 3620 gives
    // 60.3.
    EXPECT_NE(table.find(std::string("<tr><th scope=\"row\">") + row.heading + "</th><td>" +
                         row.last + "</td><td>" + row.all + "</td></tr>"),
              std::string::npos)
        << row.heading << "\n"
        << table;
  }
  EXPECT_NE(table.find("Last night<br>2026-12-10</th>"), std::string::npos);
  EXPECT_EQ(page.find("id=\"dates\""), std::string::npos);  // no date marked *
  EXPECT_NE(table.find("Whole history<br>40 nights</th>"), std::string::npos);
}

TEST(HistoryPage, AHistoryOfNoNightsOrOfNightsWithoutCalls) {
  const std::string none = history_page("Board", {});
  EXPECT_EQ(between(none, "<p class=\"period\" id=\"period\">", "</p>"), "No nights counted yet.");
  EXPECT_EQ(none.find("<svg"), std::string::npos);
  // The three closing lines are 8 characters each, 24 in all; a page without nights must still be
  // a complete document.
  EXPECT_EQ(none.substr(none.size() - 24), "</main>\n</body>\n</html>\n");

  const std::string quiet = history_page("Board", {night_on(1, 0), night_on(2, 0)});
  const std::string section = between(quiet, "<section id=\"calls\"", "</section>");
  const std::vector<Bar> bars = bars_of(section);
  // Nights without calls keep their bars. The largest figure is 0 here, so the scaling must give a
  // height of 0.00 without dividing by it.
  ASSERT_EQ(bars.size(), 2u);
  for (const Bar& bar : bars) {
    EXPECT_EQ(bar.kind, "bar");
    EXPECT_EQ(bar.height, "0.00");
  }
  EXPECT_NE(section.find("none of them has any calls"), std::string::npos);
  EXPECT_EQ(between(quiet, "<p class=\"period\" id=\"period\">", "</p>"),
            "2 nights, from 2026-11-02* to 2026-11-03*");
  EXPECT_NE(quiet.find("<p class=\"note\" id=\"dates\">A night is dated by its first call"),
            std::string::npos);
  EXPECT_NE(history_page("Board", {night_on(1, 1)}).find("1 night, 2026-11-01</p>"),
            std::string::npos);
}

TEST(HistoryPage, TenYearsOfNightsMakeTheirLast30ChartsAndARowAMonth) {
  HistoryPage page;
  for (int day = 1; day <= 3652; ++day) page.add(night_on(day, 4, 10));
  const std::string text = page.text("Board");
  // 300 KiB over 3652 nights is about 84 bytes a night, so the page cannot afford a table row for
  // each.
  EXPECT_LT(text.size(), std::size_t{300} << 10);
  EXPECT_EQ(bars_of(between(text, "<section id=\"calls\"", "</section>")).size(), kPageNights);
  const std::string months = between(text, "<section id=\"months\"", "</section>");
  std::size_t rows = 0;
  // The step of one past each match keeps find from returning the same row again; the loop ends
  // before that step once nothing is found.
  for (std::size_t at = 0;
       (at = months.find("<tr role=\"row\"><th scope=\"row\"", at)) != std::string::npos; ++at) {
    ++rows;
  }
  EXPECT_EQ(rows, 120u + 1);  // 2026-11 to 2036-10, and the totals
  // The last night's 4 calls stand beside the whole history's 4 * 3652 = 14608, so nights too old
  // for the charts still count in the sums.
  EXPECT_NE(text.find("<td>4</td><td>14608</td>"), std::string::npos);
  EXPECT_NE(months.find("<th scope=\"row\" role=\"rowheader\">2026-11</th><td role=\"cell\" "
                        "data-label=\"Nights\">30</td><td role=\"cell\" data-label=\"Calls\">"
                        "120</td>"),
            std::string::npos);
}

TEST(HistoryPage, EachMonthIsTheSumOfItsNightsByTheirDates) {
  // The calls of 30 November, counted on the morning of 1 December, are November's; a
  // night without a call belongs to the month of its run.
  std::vector<NightRecord> nights = {night_on(29, 3, 1.5F), night_on(30, 5, 2.25F),
                                     night_on(31, 7, 3), night_on(31, 0)};
  nights[1].counts.new_users = 2;
  const std::string months =
      between(history_page("Board", nights), "<section id=\"months\"", "</section>");
  // The cells begin with the count of nights, as the text searched for ends where that cell opens.
  // November's minutes are 1.5 + 2.25 = 3.75, shown as 3.8.
  const struct {
    const char* month;
    const char* cells;
  } rows[] = {
      {"2026-11",
       "2</td><td role=\"cell\" data-label=\"Calls\">8</td><td role=\"cell\" "
       "data-label=\"New users\">2</td><td role=\"cell\" data-label=\"Minutes\">3.8"},
      {"2026-12", "2</td><td role=\"cell\" data-label=\"Calls\">7</td>"},
      {"All", "4</td><td role=\"cell\" data-label=\"Calls\">15</td>"},
  };
  for (const auto& row : rows) {
    EXPECT_NE(months.find(std::string("<th scope=\"row\" role=\"rowheader\">") + row.month +
                          "</th><td role=\"cell\" data-label=\"Nights\">" + row.cells),
              std::string::npos)
        << row.month << "\n"
        << months;
  }
  // What follows each row is part of the match: another row comes after November's, while
  // December's closes the table body, which pins the order of the months.
  EXPECT_NE(months.find("data-label=\"Busiest night\">2026-11-30, 5 calls</td></tr>\n<tr"),
            std::string::npos);
  EXPECT_NE(months.find("data-label=\"Busiest night\">2026-12-01, 7 calls</td></tr>\n</tbody>"),
            std::string::npos);
}

TEST(HistoryPage, TheCallsByHourAreTheLastNightsSumsAndOlderNightsAreLeftOut) {
  // A night counted before the history kept the calls by hour, then two that hold them.
  std::vector<NightRecord> nights = {night_on(1, 5), night_on(2, 4), night_on(3, 6)};
  // The flag, not the counters, tells whether a night holds its hours; night_on leaves it unset,
  // so the first night stays without.
  for (std::size_t i = 1; i < nights.size(); ++i) nights[i].hours_known = true;
  nights[1].counts.calls_by_hour[7] = 2;
  nights[1].counts.calls_by_hour[13] = 2;
  nights[2].counts.calls_by_hour[13] = 4;
  nights[2].counts.calls_by_hour[23] = 1;
  // The slot for calls whose hour could not be read. It brings this night's slots to its 6 calls,
  // and the page reports it in words and not as a bar.
  nights[2].counts.calls_by_hour[kNoHour] = 1;
  const std::string section =
      between(history_page("Board", nights), "<section id=\"hours\"", "</section>");
  const std::vector<Bar> bars = bars_of(section);
  ASSERT_EQ(bars.size(), kHoursOfDay);
  for (std::size_t hour = 0; hour < kHoursOfDay; ++hour) {
    // Hour 13 sums both nights, 2 + 4 = 6, and sets the scale: hour 7 is then 66.67 high and hour
    // 23 is 33.33.
    const double calls = hour == 7 ? 2 : hour == 13 ? 6 : hour == 23 ? 1 : 0;
    char height[32];
    std::snprintf(height, sizeof height, "%.2f", calls / 6 * 200);
    EXPECT_EQ(bars[hour].height, height) << hour;
    EXPECT_EQ(bars[hour].kind, hour == 13 ? "bar busiest" : "bar") << hour;
  }
  EXPECT_EQ(bars[13].title, "13:00-13:59: 6 calls");
  EXPECT_NE(section.find("<tr class=\"busiest\"><td>13:00-13:59 (busiest)</td><td>6</td></tr>"),
            std::string::npos);
  EXPECT_NE(section.find("The last 3 nights; the busiest, 13:00-13:59 with 6 calls, is marked. 1 "
                         "night was counted before the history kept the calls by hour: 5 calls "
                         "left out. 1 call gave no readable hour: in no bar.</p>"),
            std::string::npos)
      << section;

  // None of them holds its hours: no chart, and not one of zeros.
  nights.pop_back();
  nights.pop_back();
  // With the two nights that hold hours removed, this one joins the first, also without them: 5 +
  // 3 = 8 calls left out.
  nights.push_back(night_on(2, 3));
  const std::string none =
      between(history_page("Board", nights), "<section id=\"hours\"", "</section>");
  EXPECT_EQ(none.find("<svg"), std::string::npos);
  EXPECT_NE(none.find("None of the last 2 nights holds its calls by hour. 2 nights were counted "
                      "before the history kept the calls by hour: 8 calls left out."),
            std::string::npos)
      << none;
}

}  // namespace
}  // namespace kestro
