/*
 * Builds nights with known counts and checks the sums, the plain text and the bulletin made from
 * them. The helpers night and at_hour make the records, and the tests work out the expected
 * figures on their own and look for them at fixed columns. The larger tests repeat this for counts
 * from none or one up to 2^24 an hour, to show that the layout holds at both ends.
 */
#include "driver/history_hours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "testing/text_lines.h"
#include "textio/program_settings.h"

namespace kestro {
namespace {

using test::lines_of;

/// Night `i` (from 0) of a history that starts on 2026-11-01, with `calls` calls at each
/// hour and `no_hour` without one; a night of unknown hours when `known` is false.
NightRecord night(int i, const CallHours& calls, bool known = true) {
  NightRecord night;
  char run_time[48];
  // Nights 0 to 29 fall on 1 to 30 November and later ones in December: night 31 is 2026-12-02.
  // Beyond night 60 the day would pass 31.
  std::snprintf(run_time, sizeof run_time, "2026-%s-%02dT05:00:00+01:00", i < 30 ? "11" : "12",
                i < 30 ? i + 1 : i - 29);
  night.run_time = run_time;
  // Dated by a first call on the morning of its run.
  night.first_call_date = night.run_time.substr(0, 10);
  night.hours_known = known;
  // The total takes in the calls without an hour and is filled even when the hours are unknown, so
  // such a night still has calls to be reported as left out.
  for (std::size_t h = 0; h <= kHoursOfDay; ++h) {
    night.counts.calls_2400 += calls[h];
    if (known) night.counts.calls_by_hour[h] = calls[h];
  }
  return night;
}

CallHours at_hour(std::size_t hour, float calls) {
  CallHours hours{};
  hours[hour] = calls;
  return hours;
}

TEST(HistoryHours, TheLastNightsAreSummedAndThoseWithoutHoursLeftOut) {
  // The figures below are worked out for this limit; another one would make them all wrong, so the
  // test stops here.
  ASSERT_EQ(kHoursNights, 30u);
  std::vector<NightRecord> nights;
  // 32 nights: the first two are not shown; of the 30 shown, nights 2 to 4 hold no hours.
  for (int i = 0; i < 32; ++i) {
    CallHours calls = at_hour(static_cast<std::size_t>(i % 24), 2);
    calls[kNoHour] = 1;
    // Nights 0 and 1 do hold hours, so summing them by mistake would show up in with_hours and
    // first_date.
    nights.push_back(night(i, calls, i >= 5 || i < 2));
  }
  const NightsByHour sums = sum_by_hour(nights);
  EXPECT_EQ(sums.nights, 30u);
  EXPECT_EQ(sums.with_hours, 27u);
  // Night 5, the first after the three without hours.
  EXPECT_EQ(sums.first_date, "2026-11-06");
  EXPECT_EQ(sums.last_date, "2026-12-02");
  // Three nights of three calls each: two at an hour and one without.
  EXPECT_EQ(sums.calls_left_out, 3 * 3);
  EXPECT_EQ(sums.calls[kNoHour], 27);
  // Nights 5 to 31 at hours 5 to 23, then 0 to 7: two calls each.
  for (std::size_t h = 0; h < kHoursOfDay; ++h) {
    // Nights 29 to 31 come round to hours 5 to 7 again, which nights 5 to 7 already used, hence 4
    // calls there.
    EXPECT_EQ(sums.calls[h], h >= 5 && h <= 7 ? 4 : 2) << h;
  }
  EXPECT_EQ(sums.calls_with_hours(), 27 * 3);
  // Hours 5, 6 and 7 tie at 4 calls, and the earliest must win.
  EXPECT_EQ(sums.busiest_hour(), 5u);
}

TEST(HistoryHours, TheQuietestHoursAreTheLongestStretchOfTheFewestCalls) {
  const struct {
    std::vector<std::pair<std::size_t, float>> calls;  // hours with calls; the others 0
    std::size_t first;
    std::size_t length;
  } cases[] = {
      // 0 calls from 22:00 past midnight to 02:59: longer than 05-06.
      {{{3, 1},
        {4, 1},
        {7, 5},
        {8, 1},
        {9, 1},
        {10, 1},
        {11, 1},
        {12, 1},
        {13, 1},
        {14, 1},
        {15, 1},
        {16, 1},
        {17, 1},
        {18, 1},
        {19, 1},
        {20, 1},
        {21, 1}},
       22,
       5},
      // Two stretches as long: the earlier.
      {{{0, 1}, {3, 1}}, 4, 20},
      {{{1, 1}, {2, 1}, {4, 1}, {5, 1}}, 6, 19},
      // Every hour alike: the whole day.
      {{}, 0, 24},
  };
  for (const auto& c : cases) {
    NightsByHour sums;
    sums.calls.fill(0);
    for (const auto& [hour, calls] : c.calls) sums.calls[hour] = calls;
    // The sums are filled by hand, without any nights, since quietest_hours reads nothing but
    // `calls`.
    EXPECT_EQ(sums.quietest_hours(), std::make_pair(c.first, c.length)) << c.first;
  }
}

TEST(HistoryHours, EachHourHasItsRowAndItsBarForAnyCount) {
  // Up to 30 nights at 2^24 calls an hour, where a count stops.
  for (float top : {1.0f, 7.0f, 99999.0f, 16777216.0f}) {
    SCOPED_TRACE(top);
    std::vector<NightRecord> nights;
    // Only the largest count is repeated over 30 nights, which brings an hour to 503316480 calls
    // and tries the width of the columns.
    const std::size_t count = top > 99999 ? 30 : 1;
    for (std::size_t i = 0; i < count; ++i) {
      CallHours calls{};
      calls[20] = top;                                // the tallest bar: 12 rows
      // Rounded down to keep whole calls: 7 gives 3. With a top of 1 only hour 20 and the calls
      // without an hour are filled.
      calls[3] = top >= 7 ? std::floor(top / 2) : 0;  // half of it
      calls[9] = top >= 7 ? 1 : 0;                    // a call shows one row at least
      calls[kNoHour] = top;
      nights.push_back(night(static_cast<int>(i), calls));
    }
    const std::string text = history_hours(nights);
    const std::vector<std::string> lines = lines_of(text, "\n");
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 79u) << line;
      EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
    }
    const auto heading =
        std::find(lines.begin(), lines.end(), "Hour                    Calls   Share");
    // Must hold before going on, as the rows are read at offsets from the heading.
    ASSERT_NE(heading, lines.end()) << text;
    const double tallest = static_cast<double>(top) * static_cast<double>(count);
    const double half_calls = std::floor(static_cast<double>(top) / 2);
    // The tallest hour and the calls without an hour are equally many, hence twice. For a top of 7
    // that is 14 + 3 + 1 = 18 calls.
    const double all = 2 * tallest + (top >= 7 ? (half_calls + 1) * static_cast<double>(count) : 0);
    for (std::size_t h = 0; h < kHoursOfDay; ++h) {
      const std::string& row = *(heading + 1 + static_cast<std::ptrdiff_t>(h));
      char hour[16];
      std::snprintf(hour, sizeof hour, "%02zu:00-%02zu:59", h, h);
      const double calls = h == 20              ? tallest
                           : h == 3 && top >= 7 ? half_calls * static_cast<double>(count)
                           : h == 9 && top >= 7 ? static_cast<double>(count)
                                                : 0;
      char expected[80];
      // The share is seven columns and the percent sign, eight in all as in the table. With a top
      // of 7, hour 20 shows 100 * 7 / 18 = 38.9%.
      std::snprintf(expected, sizeof expected, "%-18s%11.0f%7.1f%%", hour, calls,
                    100 * calls / all);
      EXPECT_EQ(row, expected);
    }
    char no_hour[80];
    std::snprintf(no_hour, sizeof no_hour, "%-18s%11.0f%7.1f%%", "No readable hour", tallest,
                  100 * tallest / all);
    // The heading is followed by 24 hour rows, so this row is the 25th after it and the total the
    // 26th.
    EXPECT_EQ(*(heading + 25), no_hour);
    char all_calls[80];
    std::snprintf(all_calls, sizeof all_calls, "%-18s%11.0f", "All calls", all);
    EXPECT_EQ(*(heading + 26), all_calls);

    // The chart: 12 rows above the axis, each hour's bar in the two columns over its label.
    const auto axis = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("   +", 0) == 0; });
    ASSERT_NE(axis, lines.end());
    // The sentence above the chart is read 13 lines before the axis, past 12 rows of bars; with
    // fewer lines that would step before the start.
    ASSERT_GE(axis - lines.begin(), 13);
    EXPECT_EQ(*(axis - 13),
              "Calls by hour of day; the tallest bar is 20:00-20:59, " +
                  (tallest == 1 ? std::string("1 call.")
                                : std::to_string(static_cast<long long>(tallest)) + " calls."));
    const std::string& labels = *(axis + 1);
    for (std::size_t h = 0; h < kHoursOfDay; ++h) {
      // Three columns of margin, the axis and a blank come before the first bar, and each hour
      // takes three columns.
      const std::size_t column = 5 + 3 * h;
      char label[3];
      std::snprintf(label, sizeof label, "%02zu", h);
      EXPECT_EQ(labels.substr(column, 2), label);
      int rows = 0;
      for (auto row = axis - 12; row != axis; ++row) {
        // Rows end at their last bar, so a column may lie beyond the end, where substr would
        // throw; that counts as an empty cell.
        const std::string cell = row->size() > column ? row->substr(column, 2) : "";
        if (cell == "##") {
          ++rows;
          // A bar stands on the axis: no gap below a row of it.
          if (row + 1 != axis) {
            EXPECT_EQ((row + 1)->substr(column, 2), "##");
          }
        } else {
          EXPECT_TRUE(cell.empty() || cell == "  ") << '"' << cell << '"';
        }
      }
      // Rows rounded: 3 of 7 calls are 5.1 rows, 1 of 7 1.7; a call is one row at least.
      const int half = static_cast<int>(std::lround(12 * half_calls / top));
      // For a top of 99999 the quotient rounds to 0 and is raised to 1. Over 30 nights both the
      // single calls and the tallest bar grow thirtyfold, so the same height is expected.
      const int one = std::max(1, static_cast<int>(std::lround(12 / top)));
      const int expected = h == 20 ? 12 : h == 3 && top >= 7 ? half : h == 9 && top >= 7 ? one : 0;
      EXPECT_EQ(rows, expected) << "hour " << h;
    }
  }
}

TEST(HistoryHours, NightsWithoutHoursAreSaidToHaveNoneNotShownAsHoursOfNoCall) {
  EXPECT_EQ(history_hours({}), "No nights counted yet.\n");
  // Three and four calls, which make the 7 that the text must name as left out.
  std::vector<NightRecord> old{night(0, at_hour(9, 3), false), night(1, at_hour(9, 4), false)};
  EXPECT_EQ(history_hours(old),
            "Calls by hour of day: none of the last 2 nights holds them.\n"
            "They were counted before the history kept the calls by hour (7 calls).\n");
  // Only this third night holds hours, so the heading must give its date alone while still
  // counting three nights.
  old.push_back(night(2, at_hour(9, 5)));
  const std::string some = history_hours(old);
  // Compares everything up to and including the first blank line, which is all that stands before
  // the table.
  EXPECT_EQ(some.substr(0, some.find("\n\n") + 2),
            "Calls by hour of day, the last 3 nights: 2026-11-03\n"
            "2 nights were counted before the history kept the calls by hour: 7 calls\n"
            "left out.\n\n");
  EXPECT_NE(some.find("\n09:00-09:59                 5  100.0%\n"), std::string::npos) << some;
  // Nights that hold their hours and had no call: hours of no call, and no chart.
  const std::string quiet = history_hours({night(0, CallHours{})});
  EXPECT_NE(quiet.find("\n09:00-09:59                 0       -\n"), std::string::npos) << quiet;
  // The closing sentence with its line end is 46 characters long, so this shows that no chart
  // follows it.
  EXPECT_EQ(quiet.substr(quiet.size() - 46), "No call of these nights gave a readable hour.\n");
}

// Takes out only the sequences that set colours, leaving what fills columns on the screen. Another
// escape sequence would stay in and fail the byte check in the test below.
std::string shown(const std::string& line) {
  static const std::regex colour("\x1B\\[[0-9;]*m");
  return std::regex_replace(line, colour, "");
}

TEST(HistoryHoursBulletin, OneScreenOfAnyNameAndCountWithTheBestTimeToCall) {
  for (float top : {0.0f, 1.0f, 16777216.0f}) {
    // An ordinary name, one with a clear-screen sequence and a line break in it, and one far wider
    // than the screen.
    for (const std::string& name :
         {std::string("Kestrel's Nest"), std::string("\x1B[2J\r\nBoard"), std::string(300, 'N')}) {
      SCOPED_TRACE(std::to_string(top) + " " + name.substr(0, 10));
      std::vector<NightRecord> nights;
      for (int i = 0; i < 30; ++i) {
        CallHours calls{};
        // Sixteen hours with equal calls leave 22:00 to 05:59 as the quiet stretch, which passes
        // midnight, and make 06:00 the busiest as the earliest of equals.
        for (std::size_t h = 6; h < 22; ++h) calls[h] = top;
        calls[kNoHour] = top;
        nights.push_back(night(i, calls));
      }
      const std::string bulletin = history_hours_bulletin(name, nights);
      const std::vector<std::string> lines = lines_of(bulletin, "\r\n");
      EXPECT_EQ(lines.size(), 23u);
      EXPECT_EQ(bulletin.substr(bulletin.size() - 2), "\r\n");
      for (const std::string& line : lines) {
        const std::string text = shown(line);
        EXPECT_LE(text.size(), 80u) << text;
        for (char ch : text) {
          // Characters above 127, such as the chart's CP437 ones, are negative where char is
          // signed and would fail the comparison with 32.
          const auto byte = static_cast<unsigned char>(ch);
          EXPECT_TRUE(byte >= 32 && byte != 127) << "byte " << int(byte) << " in " << text;
        }
      }
      // The hours under their bars: each bar two columns wide over its label.
      const std::string labels = shown(lines.at(18));
      const std::string bottom = shown(lines.at(16));
      for (std::size_t h = 0; h < kHoursOfDay; ++h) {
        char label[3];
        std::snprintf(label, sizeof label, "%02zu", h);
        EXPECT_EQ(labels.substr(7 + 3 * h, 2), label);
        const bool bar = top > 0 && h >= 6 && h < 22;
        // The size is tested first because the row is cut after its last bar, at hour 21, and is
        // shorter still when there are no bars.
        EXPECT_EQ(bottom.size() > 7 + 3 * h && bottom.substr(7 + 3 * h, 2) != "  ", bar) << h;
      }
      if (top > 0) {
        // Compares only the first 42 characters, as the number of calls after them changes with
        // `top`.
        EXPECT_EQ(shown(lines.at(19)).substr(0, 42), " Best time to call 22:00-05:59, the quiete");
        EXPECT_EQ(shown(lines.at(20)).substr(0, 26), " Busiest hour 06:00-06:59 ");
      } else {
        EXPECT_EQ(shown(lines.at(19)), " No call of these nights gave a readable hour");
      }
    }
  }
}

}  // namespace
}  // namespace kestro
