/*
 * Pins the ANSI colour report byte for byte, escape sequences included, so a changed colour code
 * fails even where a screen would look the same. One test checks a whole evening's report, one
 * compares its first two lines with those of the plain report, and one feeds counts that fill or
 * overrun their fields. Each builds a ReportInputs, derives the figures from it and calls
 * ansi_report_lines, so no file is written.
 */
#include "report/ansi_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/banner_text.h"
#include "report/plain_report.h"
#include "report/report_inputs_for_tests.h"
#include "testing/board_builders.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

// The escape stands before the 78 bytes because it colours what follows it, and that colour lasts
// into the next lines until another escape changes it.
std::string rule(const std::string& colour) { return colour + std::string(78, '\xCD'); }

// The figures are worked out afresh from the inputs at each call, so settings and counts must be
// changed before it.
std::vector<std::string> ansi_lines(const ReportInputs& in) {
  return ansi_report_lines(in.settings.bbs_name, kBannerText, in.tally, in.period, in.figures());
}

// Characters as a terminal receives them: an escape counts as one, like any byte.
TEST(AnsiReport, WholeReportForAnEvening) {
  // The values of the plain report of the same evening, in the same places.
  const std::vector<std::string> expected = {
      std::string(28, '\xB0') + " The Night Owl BBS " + std::string(30, '\xB0'),
      std::string(21, '\xB0') + " KESTRO Activity Log Statistics " + std::string(24, '\xB0'),
      rule("\x1B[32m"),
      "\x1B[1;34mFrom Mar  7 91  To Mar  8 91\x1B[8C     12.58 Hours of use at 52 %",
      rule("\x1B[0;32;40m"),
      "\x1B[1mGeneral Call Statistics",
      "\x1B[6C\x1B[36m2400 baud calls:\x1B[32m     15   62%\x1B[13CSysOp Paged\x1B[36m         3",
      "\x1B[6C1200 baud calls:\x1B[32m      6   25%\x1B[13CANSI Color  \x1B[36m       18   75%",
      "\x1B[7C300 baud calls:\x1B[32m      2    8%\x1B[13C\x1B[34mNew Users\x1B[36m"
      "           3   12%",
      "\x1B[9CLocal Logons:\x1B[32m      1    4%\x1B[13CBltns Read\x1B[36m         57",
      "\x1B[10C\x1B[32mTOTAL Calls:\x1B[37m     24\x1B[19C\x1B[32mDoor Use\x1B[36m            9",
      rule("\x1B[0;31;40m"),
      "Problem/Special Call Statistics",
      "\x1B[34m  Invalid Password\x1B[31m          2    8%"
      "\x1B[13C\x1B[34mBad Name Used\x1B[31m       1    4%",
      "\x1B[1;34m  Invalid 2nd Pswd\x1B[31m          0    0%"
      "\x1B[13C\x1B[34mDenied Access  \x1B[31m     1    4%",
      "\x1B[34m  InActive Log Off\x1B[31m          3   12%"
      "\x1B[13C\x1B[34mChange Password\x1B[31m     1",
      "\x1B[34m  BBS listing added\x1B[31m         2\x1B[19C\x1B[34mChange Phone\x1B[31m        1",
      rule("\x1B[32m"),
      "\x1B[0;32;40mMessage Statistics",
      "\x1B[5C\x1B[1mMessages Public \x1B[31m       9   75%"
      "\x1B[13C\x1B[32mMessages Pvt  \x1B[31m      2   17%",
      "\x1B[5C\x1B[32mMessages Deleted\x1B[31m       3   25%"
      "\x1B[13C\x1B[32mComments\x1B[31m            1    8%",
      rule("\x1B[34m"),
      "\x1B[0;34;40mFile Statistics",
      "\x1B[5C\x1B[31m Downloaded Files\x1B[0;31;40m       7  233%"
      "\x1B[13C\x1B[1;32mUploaded Files\x1B[0;35;40m      3   43%",
      "\x1B[5C\x1B[31m Batch File Trans\x1B[0;31;40m       2   20%"
      "\x1B[13C\x1B[1;32mExternal Trans\x1B[0;35;40m      1   10%",
      rule("\x1B[1;34m"),
      "\x1B[0m",
  };
  EXPECT_EQ(report_differences(expected, ansi_lines(evening_on_the_night_owl())), "");
}

// The 20 characters of the name give title_pad 38 - 20 / 2 = 28, hence runs of 27 and 28.
TEST(AnsiReport, OpensLikeThePlainReportAndResetsAtTheEnd) {
  ReportInputs in = evening_on_the_night_owl();
  in.settings.bbs_name = "Twenty Char BBS Name";
  const std::vector<std::string> ansi = ansi_lines(in);
  const std::vector<std::string> plain =
      plain_report_lines(in.settings.bbs_name, kBannerText, in.tally, in.period, in.figures());
  EXPECT_EQ(ansi[0], plain[0]);
  EXPECT_EQ(ansi[1], plain[1]);
  EXPECT_EQ(ansi[0].find('\x1B'), std::string::npos);
  EXPECT_EQ(ansi[1].find('\x1B'), std::string::npos);
  // The reset is a line of its own at the very end, so that text shown after the report does not
  // inherit its last colour.
  EXPECT_EQ(ansi.back(), "\x1B[0m");
}

// A number too wide for its field is printed whole between a % sign and a space, which pushes the
// rest of the line to the right. 1000000 has 7 digits for 6 places, so its share follows after
// five spaces instead of four.
TEST(AnsiReport, NarrowerFieldsOverflowFirst) {
  ReportInputs in;
  in.tally.denied_access = 1000000;  // fits plain line 15, not the 6 places here
  // The minus sign takes up one of the field's places.
  in.tally.door_use = -5;
  in.tally.sysop_paged = 1234567936.0f;  // exactly fills the 10 places here
  const std::string report = as_file_bytes(ansi_lines(in));
  // The line is found by its left-hand label, while the count under test stands in the right-hand
  // column.
  EXPECT_EQ(report_line(report, "Invalid 2nd Pswd"),
            "\x1B[1;34m  Invalid 2nd Pswd\x1B[31m          0    0%"
            "\x1B[13C\x1B[34mDenied Access  \x1B[31m%1000000     0%");
  EXPECT_EQ(
      report_line(report, "TOTAL Calls:"),
      "\x1B[10C\x1B[32mTOTAL Calls:\x1B[37m      0\x1B[19C\x1B[32mDoor Use\x1B[36m           -5");
  EXPECT_EQ(
      report_line(report, "2400 baud calls:"),
      "\x1B[6C\x1B[36m2400 baud calls:\x1B[32m      0    0%\x1B[13CSysOp Paged\x1B[36m1234567936");
}

}  // namespace
}  // namespace kestro
