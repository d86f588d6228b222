#include "driver/check_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/run_statistics.h"
#include "testing/fixed_clock.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

class LineConsole : public Console {
 public:
  void clear_screen() override { lines.push_back("<clear>"); }
  void write_line(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

const char* const kConfig =
    "TEST BOARD\r\ndata/\r\nACT.LOG\r\n 24 \r\nrep/D.TXT\r\nrep/T.TXT\r\nrep/D.ANS\r\n"
    "rep/T.ANS\r\n 0 \r\n 5 \r\n";

const char* const kLog =
    "Test board activity log -      started on    06-14-91\r\n"
    "07:42 - ANN PARKER called at 07:42 on 06-14-91 at 2400 baud.\r\n"
    "08:02 - ANN PARKER logged off at 08:02\r\n";

/// Replaces line `number` (from 1) of a CR LF text.
std::string with_line(std::string text, int number, const std::string& line) {
  std::size_t begin = 0;
  for (int i = 1; i < number; ++i) begin = text.find("\r\n", begin) + 2;
  return text.replace(begin, text.find("\r\n", begin) - begin, line);
}

struct Checked {
  int status = -1;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
};

std::map<std::string, std::string> files_of(const MemoryFileSystem& fs) {
  std::map<std::string, std::string> files;
  for (const std::string& path : fs.file_paths()) files[path] = fs.contents(path);
  return files;
}

Checked check(const std::function<void(MemoryFileSystem&)>& change_board) {
  MemoryFileSystem fs;
  fs.put("KESTRO.CFG", kConfig);
  fs.put("data/ACT.LOG", kLog);
  fs.add_directory("rep");
  change_board(fs);
  FixedClock clock{1991, 6, 15, 6 * 3600.0};
  LineConsole console;
  Checked checked;
  checked.before = files_of(fs);
  checked.status = check_board(fs, clock, console);
  checked.after = files_of(fs);
  checked.lines = console.lines;
  for (const std::string& line : console.lines) {
    if (line.rfind("warning: ", 0) == 0) checked.warnings.push_back(line);
  }
  EXPECT_EQ(fs.open_count(), 0) << "the check left a file open";
  return checked;
}

TEST(CheckBoard, CleanBoardShowsEachSettingTheFilesAndCompletes) {
  MemoryFileSystem fs;
  fs.put("KESTRO.CFG", kConfig);
  fs.put("data/ACT.LOG", kLog);
  fs.add_directory("rep");
  const std::map<std::string, std::string> before = files_of(fs);
  FixedClock clock{1991, 6, 15, 6 * 3600.0};
  LineConsole console;
  EXPECT_EQ(check_board(fs, clock, console), 0);
  EXPECT_EQ(files_of(fs), before);
  EXPECT_EQ(fs.open_count(), 0);

  // The files it names are those a run then writes, with the sizes they get.
  LineConsole run_console;
  Platform platform{fs, clock, run_console};
  ASSERT_EQ(run_statistics(platform), 0);
  auto written = [&](const std::string& path) {
    return "would write " + path + ": " + std::to_string(fs.contents(path).size()) + " bytes";
  };
  const std::vector<std::string> expected = {
      "KESTRO Activity Log Statistics",
      "",
      "Reading ACT.LOG from data/",
      "Percentage based on 24 hours per day.",
      "Output for daily report: rep/D.TXT",
      "Output for ANSI daily report: rep/D.ANS",
      "Output for system to date report: rep/T.TXT",
      "Output for ANSI system to date report: rep/T.ANS",
      "KESTRO.CFG line 1 (board name): \"TEST BOARD\" -> \"TEST BOARD\"",
      "KESTRO.CFG line 2 (data directory): \"data/\" -> \"data/\"",
      "KESTRO.CFG line 3 (log name): \"ACT.LOG\" -> \"ACT.LOG\"",
      "KESTRO.CFG line 4 (hours per day): \" 24 \" -> 24",
      "KESTRO.CFG line 5 (daily report): \"rep/D.TXT\" -> \"rep/D.TXT\"",
      "KESTRO.CFG line 6 (system-to-date report): \"rep/T.TXT\" -> \"rep/T.TXT\"",
      "KESTRO.CFG line 7 (ANSI daily report): \"rep/D.ANS\" -> \"rep/D.ANS\"",
      "KESTRO.CFG line 8 (ANSI system-to-date report): \"rep/T.ANS\" -> \"rep/T.ANS\"",
      "KESTRO.CFG line 9 (kept value): \" 0 \" -> 0",
      "KESTRO.CFG line 10 (last call day): \" 5 \" -> 5",
      // A first run: no system-to-date report; the totals and settings are replaced.
      written("rep/D.TXT"),
      written("rep/D.ANS"),
      written("data/KESTRO.DAT"),
      written("KESTRO.CFG"),
      "check: a run now would complete",
  };
  EXPECT_EQ(console.lines, expected);
  EXPECT_FALSE(fs.exists("rep/T.TXT"));
}

TEST(CheckBoard, BrokenBoardsSayWhereARunWouldFailAndLeaveTheBoard) {
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> change_board;
    int status;
    const char* verdict;
  } cases[] = {
      {"no KESTRO.CFG", [](MemoryFileSystem& fs) { fs.remove("KESTRO.CFG"); }, 4,
       "at step 4 (reading KESTRO.CFG): KESTRO.CFG: no such file"},
      {"nine settings",
       [](MemoryFileSystem& fs) {
         std::string config = kConfig;
         fs.put("KESTRO.CFG", config.substr(0, config.rfind(" 5 ")));
       },
       4, "at step 4 (reading KESTRO.CFG): KESTRO.CFG: ends before its tenth setting"},
      {"hours per day too large",
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", with_line(kConfig, 4, " 1E39 ")); }, 5,
       "at step 5 (printing the header): KESTRO.CFG: the hours per day is no finite number"},
      {"no log", [](MemoryFileSystem& fs) { fs.remove("data/ACT.LOG"); }, 6,
       "at step 6 (reading the activity log): data/ACT.LOG: no such file"},
      {"empty log", [](MemoryFileSystem& fs) { fs.put("data/ACT.LOG", ""); }, 6,
       "at step 6 (reading the activity log): data/ACT.LOG: is empty"},
      {"no data directory",
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", with_line(kConfig, 2, "gone/")); }, 6,
       "at step 6 (reading the activity log): gone/: no such directory"},
      {"no report directory",
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", with_line(kConfig, 5, "none/D.TXT")); }, 7,
       "at step 7 (writing the reports): none/D.TXT: no such directory none/"},
      {"report directory read-only", [](MemoryFileSystem& fs) { fs.set_read_only("rep/"); }, 7,
       "at step 7 (writing the reports): rep/D.TXT: permission denied: the directory rep/ may "
       "not be written"},
      {"report file read-only",
       [](MemoryFileSystem& fs) {
         fs.put("rep/D.ANS", "old");
         fs.set_read_only("rep/D.ANS");
       },
       7, "at step 7 (writing the reports): rep/D.ANS: permission denied"},
      {"report is a directory", [](MemoryFileSystem& fs) { fs.add_directory("rep/D.TXT"); }, 7,
       "at step 7 (writing the reports): rep/D.TXT: is a directory"},
      {"report over the log",
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", with_line(kConfig, 7, "data/ACT.LOG")); }, 7,
       "at step 7 (writing the reports): data/ACT.LOG: would overwrite the activity log"},
      {"report over KESTRO.CFG",
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", with_line(kConfig, 5, "KESTRO.CFG")); }, 7,
       "at step 7 (writing the reports): KESTRO.CFG: would overwrite the settings (KESTRO.CFG)"},
      {"short KESTRO.DAT", [](MemoryFileSystem& fs) { fs.put("data/KESTRO.DAT", " 1 , 2 \r\n"); },
       7, "at step 7 (writing the reports): data/KESTRO.DAT: ends before its last total"},
      {"KESTRO.DAT read-only",
       [](MemoryFileSystem& fs) {
         fs.put("data/KESTRO.DAT",
                " 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 \r\n"
                " 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 \r\n"
                ", 14 , 91 , 0 , 0 , 0 , 0 , 0 , 0 \r\n");
         fs.set_read_only("data/KESTRO.DAT");
       },
       8, "at step 8 (saving KESTRO.DAT): data/KESTRO.DAT: permission denied"},
      {"board directory read-only", [](MemoryFileSystem& fs) { fs.set_read_only("./"); }, 9,
       "at step 9 (saving KESTRO.CFG): ./: permission denied: a file here is replaced by a new "
       "one written beside it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Checked checked = check(c.change_board);
    EXPECT_EQ(checked.status, c.status);
    ASSERT_FALSE(checked.lines.empty());
    EXPECT_EQ(checked.lines.back(), std::string("check: a run now would fail ") + c.verdict);
    EXPECT_EQ(checked.after, checked.before);
  }
}

TEST(CheckBoard, WarnsOfWhatIsLegalButAlmostSurelyAMistake) {
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> change_board;
    std::vector<std::string> warnings;
  } cases[] = {
      {"24 hours",
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", with_line(kConfig, 4, " 24 hours")); },
       {"warning: KESTRO.CFG line 4: more text after the hours per day number: \"hours\" is read "
        "as the daily report, and every later setting shifts by one"}},
      {"text after the last call day",
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", with_line(kConfig, 10, " 5 June")); },
       {"warning: KESTRO.CFG line 10: more text after the last call day number: \"June\" is "
        "ignored, and lost when the run rewrites the file"}},
      {"comma in the board name",
       [](MemoryFileSystem& fs) {
         fs.put("KESTRO.CFG", with_line(kConfig, 1, "TEST, BOARD") + " 0 \r\n");
       },
       {"warning: KESTRO.CFG has 11 lines, not ten (one setting a line)",
        "warning: KESTRO.CFG line 1: a comma outside quotes ends the setting there, and what "
        "follows it is read as the next setting"}},
      {"comma inside quotes",
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", with_line(kConfig, 1, "\"TEST, BOARD\"")); },
       {}},
      {"eleven lines",
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", std::string(kConfig) + "spare\r\n"); },
       {"warning: KESTRO.CFG has 11 lines, not ten (one setting a line)"}},
      {"settings on fewer lines",
       [](MemoryFileSystem& fs) {
         fs.put("KESTRO.CFG",
                "TEST BOARD,data/,ACT.LOG\r\n 24 \r\nrep/D.TXT\r\nrep/T.TXT\r\nrep/D.ANS\r\n"
                "rep/T.ANS\r\n 0 \r\n 5 \r\n");
       },
       {"warning: KESTRO.CFG has 8 lines, not ten (one setting a line)",
        "warning: KESTRO.CFG line 1: a comma outside quotes ends the setting there, and what "
        "follows it is read as the next setting"}},
      {"LF-only log",
       [](MemoryFileSystem& fs) {
         std::string log = kLog;
         std::erase(log, '\r');
         fs.put("data/ACT.LOG", log);
       },
       {"warning: data/ACT.LOG: no carriage return in its first 64 KiB; a log with LF-only line "
        "ends counts nothing"}},
      {"log without its header line",
       [](MemoryFileSystem& fs) {
         std::string log = kLog;
         fs.put("data/ACT.LOG", log.substr(log.find("\r\n") + 2));
       },
       {"warning: data/ACT.LOG: its first line has no date (MM-DD-YY) in columns 46-53; the "
        "period would start on 0"}},
      {"two reports in one file",
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", with_line(kConfig, 8, "rep/D.TXT")); },
       {"warning: the daily report and the ANSI system-to-date report are one file, "
        "\"rep/D.TXT\": the later report replaces the earlier"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Checked checked = check(c.change_board);
    EXPECT_EQ(checked.warnings, c.warnings);
    EXPECT_EQ(checked.after, checked.before);
  }
}

TEST(CheckBoard, ShowsTheShiftOfEverySettingAfterATypo) {
  Checked checked =
      check([](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", with_line(kConfig, 4, " 24 hours")); });
  EXPECT_EQ(checked.status, 0);
  const std::vector<std::string> settings(checked.lines.begin() + 8, checked.lines.begin() + 18);
  const std::vector<std::string> expected = {
      "KESTRO.CFG line 1 (board name): \"TEST BOARD\" -> \"TEST BOARD\"",
      "KESTRO.CFG line 2 (data directory): \"data/\" -> \"data/\"",
      "KESTRO.CFG line 3 (log name): \"ACT.LOG\" -> \"ACT.LOG\"",
      "KESTRO.CFG line 4 (hours per day): \" 24 \" -> 24",
      "KESTRO.CFG line 4 (daily report): \"hours\" -> \"hours\"",
      "KESTRO.CFG line 5 (system-to-date report): \"rep/D.TXT\" -> \"rep/D.TXT\"",
      "KESTRO.CFG line 6 (ANSI daily report): \"rep/T.TXT\" -> \"rep/T.TXT\"",
      "KESTRO.CFG line 7 (ANSI system-to-date report): \"rep/D.ANS\" -> \"rep/D.ANS\"",
      "KESTRO.CFG line 8 (kept value): \"rep/T.ANS\" -> 0",
      "KESTRO.CFG line 9 (last call day): \" 0 \" -> 0",
  };
  EXPECT_EQ(settings, expected);
}

TEST(CheckBoard, CodePage437IsShownAsUtf8) {
  Checked checked = check([](MemoryFileSystem& fs) {
    fs.put("KESTRO.CFG", with_line(kConfig, 1, "Caf\x82 \xcd\xcd \"Noir\""));
  });
  EXPECT_EQ(checked.lines.at(8),
            "KESTRO.CFG line 1 (board name): \"Café ══ \\\"Noir\\\"\" -> \"Café ══ \\\"Noir\\\"\"");
}

}  // namespace
}  // namespace kestro
