#include "driver/history_views.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testing/board_builders.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

NightRecord night_on(int day, float calls) {
  NightRecord night;
  night.run_time =
      "2026-12-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T05:00:00+01:00";
  night.log_start = "12-01-26";
  night.counts.calls_2400 = calls;
  night.log_digest = std::string(32, '0');
  night.period = {"12", 1, 26, "12", static_cast<float>(day), 26};
  return night;
}

std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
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
    const std::vector<std::string> lines = crlf_lines(bulletin);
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
  // A figure as wide as its column leaves no blank before it.
  const NightRecord full = night_on(15, 16777216);
  EXPECT_EQ(history_table({first, busy, full}, 2),
            "Date         Calls New users  Minutes  Hours Downloads Uploads Messages Door use\n"
            "2026-12-14       4         2     90.5    1.5         7       0        6       -1\n"
            "2026-12-1516777216         0        0    0.0         0       0        0        0\n");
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

constexpr HistoryView kViews[] = {HistoryView::table, HistoryView::all, HistoryView::csv,
                                  HistoryView::json, HistoryView::ansi};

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
  EXPECT_EQ(count_of(view_of(HistoryView::all), "\n2026-12-14 "), kNights);
  EXPECT_EQ(count_of(view_of(HistoryView::table), "\n2026-12-14 "), kTableNights);
  const std::string json = view_of(HistoryView::json);
  EXPECT_EQ(count_of(json, "  {\"run_time\": \"2026-12-14T05:00:00+01:00\""), kNights);
  EXPECT_EQ(count_of(json, "},\n"), kNights - 1);
  EXPECT_EQ(json.substr(0, 2) + json.substr(json.size() - 4), "[\n}\n]\n");
  EXPECT_NE(view_of(HistoryView::ansi).find("the last 30 nights"), std::string::npos);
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
