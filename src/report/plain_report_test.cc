/*
 * Checks the plain report in four ways: a whole evening line by line, the title lines alone,
 * chosen lines from small made-up logs, and what a failed write leaves behind. Most tests get
 * their lines in memory from plain_report_lines. The title and failure tests also write to a
 * MemoryFileSystem and read the bytes back. Figures come from ReportInputs::figures, whose clock
 * stands at 18:00 on 8 March 1991, so the results do not depend on the day the tests run.
 */
#include "report/plain_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "files/run_error.h"
#include "report/banner_text.h"
#include "report/report_inputs_for_tests.h"
#include "testing/board_builders.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

// Parentheses, not braces: braces would make a two-character string from the number and the byte.
const std::string kRule(78, '\xCD');

std::string shade(std::size_t n) { return std::string(n, '\xB0'); }

// Computes the figures from the inputs as they stand, so a case must finish its changes first.
std::vector<std::string> plain_lines(const ReportInputs& in) {
  return plain_report_lines(in.settings.bbs_name, kBannerText, in.tally, in.period, in.figures());
}

TEST(PlainReport, WholeReportForAnEvening) {
  // 24 calls: each call is 4.1666665 % of them, so 15 calls make 62.4999976 and print 62.
  // 12 messages: 8.333333 % each. 10 transfers: 10 % each. 7 downloads to 3 uploads.
  // 754.5 minutes are 12.575 hours, whose text rounds up to 12.58; 52.39583 % of 24 hours.
  const std::vector<std::string> expected = {
      shade(28) + " The Night Owl BBS " + shade(30),
      shade(21) + " KESTRO Activity Log Statistics " + shade(24),
      kRule,
      "  From Mar  7 91  To Mar  8 91             12.58 Hours of use at 52 %",
      kRule,
      "General Call Statistics",
      "      2400 baud calls:     15   62%             SysOp Paged         3",
      "      1200 baud calls:      6   25%             ANSI Color         18   75%",
      "       300 baud calls:      2    8%             New Users           3   12%",
      "         Local logons:      1    4%             Bltns Read         57",
      "          TOTAL calls:     24                   Doors Use           9",
      kRule,
      "Problem/Special Call Statistics",
      "  Invalid Password          2    8%             Bad Name used       1    4%",
      "  Invalid 2nd Pswd          0    0%             Denied Access       1    4%",
      "  InActive Log Off          3   12%             Change Password     1",
      "  BBS listing added         2                   Change Phone        1",
      kRule,
      "Message Statistics",
      "     Messages Public        9   75%             Messages Pvt        2   17%",
      "     Messages Deleted       3   25%             Comments            1    8%",
      kRule,
      "File Statistics",
      "     Downloaded Files       7  233%             Uploaded Files      3   43%",
      "     Batch File Trans       2   20%             Externat Trans      1   10%",
      kRule,
  };
  EXPECT_EQ(report_differences(expected, plain_lines(evening_on_the_night_owl())), "");
}

// The figures are filled in by hand here, because title_pad is the one figure that the title lines
// read.
TEST(PlainReport, TitleLinesFrameTheBoardName) {
  ReportFigures figures;
  figures.title_pad = 28;  // a name of 20 characters
  const auto twenty = title_lines("Twenty Char BBS Name", kBannerText, figures);
  EXPECT_EQ(twenty[0], shade(27) + " Twenty Char BBS Name " + shade(28));
  EXPECT_EQ(twenty[1], shade(21) + " KESTRO Activity Log Statistics " + shade(24));

  // The left run is 38 - 1 = 37 and the right run 38. The two spaces around the empty name remain.
  figures.title_pad = 38;  // no name at all
  EXPECT_EQ(title_lines("", "", figures)[0], shade(37) + "  " + shade(38));

  // Both runs come out negative, -3 and -2, and are cut to 0. The name itself is neither shortened
  // nor wrapped.
  figures.title_pad = -2;  // a name of 80 characters: no left run
  const std::string long_name(80, 'n');
  EXPECT_EQ(title_lines(long_name, kBannerText, figures)[0], " " + long_name + " ");

  MemoryFileSystem fs;
  TextWriter file = open_for_writing(fs, "TITLE.TXT");
  figures.title_pad = 28;
  write_title_lines(file, "Twenty Char BBS Name", kBannerText, figures);
  close_file(file);
  // In a file each title line ends in CR LF, the second one included; the lines from title_lines
  // carry no ending.
  EXPECT_EQ(fs.contents("TITLE.TXT"), twenty[0] + "\r\n" + twenty[1] + "\r\n");
}

/// A report line, found by its label, as it must read.
struct ExpectedLine {
  // Any part of the line that picks it out will do, from either column.
  const char* label;
  const char* text;
};

TEST(PlainReport, SelectedLines) {
  // Each case changes only the inputs it needs. The set_up functions capture nothing, which lets
  // them convert to plain function pointers.
  const struct {
    const char* name;
    void (*set_up)(ReportInputs&);
    std::vector<ExpectedLine> lines;
  } kCases[] = {
      // 20 calls (5 of them are 25 %) in one day; 90 minutes are 1.50 hours, 6.25 % of 24.
      {"worked lines",
       [](ReportInputs& in) {
         // The fixed clock's day is also 8, so the running day is taken off: 1 + 0.75 - 1 = 0.75,
         // raised to the minimum of 1 day. The factor is then 100 / 24, and 1.5 hours give 6.25 %.
         in.settings.hours_per_day = 24;
         in.settings.last_call_day = 8;
         in.tally.call_days = 1;
         in.tally.calls_2400 = 5;
         in.tally.calls_1200 = 15;
         in.tally.sysop_paged = 2;
         in.tally.minutes_used = 90;
         in.period = {"06", 14, 89, "06", 15, 89};
       },
       {{"2400 baud calls:",
         "      2400 baud calls:      5   25%             SysOp Paged         2"},
        {"Hours of use", "  From Jun 14 89  To Jun 15 89              1.50 Hours of use at  6 %"}}},
      {"shares of three calls",
       [](ReportInputs& in) {
         // 33.33 rounds down to 33 and 66.67 up to 67, so here the printed shares do add up to
         // 100.
         in.tally.calls_2400 = 1;
         in.tally.local_logons = 2;
       },
       {{"2400 baud calls:",
         "      2400 baud calls:      1   33%             SysOp Paged         0"},
        {"Local logons:", "         Local logons:      2   67%             Bltns Read          0"},
        {"TOTAL calls:", "          TOTAL calls:      3                   Doors Use           0"}}},
      // No call line: no end month, day or year, no calls, no messages, no transfers, and
      // a board configured with 0 hours a day.
      {"empty log shows zeros",
       [](ReportInputs& in) {
         // Only the start of the period is set. The end month stays empty and prints as three
         // blanks, and the end day and year print as 0.
         in.period.from_month_text = "06";
         in.period.from_day = 14;
         in.period.from_year = 89;
         // A new user with no calls, and below it downloads with no uploads, would each mean
         // dividing by zero. Both percentages must print as 0.
         in.tally.new_users = 1;
         in.tally.downloaded_files = 4;
       },
       {{"Hours of use", "  From Jun 14 89  To      0  0              0.00 Hours of use at  0 %"},
        {"2400 baud calls:",
         "      2400 baud calls:      0    0%             SysOp Paged         0"},
        {" 300 baud calls:",
         "       300 baud calls:      0    0%             New Users           1    0%"},
        {"Messages Public",
         "     Messages Public        0    0%             Messages Pvt        0    0%"},
        {"Downloaded Files",
         "     Downloaded Files       4    0%             Uploaded Files      0    0%"},
        {"Batch File Trans",
         "     Batch File Trans       0    0%             Externat Trans      0    0%"}}},
      // 1000000 fills 7 of the 8 places; 123456789012 is one digit more than the 11.
      {"wide and negative counts",
       [](ReportInputs& in) {
         in.tally.door_use = -5;
         in.tally.denied_access = 1000000;
         // A float cannot hold this number exactly. The nearest one is 123456790528, which is what
         // the report prints, between the % sign and the space that mark a number too wide for its
         // field.
         in.tally.bltns_read = 123456789012.0f;
       },
       {{"TOTAL calls:", "          TOTAL calls:      0                   Doors Use          -5"},
        {"Invalid 2nd Pswd",
         "  Invalid 2nd Pswd          0    0%             Denied Access 1000000    0%"},
        {"Local logons:",
         "         Local logons:      0    0%             Bltns Read%123456790528 "}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Fresh inputs for each case, so that no count carries over from the one before.
    ReportInputs in;
    c.set_up(in);
    const std::string report = as_file_bytes(plain_lines(in));
    for (const ExpectedLine& line : c.lines) {
      EXPECT_EQ(report_line(report, line.label), line.text) << line.label;
    }
  }
}

// The two halves fail at different points: the first when the file is opened, the second after
// part of the report has been written.
TEST(PlainReport, FailuresReachTheCaller) {
  MemoryFileSystem fs;
  const ReportInputs in = evening_on_the_night_owl();
  fs.put("DAILY.TXT", "old");
  fs.set_read_only("DAILY.TXT");
  try {
    write_plain_report(fs, "DAILY.TXT", {}, in.settings.bbs_name, kBannerText, in.tally, in.period,
                       in.figures());
    // Reached only if nothing was thrown; without it a missing error would pass unnoticed.
    ADD_FAILURE() << "a read-only report was written";
  } catch (const RunError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::access_denied);
  }
  // The old text must survive, so a refused opening may not empty the file first.
  EXPECT_EQ(fs.contents("DAILY.TXT"), "old");

  // A connect time with no text form stops the report at its line; the lines before it
  // stay in the file.
  ReportInputs broken = in;
  broken.tally.minutes_used = INFINITY;
  try {
    write_plain_report(fs, "BROKEN.TXT", {}, broken.settings.bbs_name, kBannerText, broken.tally,
                       broken.period, broken.figures());
    ADD_FAILURE() << "an infinite connect time was written";
  } catch (const RunError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::overflow);
  }
  // The expected lines come from the unbroken inputs, since the broken ones would throw here too.
  // The titles and the first separator do not depend on the connect time, and the fourth line is
  // the one that fails.
  const std::vector<std::string> lines = plain_lines(in);
  EXPECT_EQ(fs.contents("BROKEN.TXT"), as_file_bytes({lines[0], lines[1], lines[2]}));
}

}  // namespace
}  // namespace kestro
