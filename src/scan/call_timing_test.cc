#include "scan/call_timing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/classify_line.h"
#include "scan/test_log_lines.h"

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
  };
  for (const MinutesCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scan run;
    run.classify(c.lines);
    EXPECT_EQ(run.tally.minutes_used, c.minutes);
    EXPECT_EQ(run.call.logoff_hour, c.logoff_hour);
    EXPECT_EQ(run.call.in_call, 0);
  }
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

}  // namespace
}  // namespace kestro
