#include "scan/call_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "scan/classify_line.h"
#include "scan/line_columns.h"
#include "testing/log_lines.h"

namespace kestro {
namespace {

using test::call_line;
using test::event_line;
using test::line_with;
using test::local_logon_line;
using test::logoff_line;

struct Scan {
  CallTally tally;
  CallState call;
  ScanPeriod period;
  float last_call_day = 0;

  void classify(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) classify_line(line, tally, call, period, last_call_day);
  }
};

struct MinutesCase {
  const char* what;
  std::vector<std::string> lines;
  double minutes;
  float logoff_hour;
  bool fractional = false;
};

TEST(CallTiming, LogOffAddsTheMinutesSinceTheLatestStart) {
  const MinutesCase cases[] = {
      {"past midnight", {call_line("23:50", "06-14-89"), logoff_line("00:10")}, 20, 24},
      {"same hour", {call_line("14:05", "06-14-89"), logoff_line("14:35")}, 30, 14},
      {"over an hour", {call_line("14:50", "06-14-89"), logoff_line("16:10")}, 80, 16},
      {"same hour backwards", {call_line("14:50", "06-14-89"), logoff_line("14:10")}, -40, 14},
      {"two log-offs, one start",
       {call_line("14:05", "06-14-89"), logoff_line("14:35"), logoff_line("14:45")},
       30 + 40,
       14},
      {"log-off before any call", {logoff_line("00:25")}, 25, 0},
      {"morning log-off before any call", {logoff_line("08:10")}, 490, 8},
      {"local log-on start", {local_logon_line("22:30"), logoff_line("23:15")}, 45, 23},
      {"call line without called at keeps the start",
       {call_line("14:05", "06-14-89"), event_line("Joe at 2400 baud."), logoff_line("14:35")},
       30,
       14},
      {"a later call moves the start",
       {call_line("14:05", "06-14-89"), logoff_line("14:35"), call_line("15:00", "06-14-89"),
        logoff_line("15:20")},
       30 + 20,
       15},
      // Minutes that are not whole are noted: their sums depend on the order of the terms.
      {"a start minute of .5",
       {call_line("14:.5", "06-14-89"), logoff_line("14:35")},
       35 - 0.5,
       14,
       true},
      {"a start hour of .5, whole minutes",
       {call_line(".5:30", "06-14-89"), logoff_line("02:30")},
       60 * (2 - 0.5 - 1) + (60 - 30) + 30,
       2,
       false},
      {"fractional times, no minutes",
       {call_line("14:.5", "06-14-89"), logoff_line("14:.5")},
       0,
       14,
       false},
      {"one fractional call among whole ones",
       {call_line("14:05", "06-14-89"), logoff_line("14:35"), call_line("15:.1", "06-14-89"),
        logoff_line("16:10"), call_line("17:00", "06-14-89"), logoff_line("17:20")},
       30 + (60 * (16.0 - 15 - 1) + (60 - static_cast<double>(0.1f)) + 10) + 20,
       17,
       true},
  };
  for (const MinutesCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scan run;
    run.classify(c.lines);
    EXPECT_EQ(run.tally.minutes_used, c.minutes);
    EXPECT_EQ(run.call.logoff_hour, c.logoff_hour);
    EXPECT_EQ(run.call.in_call, 0);
    EXPECT_EQ(run.call.fractional_minutes, c.fractional);
  }
}

/// Every value a two-character time field can read as (a single each, -0 and +0 apart),
/// from the texts of the characters that a number may hold.
std::vector<float> field_values() {
  const std::string_view chars = " 0123456789.-+Ee&Hx";
  std::vector<std::string> texts = {""};
  for (char a : chars) {
    texts.emplace_back(1, a);
    for (char b : chars) texts.push_back({a, b});
  }
  std::vector<float> values;
  for (const std::string& text : texts) {
    const float value = column_number(text, 1, 2);
    const bool known = std::any_of(values.begin(), values.end(), [&](float v) {
      return std::bit_cast<std::uint32_t>(v) == std::bit_cast<std::uint32_t>(value);
    });
    if (!known) values.push_back(value);
  }
  return values;
}

/// The minutes of a call as they are stated: a log-off hour below the start hour gains
/// 24, and one of two sums in doubles is taken.
double stated_minutes(float logon_hour, float logon_minute, float& logoff_hour,
                      float logoff_minute) {
  if (logon_hour > logoff_hour) logoff_hour += 24;
  const double on_hour = logon_hour;
  const double on_minute = logon_minute;
  const double off_hour = logoff_hour;
  const double off_minute = logoff_minute;
  if (off_hour == on_hour) return off_minute - on_minute;
  return 60 * (off_hour - on_hour - 1) + (60 - on_minute) + off_minute;
}

std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

TEST(CallTiming, MinutesOfEveryTimeAreThoseOfTheStatedSumsBitForBit) {
  // The minutes and whether they are whole (told from the start alone when the log-off
  // time is whole) held to the sums as stated, for start and log-off times of every value
  // a field can read as. The sum starts at -0 so that a term of -0 shows.
  const std::vector<float> values = field_values();
  ASSERT_GT(values.size(), 100u);
  const std::size_t n = values.size();
  int checked = 0;
  int wrong = 0;
  const auto check = [&](float on_hour, float on_minute, float off_hour, float off_minute) {
    ++checked;
    float stated_hour = off_hour;
    const double stated = stated_minutes(on_hour, on_minute, stated_hour, off_minute);
    CallState call;
    call.logon_hour = on_hour;
    call.logon_minute = on_minute;
    call.logoff_hour = off_hour;
    call.logoff_minute = off_minute;
    CallTally tally;
    tally.minutes_used = -0.0;
    add_call_minutes(call, tally);
    const bool same_minutes = bits(tally.minutes_used) == bits(stated);
    const bool fractional = !(std::floor(stated) == stated);
    if (same_minutes && bits(call.logoff_hour) == bits(stated_hour) &&
        bits(call.logoff_minute) == bits(off_minute) && call.fractional_minutes == fractional) {
      return;
    }
    if (++wrong <= 5) {
      ADD_FAILURE() << "start " << on_hour << ':' << on_minute << ", log-off " << off_hour << ':'
                    << off_minute << ": " << tally.minutes_used << " minutes, stated " << stated;
    }
  };
  // Every pair of hours with every start minute, and every pair of minutes with every
  // start hour; the fourth value walks through all the others.
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t k = 0; k < n; ++k) {
        const float fourth = values[(i * 31 + j * 17 + k) % n];
        check(values[i], values[k], values[j], fourth);
        check(values[k], values[i], fourth, values[j]);
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << checked;
}

TEST(CallTiming, MidnightWrapStaysInTheLogOffHour) {
  CallState call;
  CallTally tally;
  call.logon_hour = 23;
  call.logon_minute = 50;
  read_logoff_time(" logged off at 00:10", call);
  add_call_minutes(call, tally);
  add_call_minutes(call, tally);  // the hour already holds the 24: no second wrap
  EXPECT_EQ(call.logoff_hour, 24);
  EXPECT_EQ(call.logoff_minute, 10);
  EXPECT_EQ(tally.minutes_used, 40);
  // With no start time known yet, the log-off time stays as read.
  CallState unknown_start{.logon_hour = 23, .logon_minute = 50, .logon_known = false};
  read_logoff_time(" logged off at 00:10", unknown_start);
  add_call_minutes(unknown_start, tally);
  EXPECT_EQ(unknown_start.logoff_hour, 0);
  EXPECT_TRUE(unknown_start.logoff_known);
}

/// Every two-character text of the characters a time field may hold.
std::vector<std::string> two_character_texts() {
  const std::string_view chars = " 0123456789.-:Ex";
  std::vector<std::string> texts;
  for (char a : chars) {
    for (char b : chars) texts.push_back({a, b});
  }
  return texts;
}

TEST(CallTiming, LogOffLinesReadInWordsAsByTheGeneralRules) {
  // A log-off whose time is two digits and two digits is read from one word; any other
  // by the general rules. Both ways, for every pair of field texts and start times of
  // each kind, give the same bits.
  const std::vector<std::string> texts = two_character_texts();
  struct Start {
    float hour;
    float minute;
    bool known = true;
  };
  // Whole starts, starts that are not whole with minutes that are or are not, -0, and a
  // start not known yet (as a chunk of a big log begins), whose hour never wraps.
  const Start starts[] = {{23, 50},     {0, 0},     {14, 0.5f}, {0.5f, 30},  {0.1f, 0},
                          {0.5f, 0.5f}, {99, 0.7f}, {-0.0f, 9}, {-9, -0.0f}, {99, 10, false}};
  int wrong = 0;
  for (const Start& start : starts) {
    for (const std::string& hour : texts) {
      for (const std::string& minute : texts) {
        const std::string line = logoff_line(hour + ":" + minute);
        CallState in_words;
        in_words.logon_hour = start.hour;
        in_words.logon_minute = start.minute;
        in_words.logon_known = start.known;
        CallState in_full = in_words;
        CallTally words_tally;
        CallTally full_tally;
        take_logoff(line, in_words, words_tally);
        take_logoff_in_full(line, in_full, full_tally);
        const bool same =
            bits(in_words.logoff_hour) == bits(in_full.logoff_hour) &&
            bits(in_words.logoff_minute) == bits(in_full.logoff_minute) &&
            (bits(words_tally.minutes_used) == bits(full_tally.minutes_used) ||
             (std::isnan(words_tally.minutes_used) && std::isnan(full_tally.minutes_used))) &&
            in_words.fractional_minutes == in_full.fractional_minutes;
        if (!same && ++wrong <= 5) ADD_FAILURE() << line << " after " << start.hour;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(CallTiming, CallLinesReadInWordsAsByTheGeneralRules) {
  // A call line with "called at" in its first 32 columns, all its fields and 40
  // characters or more is read two words at a time; any other by the general rules.
  // Every field text in every field, "called at" in columns 1 to 40 and line lengths
  // around each limit give the same records both ways.
  const std::vector<std::string> texts = two_character_texts();
  std::vector<std::string> lines;
  for (std::size_t column = 1; column <= 40; ++column) {
    const std::string fields = "called at 09:41 on 07-15-91";
    for (std::size_t cut = 0; cut <= 3; ++cut) {
      std::string line = line_with({{column, fields}});
      line.resize(line.size() - cut);
      lines.push_back(line);
      // Shorter than 40 characters and longer again.
      if (line.size() < 40) line.resize(40, ' ');
      lines.push_back(line + " - 2400 baud.");
    }
  }
  for (const std::string& text : texts) {
    for (std::size_t field : {10u, 13u, 19u, 22u, 25u}) {
      std::string fields = "called at 09:41 on 07-15-91 - 2400 baud.";
      fields.replace(field, 2, text);
      lines.push_back(line_with({{3, "(14:05) Jane"}, {17, fields}}));
    }
  }
  int wrong = 0;
  for (const std::string& line : lines) {
    for (const char* month_before : {"06", "", "123"}) {
      for (float day_before : {15.0f, 4.0f}) {
        CallState in_words;
        CallTally words_tally;
        ScanPeriod words_period;
        words_period.to_month_text = month_before;
        float words_day = day_before;
        CallState in_full = in_words;
        CallTally full_tally;
        ScanPeriod full_period = words_period;
        float full_day = day_before;
        read_call_start(line, in_words, words_tally, words_period, words_day);
        read_call_start_in_full(line, in_full, full_tally, full_period, full_day);
        const bool same = bits(in_words.called_at_column) == bits(in_full.called_at_column) &&
                          bits(in_words.logon_hour) == bits(in_full.logon_hour) &&
                          bits(in_words.logon_minute) == bits(in_full.logon_minute) &&
                          words_period.to_month_text == full_period.to_month_text &&
                          bits(words_period.to_day) == bits(full_period.to_day) &&
                          bits(words_period.to_year) == bits(full_period.to_year) &&
                          words_tally.call_days == full_tally.call_days &&
                          bits(words_day) == bits(full_day);
        if (!same && ++wrong <= 5)
          ADD_FAILURE() << "'" << line << "' after '" << month_before << "'";
      }
    }
  }
  EXPECT_GT(lines.size(), 1000u);
  EXPECT_EQ(wrong, 0);
}

struct CallStartCase {
  const char* what;
  std::string line;
  float column;  // 0: no "called at" taken, nothing changes
  float hour;
  float minute;
  const char* month;
  float day;
  float year;
};

TEST(CallTiming, CallStartComesFromTheColumnsAfterCalledAt) {
  const CallStartCase cases[] = {
      {"usual call line", call_line("14:05", "06-14-89"), 18, 14, 5, "06", 14, 89},
      {"column 75", line_with({{75, "called at 09:41 on 07-15-91"}}), 75, 9, 41, "07", 15, 91},
      {"column 76", line_with({{76, "called at 09:41 on 07-15-91"}}), 0, 0, 0, "", 0, 0},
      {"column 10, date in 29-36",
       line_with({{10, "called at"}, {20, "09"}, {23, "41"}, {29, "07-15-91"}}), 10, 9, 41, "07",
       15, 91},
      {"first of two", line_with({{5, "called at 09:41 on 07-15-91"}, {40, "called at 23:59"}}), 5,
       9, 41, "07", 15, 91},
      {"keyword cut off by the line end", line_with({{40, "called a"}}), 0, 0, 0, "", 0, 0},
      {"wrong case", line_with({{10, "Called at 09:41 on 07-15-91"}}), 0, 0, 0, "", 0, 0},
      {"date cut off", line_with({{1, "called at 09:04 on 0"}}), 1, 9, 4, "0", 0, 0},
      {"no time", line_with({{1, "called at"}}), 1, 0, 0, "", 0, 0},
      // Fields that are not two digits each read by the number rule.
      {"blanks in the fields", line_with({{1, "called at  9: 5 on  6- 4-89"}}), 1, 9, 5, " 6", 4,
       89},
      {"a point and a letter", line_with({{1, "called at 1.:0x on 1a-2.-3 "}}), 1, 1, 0, "1a", 2,
       3},
      // Where "called at" lies among other words.
      {"after other c's and a's", "(14:05) cab captain called at 09:41 on 07-15-91, 2400 baud.", 21,
       9, 41, "07", 15, 91},
      {"past column 32 of a long line", line_with({{40, "called at 09:41 on 07-15-91"}}), 40, 9, 41,
       "07", 15, 91},
      {"a near miss first",
       line_with({{5, "calling card, called a"}, {35, "called at 09:41 on 07-15-91"}}), 35, 9, 41,
       "07", 15, 91},
  };
  for (const CallStartCase& c : cases) {
    SCOPED_TRACE(c.what);
    CallState call;
    CallTally tally;
    ScanPeriod period;
    float last_call_day = 3;
    read_call_start(c.line, call, tally, period, last_call_day);
    EXPECT_EQ(call.called_at_column, c.column);
    EXPECT_EQ(call.logon_hour, c.hour);
    EXPECT_EQ(call.logon_minute, c.minute);
    EXPECT_EQ(period.to_month_text, c.month);
    EXPECT_EQ(period.to_day, c.day);
    EXPECT_EQ(period.to_year, c.year);
    // Found or not, a day other than 3 is a new call day and nothing else is.
    const bool new_day = c.column != 0 && c.day != 3;
    EXPECT_EQ(tally.call_days, new_day ? 1 : 0);
    EXPECT_EQ(last_call_day, new_day ? c.day : 3);
    EXPECT_EQ(call.in_call, 0);
  }
}

TEST(CallTiming, CallDaysCountChangesOfTheDayOfMonthOnly) {
  Scan run;
  run.last_call_day = 4;  // left by the previous run
  run.classify({call_line("10:00", "06-05-89"), call_line("11:00", "07-05-89"),
                call_line("12:00", "07-06-89", "1200 baud."), call_line("13:00", "08-05-90")});
  EXPECT_EQ(run.tally.call_days, 3);
  EXPECT_EQ(run.last_call_day, 5);
  // The period ends on the last call's date.
  EXPECT_EQ(run.period.to_month_text, "08");
  EXPECT_EQ(run.period.to_day, 5);
  EXPECT_EQ(run.period.to_year, 90);
}

TEST(CallTiming, SameDayAsThePreviousRunIsNotCountedAgain) {
  Scan run;
  run.last_call_day = 14;
  run.classify({call_line("10:00", "06-14-89")});
  EXPECT_EQ(run.tally.call_days, 0);
  EXPECT_EQ(run.last_call_day, 14);
  EXPECT_EQ(run.period.to_day, 14);
}

struct LogoffTimeCase {
  const char* line;
  float hour;
  float minute;
};

TEST(CallTiming, LogOffTimeComesFromTheLastFiveColumns) {
  const LogoffTimeCase cases[] = {
      {"Jane Doe logged off at 14:35", 14, 35},
      {"Jane Doe logged off at  9:05", 9, 5},
      {"Jane Doe logged off at 1x:3y", 1, 3},
      {"Jane Doe logged off at 14:3", 1, 0},  // one short: " 1" and ":3"
      {"9:05", 0, 5},                         // the hour would begin before column 1
      {"", 0, 0},
  };
  for (const LogoffTimeCase& c : cases) {
    SCOPED_TRACE(c.line);
    CallState call;
    read_logoff_time(c.line, call);
    EXPECT_EQ(call.logoff_hour, c.hour);
    EXPECT_EQ(call.logoff_minute, c.minute);
  }
}

struct LocalLogonCase {
  const char* what;
  std::string line;
  float hour;
  float minute;
};

TEST(CallTiming, LocalLogOnTimeCountsBackFromTheLineEnd) {
  const LocalLogonCase cases[] = {
      {"44 characters", line_with({{1, "14:05"}, {33, "LOCAL LOG ON"}}), 14, 5},
      {"longer line", local_logon_line("22:30", 80), 22, 30},
      // 43 characters put the hour before column 1: it reads as 0 (not as the "4" in
      // column 1), the minute still comes from columns 3-4.
      {"43 characters", line_with({{1, "4:05"}, {32, "LOCAL LOG ON"}}), 0, 5},
      {"only the keyword", "LOCAL LOG ON", 0, 0},
  };
  for (const LocalLogonCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scan run;
    run.call.logon_hour = 7;  // an earlier call's start is replaced
    run.call.logon_minute = 7;
    run.classify({c.line});
    EXPECT_EQ(run.tally.local_logons, 1);
    EXPECT_EQ(run.call.in_call, 1);
    EXPECT_EQ(run.call.logon_hour, c.hour);
    EXPECT_EQ(run.call.logon_minute, c.minute);
  }
}

TEST(CallTiming, ShortLocalLogOnDoesNotEndTheNight) {
  const std::string short_logon = line_with({{1, "4:05"}, {32, "LOCAL LOG ON"}});
  ASSERT_EQ(short_logon.size(), 43u);
  Scan run;
  run.classify(
      {short_logon, logoff_line("00:35"), call_line("01:00", "06-15-89"), logoff_line("01:10")});
  EXPECT_EQ(run.tally.local_logons, 1);
  EXPECT_EQ(run.tally.calls_2400, 1);
  EXPECT_EQ(run.tally.minutes_used, 30 + 10);  // the clipped log-on starts at 00:05
}

TEST(CallTiming, CalledAtInALocalLogOnOverridesTheEndColumns) {
  const std::string line =
      line_with({{1, "called at 09:15 on 06-14-89"}, {37, "22:30"}, {69, "LOCAL LOG ON"}});
  ASSERT_EQ(line.size(), 80u);
  Scan run;
  run.classify({line, logoff_line("09:45")});
  EXPECT_EQ(run.call.called_at_column, 1);
  EXPECT_EQ(run.call.logon_hour, 9);
  EXPECT_EQ(run.call.logon_minute, 15);
  EXPECT_EQ(run.period.to_day, 14);
  EXPECT_EQ(run.tally.call_days, 1);
  EXPECT_EQ(run.tally.minutes_used, 30);
}

/// Where a scan of `lines` counted its calls by hour: "hour 7", "no hour", one entry a
/// call, in hour order.
std::string hours_counted(const std::vector<std::string>& lines, std::string_view month = "") {
  Scan run;
  // A period end's month of two characters lets a call line take the common way.
  run.period.to_month_text = std::string(month);
  run.classify(lines);
  std::string counted;
  float calls = 0;
  for (std::size_t h = 0; h <= kHoursOfDay; ++h) {
    for (float n = 0; n < run.tally.calls_by_hour[h]; ++n) {
      if (!counted.empty()) counted += ", ";
      counted += h == kNoHour ? std::string("no hour") : "hour " + std::to_string(h);
    }
    calls += run.tally.calls_by_hour[h];
  }
  EXPECT_EQ(calls, run.tally.calls_2400 + run.tally.calls_1200 + run.tally.calls_300 +
                       run.tally.local_logons)
      << "the calls by hour add up to the calls";
  return counted;
}

TEST(CallTiming, ACallCountsInTheHourItsLineGivesOnlyWhenThatIsReadable) {
  const struct {
    const char* hour;
    const char* counted;
  } cases[] = {
      {"00", "hour 0"},   {" 0", "hour 0"},   {"07", "hour 7"},  {" 7", "hour 7"},
      {"19", "hour 19"},  {"23", "hour 23"},  {"24", "no hour"}, {"99", "no hour"},
      {"7 ", "no hour"},  {"7:", "no hour"},  {"-1", "no hour"}, {"+1", "no hour"},
      {"  ", "no hour"},  {"1.", "no hour"},  {".5", "no hour"}, {"1e", "no hour"},
      {"0\t", "no hour"}, {"\t0", "no hour"}, {"3a", "no hour"}, {"a3", "no hour"},
  };
  for (const auto& c : cases) {
    const std::string hh_mm = std::string(c.hour) + ":05";
    SCOPED_TRACE('"' + std::string(c.hour) + '"');
    // "called at" in column 18, the common way, and in column 40, the general reading.
    EXPECT_EQ(hours_counted({call_line(hh_mm, "06-14-89")}, "06"), c.counted);
    EXPECT_EQ(
        hours_counted({line_with({{40, "Jane called at " + hh_mm + " on 06-14-89, 2400 baud."}})}),
        c.counted);
    // A local log-on's time 43 columns before the line's end.
    EXPECT_EQ(hours_counted({local_logon_line(hh_mm)}), c.counted);
    EXPECT_EQ(hours_counted({local_logon_line(hh_mm, 90)}), c.counted);
  }
}

TEST(CallTiming, EachCallCountsOnceInTheHourOfItsOwnStart) {
  const std::string logon_called_at_9 =
      line_with({{1, "called at 09:15 on 06-14-89"}, {37, "22:30"}, {69, "LOCAL LOG ON"}});
  const std::string logon_called_at_25 =
      line_with({{1, "called at 25:15 on 06-14-89"}, {37, "22:30"}, {69, "LOCAL LOG ON"}});
  const struct {
    const char* what;
    std::vector<std::string> lines;
    const char* counted;
  } cases[] = {
      {"a call line without called at", {event_line("Joe at 2400 baud.")}, "no hour"},
      {"called at past column 75",
       {line_with({{76, "called at 14:05 on 06-14-89 2400 baud."}})},
       "no hour"},
      {"a local log-on's called at comes first", {logon_called_at_9}, "hour 9"},
      // The start time is the called at's, so its hour is the call's, readable or not.
      {"an unreadable called at in a local log-on", {logon_called_at_25}, "no hour"},
      // 43 characters: the hour would stand before column 1 and reads as 0, but no hour 0
      // is counted.
      {"a clipped local log-on", {line_with({{1, "4:05"}, {32, "LOCAL LOG ON"}})}, "no hour"},
      {"only the keyword", {"LOCAL LOG ON"}, "no hour"},
      {"lines that start no call",
       {logoff_line("14:35"), event_line("Joe denied access at 14:06"),
        event_line("Downloaded 14:05")},
       ""},
      {"calls across midnight",
       {call_line("23:50", "06-14-89"), logoff_line("00:10"), call_line("00:20", "06-15-89"),
        call_line(" 0:40", "06-15-89"), local_logon_line("01:00")},
       "hour 0, hour 0, hour 1, hour 23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hours_counted(c.lines), c.counted);
    EXPECT_EQ(hours_counted(c.lines, "06"), c.counted);
  }
}

}  // namespace
}  // namespace kestro
