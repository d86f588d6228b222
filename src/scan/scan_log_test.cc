/*
 * Runs whole logs through scan_log from an in-memory file system and checks what it leaves in the
 * tally, the period, the call state and the last call day. The builders lay lines out by column,
 * the fixture's helper stores and scans the bytes, and nonzero_fields turns the tally into one
 * text, so a stray count fails a case just as a missing one does. A scan adds to the fixture's
 * state, so the loops over cases clear what their checks depend on first. Logs that must fail are
 * scanned without the helper, because there the kind of the exception is the result.
 */
#include "scan/scan_log.h"

#include <gtest/gtest.h>

#include <string>

#include "files/run_error.h"
#include "testing/log_lines.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

using test::call_line;
using test::ending_with;
using test::event_line;
using test::line_with;
using test::logoff_line;
using test::nonzero_fields;

/// Line 1 of a log begun on the given date (columns 46-53); it also holds a column-9
/// keyword, which must not be counted.
std::string header_line(std::string_view date = "06-14-89") {
  // The keyword text fills columns 9-39 and line_with pads 40-45 with blanks, so the date lands in
  // 46-53 whatever the other texts hold.
  return line_with({{1, "(00:00) "}, {9, "Requested CHAT log of The Board"}, {46, date}});
}

class ScanLog : public ::testing::Test {
 protected:
  /// Scans a log holding `bytes`.
  void scan(const std::string& bytes) {
    fs.put("BBS/ACTIVITY.LOG", bytes);
    // The day returned goes back into the field that the next scan starts from, as it would from
    // one run to the next. A case that expects a new call day must therefore set it back first.
    last_call_day = scan_log(fs, "BBS/ACTIVITY.LOG", last_call_day, tally, period, call);
    EXPECT_EQ(fs.open_count(), 0) << "the log is closed at its end";
  }

  MemoryFileSystem fs;
  float last_call_day = 0;
  CallTally tally;
  ScanPeriod period;
  CallState call;
};

struct LineOneCase {
  const char* what;
  std::string line_1;
  const char* month;
  float day;
  float year;
  /// What the rest of line 1 counted, read as a line of its own.
  const char* counted;
};

TEST_F(ScanLog, PeriodStartComesFromTheFirstFieldOfLineOne) {
  // Columns are counted within the first field, after its leading blanks and without its quotes:
  // with three blanks in front the date stands in raw columns 49-56 and is still found. A comma
  // outside quotes ends the field, so "abc" is too short to hold a date and the bulletin behind it
  // is counted as a line of its own.
  const LineOneCase cases[] = {
      {"date in columns 46-53", header_line(), "06", 14, 89, ""},
      {"three leading spaces", "   " + header_line("12-01-90"), "12", 1, 90, ""},
      {"shorter than 46", "Activity log of The Board", "", 0, 0, ""},
      {"date cut off", line_with({{1, "Log"}, {46, "06-1"}}), "06", 1, 0, ""},
      {"field ends at a comma", "abc," + event_line("Bulletin #1, read at 06-14-89"), "", 0, 0,
       "bltns_read=1"},
      {"quoted field holds the comma",
       "\"" + line_with({{1, "Log, The Board"}, {46, "06-14-89"}}) + "\" ," +
           event_line("Bulletin #1"),
       "06", 14, 89, "bltns_read=1"},
  };
  for (const LineOneCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Only these two are cleared, which is enough here: no case holds a call line, so the call
    // state and the last call day stay as they were.
    tally = {};
    period = {};
    scan(c.line_1 + "\r\n");
    EXPECT_EQ(period.from_month_text, c.month);
    EXPECT_EQ(period.from_day, c.day);
    EXPECT_EQ(period.from_year, c.year);
    EXPECT_EQ(nonzero_fields(tally), c.counted);
    EXPECT_EQ(period.to_month_text, "");
    EXPECT_EQ(period.to_day, 0);
    EXPECT_EQ(period.to_year, 0);
  }
}

struct LogBodyCase {
  const char* what;
  std::string bytes;  // what follows line 1 and its line end
  const char* counted;
};

TEST_F(ScanLog, EveryLineAfterTheFirstIsClassified) {
  const std::string bulletin = event_line("Bulletin #1");
  const std::string call_text = call_line("14:05", "06-14-89");
  const std::string logoff = logoff_line("14:35");
  // 14:05 to 14:35 gives the 30 minutes, and day 14 against a last call day of 0 gives the one
  // call day. The cases that use this text differ only in their line ends and empty lines, which
  // must not change the counts.
  const char* const whole_call =
      "bltns_read=1 calls_2400=1 minutes_used=30 call_days=1 calls_hour_14=1";
  // In the long line the speed ends exactly at character 255, so the bulletin after it is read as
  // a new line with its own column 9. That call has no "called at", hence calls_no_hour and no
  // call day. A Ctrl-Z drops all that follows it, even the rest of its own line.
  const LogBodyCase cases[] = {
      {"CR", bulletin + "\r" + call_text + "\r" + logoff + "\r", whole_call},
      {"CR LF", bulletin + "\r\n" + call_text + "\r\n" + logoff + "\r\n", whole_call},
      {"CR LF LF", bulletin + "\r\n\n" + call_text + "\r\n\n" + logoff + "\r\n\n", whole_call},
      {"no line end at the end", bulletin + "\r\n" + call_text + "\r\n" + logoff, whole_call},
      {"empty lines", "\r\n" + bulletin + "\r\n\r\n" + call_text + "\r\n\r\n" + logoff + "\r\n",
       whole_call},
      {"Ctrl-Z ends the log", bulletin + "\r\n\x1a" + call_text + "\r\n" + logoff + "\r\n",
       "bltns_read=1"},
      {"Ctrl-Z inside a line",
       bulletin + "\r\n" + event_line("Upload\x1a(ed) GAMES.ARC") + "\r\n" + call_text,
       "bltns_read=1"},
      {"long line in pieces of 255", ending_with("2400 baud.", 255) + bulletin + "\r\n",
       "bltns_read=1 calls_2400=1 calls_no_hour=1"},
      {"nothing after line 1", "", ""},
  };
  for (const LogBodyCase& c : cases) {
    SCOPED_TRACE(c.what);
    tally = {};
    call = {};
    // Without this the first case would leave 14 here, and the later ones would find no new day to
    // count.
    last_call_day = 0;
    scan(header_line() + "\r\n" + c.bytes);
    EXPECT_EQ(nonzero_fields(tally), c.counted);
  }
}

TEST_F(ScanLog, ANightOfCalls) {
  last_call_day = 13;  // the previous run ended on the 13th
  // The minutes are 30 across midnight (23:40 to 00:10), 30 for the local call (00:05 to 00:35)
  // and 15 for the last (02:00 to 02:15), 75 in all; the 01:00 call has no log-off and adds none.
  // The two denials differ only in their time, yet one counts as denied_access and the other as
  // bad_name_used. The last line counts as both an upload and a log-off.
  const std::string log =
      header_line("06-13-89") + "\r\n" +                         //
      call_line("23:40", "06-13-89", "1200 baud.") + "\r\n" +    // same day: not new
      event_line("Downloaded KESTRO.ZIP") + "\r\n" +             //
      logoff_line("00:10") + "\r\n" +                            // +30
      line_with({{1, "4:05"}, {32, "LOCAL LOG ON"}}) + "\r\n" +  // clipped: 00:05, no hour
      event_line("Executed Door #1") + "\r\n" +                  //
      logoff_line("00:35") + "\r\n" +                            // +30
      call_line("01:00", "06-14-89", "300 baud.") + "\r\n" +     // new day
      event_line("Joe denied access at 01:02") + "\r\n" +        //
      event_line("Joe denied access at 01:03") + "\r\n" +        //
      call_line("02:00", "06-14-89") + "\r\n" +                  //
      event_line("Uploaded GAMES.ARC, logged off at 02:15") + "\r\n\x1a";  // +15
  scan(log);
  // The hours add up to the calls: 23, 01 and 02 once each and one call without an hour, against
  // four calls by speed or local log-on.
  EXPECT_EQ(nonzero_fields(tally),
            "calls_2400=1 calls_1200=1 calls_300=1 local_logons=1 downloaded_files=1 "
            "uploaded_files=1 denied_access=1 bad_name_used=1 door_use=1 minutes_used=75 "
            "call_days=1 calls_hour_01=1 calls_hour_02=1 calls_hour_23=1 calls_no_hour=1");
  EXPECT_EQ(period.from_month_text, "06");
  EXPECT_EQ(period.from_day, 13);
  EXPECT_EQ(period.to_month_text, "06");
  EXPECT_EQ(period.to_day, 14);
  EXPECT_EQ(period.to_year, 89);
  EXPECT_EQ(last_call_day, 14);
  EXPECT_EQ(call.in_call, 0);
}

struct FailureCase {
  const char* what;
  const char* data_dir;
  const char* bytes;  // nullptr: no log file at all
  ErrorKind kind;
};

TEST_F(ScanLog, LogThatCannotBeReadFails) {
  // An empty string is a log of no bytes, while nullptr leaves the file out. Blanks alone, or a
  // Ctrl-Z at the front, give no first field to read, so they fail just as the empty log does.
  const FailureCase cases[] = {
      {"empty log", "BBS/", "", ErrorKind::read_past_end},
      {"only blanks", "BBS/", "    ", ErrorKind::read_past_end},
      {"Ctrl-Z first", "BBS/", "\x1a(00:00) log begun 06-14-89\r\n", ErrorKind::read_past_end},
      {"missing log", "", nullptr, ErrorKind::file_not_found},
      {"missing directory", "NOWHERE/", nullptr, ErrorKind::path_not_found},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new file system for each case keeps a log stored by an earlier case from standing in for a
    // missing one.
    MemoryFileSystem files;
    const std::string log_path = std::string(c.data_dir) + "ACTIVITY.LOG";
    if (c.bytes != nullptr) files.put(log_path, c.bytes);
    try {
      scan_log(files, log_path, last_call_day, tally, period, call);
      // Reached only when nothing was thrown; without it such a case would pass unnoticed.
      ADD_FAILURE() << "the scan went through";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), c.kind) << error.what();
    }
    // The log must be closed on the way out of a failed scan too.
    EXPECT_EQ(files.open_count(), 0);
  }
}

}  // namespace
}  // namespace kestro
