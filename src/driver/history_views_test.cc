#include "driver/history_views.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "testing/board_builders.h"
#include "testing/memory_file_system.h"
#include "testing/text_lines.h"

namespace kestro {
namespace {

using test::lines_of;

std::string two(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

/// The night run on the morning of December `day`, whose calls are the evening before's
/// (from December 1st on).
NightRecord night_on(int day, float calls) {
  NightRecord night;
  night.run_time = "2026-12-" + two(day) + "T05:00:00+01:00";
  if (calls > 0 && day > 1) night.first_call_date = "2026-12-" + two(day - 1);
  night.log_start = "12-01-26";
  night.counts.calls_2400 = calls;
  night.log_digest = std::string(32, '0');
  night.period = {"12", 1, 26, "12", static_cast<float>(day), 26};
  return night;
}

TEST(HistoryBulletin, AnyBoardNameStaysOnOneScreenAndActsOnNoTerminal) {
  const struct {
    const char* what;
    std::string name;
    std::string title;  // the title line as shown, blanks around it taken away
  } cases[] = {
      {"line ends", "One\r\nTwo\r\nThree\nFour\rFive", "One??Two??Three?Four?Five"},
      {"a cleared screen", "\x1B[2JBoard", "?[2JBoard"},
      {"a window title",
       "\x1B]0;owned\x07"
       "Board",
       "?]0;owned?Board"},
      {"a cursor moved down", "Board\x1B[30B", "Board?[30B"},
      {"an escape cut at 78 bytes", std::string(76, 'x') + "\x1B[31m", std::string(76, 'x') + "?["},
      {"a NUL, a tab and DEL", std::string("A\0B\tC\x7F", 6), "A?B?C?"},
      {"accents of code page 437", "Caf\x82 \x9B", "Caf\x82 \x9B"},
      {"far too long", std::string(300, 'N'), std::string(78, 'N')},
      {"nothing", "", ""},
  };
  std::vector<NightRecord> nights;
  for (int day = 1; day <= 31; ++day) nights.push_back(night_on(day, static_cast<float>(day % 7)));
  const std::regex colour("\x1B\\[[0-9;]*m");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bulletin = history_bulletin(c.name, nights);
    const std::vector<std::string> lines = lines_of(bulletin, "\r\n");
    EXPECT_EQ(lines.size(), 23u);
    EXPECT_EQ(bulletin.substr(bulletin.size() - 2), "\r\n");
    for (const std::string& line : lines) {
      // What a terminal would act on is the bulletin's own colours, nothing else.
      const std::string shown = std::regex_replace(line, colour, "");
      EXPECT_LE(shown.size(), 80u) << shown;
      for (char ch : shown) {
        const auto byte = static_cast<unsigned char>(ch);
        EXPECT_TRUE(byte >= 32 && byte != 127) << "byte " << int(byte) << " in " << shown;
      }
    }
    const std::string title = std::regex_replace(lines.at(1), colour, "");
    EXPECT_EQ(title.substr(title.find_first_not_of(' ') == std::string::npos
                               ? title.size()
                               : title.find_first_not_of(' ')),
              c.title);
  }
}

TEST(HistoryTable, EachFigureStandsRightAlignedUnderItsHeading) {
  NightRecord first = night_on(13, 99);
  NightRecord busy = night_on(14, 3);
  busy.counts.local_logons = 1;
  busy.counts.new_users = 2;
  busy.counts.minutes_used = 90.5;
  busy.counts.downloaded_files = 7;
  busy.counts.messages_public = 5;
  busy.counts.comments = 1;
  busy.counts.door_use = -1;
  // A night without a call, or a record written before the first call's date was kept,
  // is dated by its run, marked.
  const NightRecord quiet = night_on(15, 0);
  EXPECT_EQ(history_table({first, busy, quiet}, 2),
            "Date         Calls New users Minutes   Hours Downloads Uploads Messages Door use\n"
            "2026-12-13       4         2    90.5     1.5         7       0        6       -1\n"
            "2026-12-15*      0         0       0     0.0         0       0        0        0\n");
}

/// Where each heading of the table's header ends.
std::vector<std::size_t> heading_ends(const std::string& header) {
  std::vector<std::size_t> ends;
  for (const char* heading :
       {"Calls", "New users", "Minutes", "Hours", "Downloads", "Uploads", "Messages", "Door use"}) {
    ends.push_back(header.find(heading) + std::string(heading).size());
  }
  return ends;
}

/// The blank-separated words of a line, each with where it ends.
std::vector<std::pair<std::string, std::size_t>> words_of(const std::string& line) {
  std::vector<std::pair<std::string, std::size_t>> words;
  for (std::size_t at = 0; (at = line.find_first_not_of(' ', at)) != std::string::npos;) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    words.emplace_back(line.substr(at, end - at), end);
    at = end;
  }
  return words;
}

TEST(HistoryTable, AnyMagnitudeKeepsTheColumnsApartAndAligned) {
  constexpr float kMost = 16777216;  // where a count stops counting by one
  const struct {
    const char* what;
    float count;     // each counter's value
    double minutes;  // the night's minutes
    float door_use;
    bool fits_80;  // the table stays within 80 columns
  } cases[] = {
      {"nothing", 0, 0, 0, true},
      {"a quiet board", 3, 47, 1, true},
      {"five digits", 99999, 99999, -99999, true},
      {"six digits", 249999, 999999, -999999, true},  // calls 999996
      {"six-digit minutes with a fraction", 99999, 999999.5, -99999, false},
      {"a 55 MB log", 1534086, 6136344, 12, false},
      {"every count at its limit", kMost, 16777216.0 * 8000, -kMost, false},
      {"minutes past what a double holds whole", kMost, 1.5e17, kMost, false},
      {"minutes with a fraction, far beyond", 1, 123456789012.5, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NightRecord big = night_on(14, 0);
    for (const TallyCounter& counter : kTallyCounters) big.counts.*counter.field = c.count;
    big.counts.door_use = c.door_use;
    big.counts.minutes_used = c.minutes;
    big.first_call_date = "2026-12-13";
    // Beside a small night, and one dated by its run.
    const std::vector<NightRecord> nights = {night_on(12, 2), big, night_on(15, 0)};
    const std::string table = history_table(nights, 30);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = table.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(table.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::size_t> ends = heading_ends(lines[0]);
    for (std::size_t row = 1; row < lines.size(); ++row) {
      SCOPED_TRACE(lines[row]);
      EXPECT_EQ(lines[row].size(), lines[0].size());
      const auto words = words_of(lines[row]);
      // The date, then one word a column, each ending where its heading ends.
      ASSERT_EQ(words.size(), 1 + ends.size());
      EXPECT_EQ(words[0].first.substr(0, 8), "2026-12-");
      for (std::size_t k = 0; k < ends.size(); ++k) EXPECT_EQ(words[1 + k].second, ends[k]);
    }
    const auto words = words_of(lines[2]);
    const auto text = [](double value) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, value == std::floor(value) ? "%.0f" : "%.1f", value);
      return std::string(buffer);
    };
    EXPECT_EQ(words[0].first, "2026-12-13");
    EXPECT_EQ(words[1].first, text(4.0 * c.count));  // the four kinds of call
    EXPECT_EQ(words[3].first, text(c.minutes));
    char hours[64];
    std::snprintf(hours, sizeof hours, "%.1f", c.minutes / 60);
    EXPECT_EQ(words[4].first, hours);
    EXPECT_EQ(words[7].first, text(3.0 * c.count));  // public, private and comments
    EXPECT_EQ(words[8].first, text(c.door_use));
    if (c.fits_80) {
      EXPECT_LE(lines[0].size(), 80u);
    }
  }
}

TEST(HistoryBulletin, TheScaleStandsAgainstTheAxisForAnyBusiestNight) {
  const std::regex colour("\x1B\\[[0-9;]*m");
  for (const float most : {1.0f, 9999.0f, 99999.0f, 258762.0f, 16777216.0f}) {
    SCOPED_TRACE(most);
    std::vector<NightRecord> nights;
    for (int day = 1; day <= 31; ++day) nights.push_back(night_on(day, day == 20 ? most : 1));
    // Every kind of call at its most: the four counts of the busiest night add up.
    nights[19].counts.calls_300 = most;
    nights[19].counts.calls_1200 = most;
    nights[19].counts.local_logons = most;
    const double calls = 4.0 * most;
    const std::vector<std::string> lines = lines_of(history_bulletin("Board", nights), "\r\n");
    ASSERT_EQ(lines.size(), 23u);
    std::vector<std::string> shown;
    for (const std::string& line : lines) shown.push_back(std::regex_replace(line, colour, ""));
    for (const std::string& line : shown) EXPECT_LE(line.size(), 80u) << line;
    char label[32];
    std::snprintf(label, sizeof label, "%.0f", calls);
    // The top of the scale, the chart's lines and the axis share one column for the line.
    const std::string& top = shown.at(4);
    const std::size_t line_at = top.find('\xB3');
    ASSERT_NE(line_at, std::string::npos) << top;
    const std::size_t digits = std::string(label).size();
    EXPECT_EQ(line_at, std::max<std::size_t>(5, digits) + 1);
    EXPECT_EQ(top.substr(0, line_at), std::string(line_at - 1 - digits, ' ') + label + " ") << top;
    for (std::size_t row = 5; row < 4 + 13; ++row) {
      EXPECT_EQ(shown[row].find('\xB3'), line_at) << shown[row];
      EXPECT_EQ(shown[row].find_first_not_of(' '), line_at) << shown[row];
    }
    const std::string& axis = shown.at(17);
    EXPECT_EQ(axis.find('\xC0'), line_at) << axis;
    EXPECT_EQ(axis.substr(0, line_at), std::string(line_at - 2, ' ') + "0 ") << axis;
    // The days stand under their bars: the first night's bar is two columns past the line.
    EXPECT_EQ(shown.at(18).find_first_not_of(' '), line_at + 1) << shown[18];
    EXPECT_NE(shown.at(20).find("Busiest night 2026-12-19, " + std::string(label) + " calls"),
              std::string::npos)
        << shown[20];
  }
}

TEST(HistoryBulletin, NightsAreDatedByTheirFirstCall) {
  const std::regex colour("\x1B\\[[0-9;]*m");
  // The nights of the 1st to the 3rd: the first dated by its calls of the evening before,
  // the second without a call (its run's date), the third busiest of a run with no date
  // of a call (a record written before the date was kept).
  std::vector<NightRecord> nights = {night_on(2, 1), night_on(3, 0), night_on(4, 5)};
  nights[2].first_call_date = "";
  const std::vector<std::string> lines = lines_of(history_bulletin("Board", nights), "\r\n");
  ASSERT_EQ(lines.size(), 23u);
  std::vector<std::string> shown;
  for (const std::string& line : lines) shown.push_back(std::regex_replace(line, colour, ""));
  EXPECT_EQ(shown[18], "       01  04");
  EXPECT_EQ(shown[19], "         03");
  EXPECT_NE(shown[20].find("Busiest night 2026-12-04*, 5 calls"), std::string::npos) << shown[20];
}

/// A board whose history holds `nights` copies of one record, and then `tail`.
MemoryFileSystem board_with(std::size_t nights, const std::string& tail = "") {
  MemoryFileSystem fs;
  fs.put("KESTRO.CFG", config_file_bytes({}));
  std::string history = history_header_row();
  const std::string row = history_record_row(night_on(14, 3));
  for (std::size_t i = 0; i < nights; ++i) history += row;
  fs.put("data/KESTRO.HIS", history + tail);
  return fs;
}

constexpr HistoryView kViews[] = {HistoryView::table, HistoryView::all,  HistoryView::csv,
                                  HistoryView::json,  HistoryView::ansi, HistoryView::html};

TEST(HistoryViews, EveryRecordIsCheckedBeforeAnyIsWritten) {
  // The bad record stands after more than one buffer of good ones.
  std::string bad = history_record_row(night_on(15, 3));
  bad.replace(bad.find(",12,15,26,"), 10, ",12,150,26,");
  for (HistoryView view : kViews) {
    SCOPED_TRACE(static_cast<int>(view));
    MemoryFileSystem fs = board_with(1000, bad);
    std::string written;
    const HistoryAnswer answer = history_answer(fs, view, [&written](std::string_view text) {
      written += text;
      return true;
    });
    EXPECT_EQ(answer.status, 7);
    EXPECT_EQ(written, "");
    EXPECT_NE(answer.refusal.find("does not parse: line 1002: to_day is \"150\", which no run "
                                  "writes (a number from -9 to 99)"),
              std::string::npos)
        << answer.refusal;
    EXPECT_EQ(fs.open_count(), 0);
  }
}

TEST(HistoryViews, EachViewWritesEveryNightOfALongHistory) {
  constexpr std::size_t kNights = 1000;  // some 170 KB: several reads of the file
  MemoryFileSystem fs = board_with(kNights);
  const auto view_of = [&fs](HistoryView view) {
    std::string written;
    const HistoryAnswer answer = history_answer(fs, view, [&written](std::string_view text) {
      written += text;
      return true;
    });
    EXPECT_EQ(answer.status, 0) << answer.refusal;
    EXPECT_EQ(fs.open_count(), 0);
    return written;
  };
  const auto count_of = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(view_of(HistoryView::csv), fs.contents("data/KESTRO.HIS"));
  EXPECT_EQ(count_of(view_of(HistoryView::all), "\n2026-12-13 "), kNights);
  EXPECT_EQ(count_of(view_of(HistoryView::table), "\n2026-12-13 "), kTableNights);
  const std::string json = view_of(HistoryView::json);
  EXPECT_EQ(count_of(json, "  {\"run_time\": \"2026-12-14T05:00:00+01:00\""), kNights);
  EXPECT_EQ(count_of(json, "},\n"), kNights - 1);
  EXPECT_EQ(json.substr(0, 2) + json.substr(json.size() - 4), "[\n}\n]\n");
  EXPECT_NE(view_of(HistoryView::ansi).find("the last 30 nights"), std::string::npos);
  EXPECT_NE(view_of(HistoryView::html).find("<th scope=\"col\">Whole history<br>1000 nights</th>"),
            std::string::npos);
}

TEST(HistoryViews, AnOutputThatRefusesEndsTheView) {
  for (HistoryView view : kViews) {
    SCOPED_TRACE(static_cast<int>(view));
    MemoryFileSystem fs = board_with(1000);
    int offered = 0;
    const HistoryAnswer answer = history_answer(fs, view, [&offered](std::string_view) {
      ++offered;
      return false;
    });
    EXPECT_TRUE(answer.write_failed);
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(fs.open_count(), 0);
  }
}

}  // namespace
}  // namespace kestro
