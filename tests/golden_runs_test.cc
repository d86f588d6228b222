// Golden runs of the real kestro binary with the clock standing still.
//
// How the expected bytes were obtained. The golden files under tests/golden/example were
// worked out from example/data/ACTIVITY.LOG without the program: every count was re-read
// from the log line by line (21 calls: 11 at 2400, 4 at 1200, 3 at 300 baud, 3 local log-ons;
// 498 minutes over the 19 calls that logged off; call days on the 14th, 15th and 16th), and every
// line of every report was checked by hand against the report layouts: labels, field widths, right
// alignment, separators of 78 bytes 205, title fill runs 28/29 for the 18-character board
// name and 21/24 for the 30-character banner, the period line, and each percentage
// recomputed as counter x single(100 / base), with the factor rounded to single precision
// (11 x single(100 / 21) = 52.38 gives 52; 4 x single(100 / 21) = 19.05 gives 19). The frozen
// clock stands at 06:00:00, which is 393260 ticks or 21599.99946 seconds, so the daily
// period is single(3 + 0.2499999938) = 3.25 days (today, the 17th, is not the last call
// day 16), 498 minutes give 8.30 hours and single(single(100 / 78) x 8.3) = 10.641 gives 11;
// in the second run the merged 6 call days give 6.25 days and 996 minutes 16.60 hours at 11.
// The totals files follow the field order of KESTRO.DAT with each number as ' n ' between
// commas; their line 3 begins with "06", the month of the log's first line (06-14-91) that
// the first run keeps before the start's day and year, and the second carries as it is. The
// lines of the cases further down were computed by hand in the same way; the
// arithmetic of each is noted beside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/board_builders.h"
#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

constexpr const char* kFrozenClock = "1991-06-17 06:00:00";

std::string golden(const std::string& name) {
  return read_file(source_dir() + "/tests/golden/" + name);
}

/// Compares a written file with its golden file line by line, so a failure names the line
/// and its label.
void expect_file_matches(const std::string& written_path, const std::string& golden_name) {
  SCOPED_TRACE(golden_name);
  const std::string expected = golden(golden_name);
  ASSERT_FALSE(expected.empty()) << "golden file missing";
  ASSERT_TRUE(file_exists(written_path)) << written_path;
  const std::string actual = read_file(written_path);
  EXPECT_EQ(report_differences(dos_lines(expected), dos_lines(actual)), "");
  EXPECT_TRUE(actual == expected) << "the files differ in their bytes";
}

/// A copy of the example board with nothing left over from a run made in example/ itself.
void fresh_example_board(const ScratchDir& board) {
  copy_example_board(board.path());
  std::filesystem::remove(board / "data/KESTRO.DAT");
  for (const char* report : {"DAILY.TXT", "DAILY.ANS", "TODATE.TXT", "TODATE.ANS"}) {
    std::filesystem::remove(board / (std::string("reports/") + report));
  }
}

TEST(GoldenRuns, ExampleBoardFirstAndSecondRun) {
  ScratchDir board;
  fresh_example_board(board);
  ASSERT_EQ(read_file(board / "KESTRO.CFG"), config_file_bytes(ConfigFields{}));

  ASSERT_EQ(run_kestro(board.path(), kFrozenClock).status, 0);
  expect_file_matches(board / "reports/DAILY.TXT", "example/first/DAILY.TXT");
  expect_file_matches(board / "reports/DAILY.ANS", "example/first/DAILY.ANS");
  expect_file_matches(board / "data/KESTRO.DAT", "example/first/KESTRO.DAT");
  EXPECT_FALSE(file_exists(board / "reports/TODATE.TXT"));
  EXPECT_FALSE(file_exists(board / "reports/TODATE.ANS"));
  // Only the last call day changes: the example board starts at 0, its last call is on the 16th.
  const std::string config_after = config_file_bytes({.last_call_day = "16"});
  EXPECT_EQ(read_file(board / "KESTRO.CFG"), config_after);

  ASSERT_EQ(run_kestro(board.path(), kFrozenClock).status, 0);
  // The same log again: the carried last call day (16) differs from the log's first call
  // day (14), so the daily figures are those of the first run once more.
  expect_file_matches(board / "reports/DAILY.TXT", "example/first/DAILY.TXT");
  expect_file_matches(board / "reports/DAILY.ANS", "example/first/DAILY.ANS");
  expect_file_matches(board / "reports/TODATE.TXT", "example/second/TODATE.TXT");
  expect_file_matches(board / "reports/TODATE.ANS", "example/second/TODATE.ANS");
  expect_file_matches(board / "data/KESTRO.DAT", "example/second/KESTRO.DAT");
  EXPECT_EQ(read_file(board / "KESTRO.CFG"), config_after);
}

// ---------------------------------------------------------------------------------------
// Small boards built in the test, one run each, with the affected lines stated exactly.

/// The log's first line: 45 characters, then the start date in columns 46-53.
constexpr const char* kLogHeader = "Harbour Lights BBS activity log - started on 06-14-91";

constexpr const char* kBoardName = "Harbour Lights BBS";
/// No KESTRO.DAT before the run, or none checked after it.
const std::optional<TotalsFields> kNoTotals;

struct Board {
  std::string bbs_name;
  int hours_per_day;
  std::vector<std::string> log;              // the lines after the header line
  std::optional<TotalsFields> prior_totals;  // KESTRO.DAT before the run
  std::string clock;
};

void build_board(const ScratchDir& dir, const Board& board) {
  std::filesystem::create_directories(dir / "data");
  std::filesystem::create_directories(dir / "reports");
  write_file(dir / "KESTRO.CFG",
             config_file_bytes({.bbs_name = board.bbs_name,
                                .hours_per_day = std::to_string(board.hours_per_day)}));
  std::string log = std::string(kLogHeader) + "\r\n";
  for (const std::string& line : board.log) log += line + "\r\n";
  write_file(dir / "data/ACTIVITY.LOG", log);
  if (board.prior_totals)
    write_file(dir / "data/KESTRO.DAT", totals_file_bytes(*board.prior_totals));
}

std::string shade(int n) { return std::string(n, '\xb0'); }

std::string name_of_length(std::size_t n) {
  std::string name = "Board ";
  while (name.size() < n) name += static_cast<char>('A' + name.size() % 26);
  return name.substr(0, n);
}

std::vector<std::string> calls_at(int count, const char* speed) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back(std::string("09:00 - A CALLER called at 09:00 on 06-16-91 at ") + speed);
  }
  return lines;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ExpectedLine {
  const char* file;   // under the board directory
  std::string label;  // a text that this line of the report alone holds
  std::string text;   // without its CR LF
};

struct RunCase {
  const char* name;
  Board board;
  std::vector<ExpectedLine> lines;
  std::optional<TotalsFields> totals_after = kNoTotals;  // the whole KESTRO.DAT after the run
};

std::vector<RunCase> run_cases() {
  return {
      // No call, message or transfer line, but counts that are shares of those bases, a
      // log-off before any call (08:10 counted from 00:00: 490 minutes, 8.17 hours) and
      // hours_per_day 0: every quotient by zero gives 0, so every percentage shows 0. No
      // call line also leaves the period end empty: three spaces, then ' 0  0'.
      {"zero bases",
       {kBoardName,
        0,
        {"08:00 - ANSI Color selected", "08:00 - NEW USER ADDED: A CALLER from OLD FORGE",
         "08:01 - Password failure for A CALLER", "08:01 - Second password incorrect",
         "08:02 - A CALLER denied access at 08:02", "08:03 - No activity log off",
         "08:04 - Message deleted 12", "08:05 - Batch transfer invoked for 2 files",
         "08:06 - External file transfer, protocol Z", "08:10 - A CALLER logged off at 08:10"},
        kNoTotals,
        kFrozenClock},
       {{"reports/DAILY.TXT", "Hours of use",
         "  From Jun 14 91  To      0  0              8.17 Hours of use at  0 %"},
        {"reports/DAILY.TXT", "2400 baud calls:",
         "      2400 baud calls:      0    0%             SysOp Paged         0"},
        {"reports/DAILY.TXT", "1200 baud calls:",
         "      1200 baud calls:      0    0%             ANSI Color          1    0%"},
        {"reports/DAILY.TXT", " 300 baud calls:",
         "       300 baud calls:      0    0%             New Users           1    0%"},
        {"reports/DAILY.TXT",
         "Local logons:", "         Local logons:      0    0%             Bltns Read          0"},
        {"reports/DAILY.TXT", "Invalid Password",
         "  Invalid Password          1    0%             Bad Name used       1    0%"},
        {"reports/DAILY.TXT", "Invalid 2nd Pswd",
         "  Invalid 2nd Pswd          1    0%             Denied Access       0    0%"},
        {"reports/DAILY.TXT", "InActive Log Off",
         "  InActive Log Off          1    0%             Change Password     0"},
        {"reports/DAILY.TXT", "Messages Public",
         "     Messages Public        0    0%             Messages Pvt        0    0%"},
        {"reports/DAILY.TXT", "Messages Deleted",
         "     Messages Deleted       1    0%             Comments            0    0%"},
        {"reports/DAILY.TXT", "Downloaded Files",
         "     Downloaded Files       0    0%             Uploaded Files      0    0%"},
        {"reports/DAILY.TXT", "Batch File Trans",
         "     Batch File Trans       1    0%             Externat Trans      1    0%"},
        {"reports/DAILY.ANS", "Hours of use",
         "\x1b[1;34mFrom Jun 14 91  To      0  0\x1b[8C      8.17 Hours of use at  0 %"}}},

      // Downloads without uploads: 2 x (100 / 0) gives 0; the transfer base is 2, so the
      // batch share is 1 x single(100 / 2) = 50.
      {"downloads without uploads",
       {kBoardName, 24,
        joined(calls_at(1, "2400 baud."), {"09:01 - Downloaded STARMAP.ZIP, 48128 bytes",
                                           "09:02 - Downloaded TIDES.ARC, 30720 bytes",
                                           "09:03 - Batch transfer invoked for 2 files"}),
        kNoTotals, kFrozenClock},
       {{"reports/DAILY.TXT", "Downloaded Files",
         "     Downloaded Files       2    0%             Uploaded Files      0    0%"},
        {"reports/DAILY.TXT", "Batch File Trans",
         "     Batch File Trans       1   50%             Externat Trans      0    0%"}}},

      // Counts too wide for their fields in the system to date: 9999999 + 1 calls at 2400
      // do not fit 7 places and take the form '%10000000 ', pushing the rest of the line 3
      // columns right (share 10000000 x single(100 / 10000000) = 99.99999747, shown 100);
      // 1000000 denials fit the 8 places of the plain line but not the 6 of the ANSI line
      // (share 9.99999975, shown 10 behind the overflow's own trailing space); the ratio 1000 x
      // (100 / 1) = 100000 overflows '####'
      // and 1 x (100 / 1000) = 0.1 shows 0. The period start is the stored day 1, year 90
      // beside the month of this log's first line.
      {"overflowing fields",
       {kBoardName, 24,
        joined(calls_at(1, "2400 baud."), {"09:05 - Uploaded NEWSLTR.TXT, 2048 bytes",
                                           "09:30 - A CALLER logged off at 09:30"}),
        [] {
          TotalsFields prior;
          prior.tally.calls_2400 = 9999999;
          prior.tally.denied_access = 1000000;
          prior.tally.downloaded_files = 1000;
          prior.from_day = 1;
          prior.from_year = 90;
          return prior;
        }(),
        kFrozenClock},
       {{"reports/TODATE.TXT", "2400 baud calls:",
         "      2400 baud calls:%10000000   100%             SysOp Paged         0"},
        {"reports/TODATE.TXT", "Invalid 2nd Pswd",
         "  Invalid 2nd Pswd          0    0%             Denied Access 1000000   10%"},
        {"reports/TODATE.TXT", "Downloaded Files",
         "     Downloaded Files    1000 %100000 %             Uploaded Files      1    0%"},
        {"reports/TODATE.ANS", "2400 baud calls:",
         "\x1b[6C\x1b[36m2400 baud calls:\x1b[32m%10000000   100%\x1b[13CSysOp Paged\x1b[36m"
         "         0"},
        {"reports/TODATE.ANS", "Invalid 2nd Pswd",
         "\x1b[1;34m  Invalid 2nd Pswd\x1b[31m          0    0%\x1b[13C\x1b[34mDenied Access  "
         "\x1b[31m%1000000    10%"},
        // 30 minutes over single(1 + 0.25) days of 24 hours: 3.3333333 x 0.5 = 1.67, shown 2.
        {"reports/TODATE.TXT", "Hours of use",
         "  From Jun  1 90  To Jun 16 91              0.50 Hours of use at  2 %"}},
       // The sums, the stored start, this run's upload, 30 minutes and one call day.
       [] {
         TotalsFields after;
         after.tally.calls_2400 = 10000000;
         after.tally.denied_access = 1000000;
         after.tally.downloaded_files = 1000;
         after.tally.uploaded_files = 1;
         after.tally.minutes_used = 30;
         after.tally.call_days = 1;
         after.from_day = 1;
         after.from_year = 90;
         return after;
       }()},

      // Two phone-number changes and one door: door_use -1 today, -2 with the stored -1,
      // which reads back from KESTRO.DAT as the negative number it was written as.
      {"negative door use",
       {kBoardName,
        24,
        {"10:00 - Changed phone number to 555-0101", "10:01 - Executed Door 1 - LUNAR MINER",
         "10:02 - Changed phone number to 555-0102"},
        [] {
          TotalsFields prior;
          prior.tally.door_use = -1;
          prior.tally.change_phone = 1;
          prior.from_day = 14;
          prior.from_year = 91;
          return prior;
        }(),
        kFrozenClock},
       {{"reports/DAILY.TXT",
         "TOTAL calls:", "          TOTAL calls:      0                   Doors Use          -1"},
        {"reports/DAILY.TXT", "BBS listing added",
         "  BBS listing added         0                   Change Phone        2"},
        {"reports/DAILY.ANS", "TOTAL Calls:",
         "\x1b[10C\x1b[32mTOTAL Calls:\x1b[37m      0\x1b[19C\x1b[32mDoor Use\x1b[36m           "
         "-1"},
        {"reports/TODATE.TXT",
         "TOTAL calls:", "          TOTAL calls:      0                   Doors Use          -2"},
        {"reports/TODATE.TXT", "BBS listing added",
         "  BBS listing added         0                   Change Phone        3"}},
       [] {
         TotalsFields after;
         after.tally.door_use = -2;
         after.tally.change_phone = 3;
         after.from_day = 14;
         after.from_year = 91;
         return after;
       }()},

      // Calls from the console only: a local log-on carries no call date, so the period
      // end stays empty while the one call is 100% of the calls. 19:30 to 20:00 is 30
      // minutes; no call day, so the period is raised to 1 day: 4.1666665 x 0.5 gives 2.
      {"empty end month",
       {kBoardName,
        24,
        {"19:30 - Operator at the console LOCAL LOG ON", "20:00 - SYSOP logged off at 20:00"},
        kNoTotals,
        kFrozenClock},
       {{"reports/DAILY.TXT", "Hours of use",
         "  From Jun 14 91  To      0  0              0.50 Hours of use at  2 %"},
        {"reports/DAILY.TXT",
         "Local logons:", "         Local logons:      1  100%             Bltns Read          0"},
        {"reports/DAILY.ANS", "Hours of use",
         "\x1b[1;34mFrom Jun 14 91  To      0  0\x1b[8C      0.50 Hours of use at  2 %"}}},

      // The last call is today (the 17th) at noon, 06:00 to 12:00: single(1 + 0.4999999876)
      // = 1.5 days, less the day already counted, 0.5, raised to 1; 6 hours at
      // single(100 / 24) = 4.1666665 give 24.999999, shown 25.
      {"last call today",
       {kBoardName,
        24,
        {"06:00 - A CALLER called at 06:00 on 06-17-91 at 2400 baud.",
         "12:00 - A CALLER logged off at 12:00"},
        kNoTotals,
        "1991-06-17 12:00:00"},
       {{"reports/DAILY.TXT", "Hours of use",
         "  From Jun 14 91  To Jun 17 91              6.00 Hours of use at 25 %"}}},

      // The factor is rounded to single before it multiplies: with 24 calls, 3 x
      // single(100 / 24) = 12.4999995 shows 12 and 21 x 4.1666665 = 87.4999967 shows 87,
      // where the exact quotients 12.5 and 87.5 would round up.
      {"single precision factor",
       {kBoardName, 24, joined(calls_at(21, "2400 baud."), calls_at(3, "300 baud.")), kNoTotals,
        kFrozenClock},
       {{"reports/DAILY.TXT", "2400 baud calls:",
         "      2400 baud calls:     21   87%             SysOp Paged         0"},
        {"reports/DAILY.TXT", " 300 baud calls:",
         "       300 baud calls:      3   12%             New Users           0    0%"},
        {"reports/DAILY.TXT",
         "TOTAL calls:", "          TOTAL calls:     24                   Doors Use           0"}}},

      // Title fill runs: 38 - L/2 - 1 on the left, 38 - L/2 on the right, halves to even.
      {"board name of 20 characters",
       {name_of_length(20), 24, calls_at(1, "2400 baud."), kNoTotals, kFrozenClock},
       {{"reports/DAILY.TXT", name_of_length(20),
         shade(27) + " " + name_of_length(20) + " " + shade(28)},
        {"reports/DAILY.ANS", name_of_length(20),
         shade(27) + " " + name_of_length(20) + " " + shade(28)}}},
      {"board name of 21 characters",
       {name_of_length(21), 24, calls_at(1, "2400 baud."), kNoTotals, kFrozenClock},
       {{"reports/DAILY.TXT", name_of_length(21),
         shade(26) + " " + name_of_length(21) + " " + shade(28)},
        {"reports/DAILY.ANS", name_of_length(21),
         shade(26) + " " + name_of_length(21) + " " + shade(28)}}},
      {"board name of 75 characters",
       {name_of_length(75), 24, calls_at(1, "2400 baud."), kNoTotals, kFrozenClock},
       {{"reports/DAILY.TXT", name_of_length(75), " " + name_of_length(75) + " "},
        {"reports/DAILY.ANS", name_of_length(75), " " + name_of_length(75) + " "}}},
      // 76 characters make the left run -1: it stays empty and the line grows to 78.
      {"board name of 76 characters",
       {name_of_length(76), 24, calls_at(1, "2400 baud."), kNoTotals, kFrozenClock},
       {{"reports/DAILY.TXT", name_of_length(76), " " + name_of_length(76) + " "},
        {"reports/DAILY.TXT", "KESTRO Activity Log Statistics",
         shade(21) + " KESTRO Activity Log Statistics " + shade(24)}}},
  };
}

TEST(GoldenRuns, AffectedLinesOfSmallBoards) {
  for (const RunCase& c : run_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    build_board(dir, c.board);
    ASSERT_EQ(run_kestro(dir.path(), c.board.clock).status, 0);
    for (const ExpectedLine& expected : c.lines) {
      SCOPED_TRACE(std::string(expected.file) + " line " + expected.label);
      ASSERT_TRUE(file_exists(dir / expected.file));
      EXPECT_EQ(report_line(read_file(dir / expected.file), expected.label), expected.text);
    }
    if (c.totals_after) {
      EXPECT_EQ(read_file(dir / "data/KESTRO.DAT"), totals_file_bytes(*c.totals_after));
    }
  }
}

}  // namespace
}  // namespace kestro::e2e
