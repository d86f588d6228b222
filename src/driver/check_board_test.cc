#include "driver/check_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/run_statistics.h"
#include "testing/board_builders.h"
#include "testing/fixed_clock.h"
#include "testing/memory_file_system.h"
#include "testing/recording_console.h"

namespace kestro {
namespace {

// The log begins on 06-14-91 (columns 46-53 of line 1) and holds one call.
const char* const kLog =
    "Test board activity log -      started on    06-14-91\r\n"
    "07:42 - ANN PARKER called at 07:42 on 06-14-91 at 2400 baud.\r\n"
    "08:02 - ANN PARKER logged off at 08:02\r\n";

std::map<std::string, std::string> files_of(const MemoryFileSystem& fs) {
  std::map<std::string, std::string> files;
  for (const std::string& path : fs.file_paths()) files[path] = fs.contents(path);
  return files;
}

/// A board with these settings, the log above and an empty report directory.
void set_up_board(MemoryFileSystem& fs, const ConfigFields& fields) {
  fs.put("KESTRO.CFG", config_file_bytes(fields));
  fs.put("data/ACTIVITY.LOG", kLog);
  fs.add_directory("reports");
}

struct Checked {
  int status = -1;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
};

Checked check(const ConfigFields& fields,
              const std::function<void(MemoryFileSystem&)>& change_board = {}) {
  MemoryFileSystem fs;
  set_up_board(fs, fields);
  if (change_board) change_board(fs);
  FixedClock clock{1991, 6, 15, 6 * 3600.0};
  RecordingConsole console;
  Checked checked;
  checked.before = files_of(fs);
  checked.status = check_board(fs, clock, console);
  checked.after = files_of(fs);
  checked.lines = console.shown;
  for (const std::string& line : console.shown) {
    if (line.rfind("warning: ", 0) == 0) checked.warnings.push_back(line);
  }
  EXPECT_EQ(fs.open_count(), 0) << "the check left a file open";
  return checked;
}

ConfigFields with(void (*change)(ConfigFields&)) {
  ConfigFields fields;
  change(fields);
  return fields;
}

TEST(CheckBoard, CleanBoardShowsEachSettingTheFilesAndCompletes) {
  MemoryFileSystem fs;
  ConfigFields fields;
  fields.last_call_day = "5";
  set_up_board(fs, fields);
  const std::map<std::string, std::string> before = files_of(fs);
  FixedClock clock{1991, 6, 15, 6 * 3600.0};
  RecordingConsole console;
  EXPECT_EQ(check_board(fs, clock, console), 0);
  EXPECT_EQ(files_of(fs), before);
  EXPECT_EQ(fs.open_count(), 0);

  // The files it names are those a run then writes, with the sizes they get.
  RecordingConsole run_console;
  Platform platform{fs, clock, run_console};
  ASSERT_EQ(run_statistics(platform), 0);
  auto written = [&](const std::string& path) {
    return "would write " + path + ": " + std::to_string(fs.contents(path).size()) + " bytes";
  };
  const std::vector<std::string> expected = {
      "KESTRO Activity Log Statistics",
      "",
      "Reading ACTIVITY.LOG from data/",
      "Percentage based on 24 hours per day.",
      "Output for daily report: reports/DAILY.TXT",
      "Output for ANSI daily report: reports/DAILY.ANS",
      "Output for system to date report: reports/TODATE.TXT",
      "Output for ANSI system to date report: reports/TODATE.ANS",
      "KESTRO.CFG line 1 (board name): \"Kestrel's Nest BBS\" -> \"Kestrel's Nest BBS\"",
      "KESTRO.CFG line 2 (data directory): \"data/\" -> \"data/\"",
      "KESTRO.CFG line 3 (log name): \"ACTIVITY.LOG\" -> \"ACTIVITY.LOG\"",
      "KESTRO.CFG line 4 (hours per day): \" 24 \" -> 24",
      "KESTRO.CFG line 5 (daily report): \"reports/DAILY.TXT\" -> \"reports/DAILY.TXT\"",
      "KESTRO.CFG line 6 (system-to-date report): \"reports/TODATE.TXT\" -> "
      "\"reports/TODATE.TXT\"",
      "KESTRO.CFG line 7 (ANSI daily report): \"reports/DAILY.ANS\" -> \"reports/DAILY.ANS\"",
      "KESTRO.CFG line 8 (ANSI system-to-date report): \"reports/TODATE.ANS\" -> "
      "\"reports/TODATE.ANS\"",
      "KESTRO.CFG line 9 (kept value): \" 0 \" -> 0",
      "KESTRO.CFG line 10 (last call day): \" 5 \" -> 5",
      // A first run: no system-to-date report; the totals and settings are replaced.
      written("reports/DAILY.TXT"),
      written("reports/DAILY.ANS"),
      written("data/KESTRO.DAT"),
      written("KESTRO.CFG"),
      "check: a run now would complete",
  };
  EXPECT_EQ(console.shown, expected);
  EXPECT_FALSE(fs.exists("reports/TODATE.TXT"));
}

TEST(CheckBoard, BrokenBoardsSayWhereARunWouldFailAndLeaveTheBoard) {
  TotalsFields totals;
  totals.from_day = 14;
  totals.from_year = 91;
  const std::string totals_bytes = totals_file_bytes(totals);
  struct Case {
    const char* what;
    ConfigFields fields;
    std::function<void(MemoryFileSystem&)> change_board;
    int status;
    const char* verdict;
  } cases[] = {
      {"no KESTRO.CFG",
       {},
       [](MemoryFileSystem& fs) { fs.remove("KESTRO.CFG"); },
       4,
       "at step 4 (reading KESTRO.CFG): KESTRO.CFG: no such file"},
      {"nine settings",
       {},
       [](MemoryFileSystem& fs) {
         const std::string config = fs.contents("KESTRO.CFG");
         fs.put("KESTRO.CFG", config.substr(0, config.rfind(" 0 ")));
       },
       4,
       "at step 4 (reading KESTRO.CFG): KESTRO.CFG: ends before its tenth setting"},
      {"hours per day too large",
       with([](ConfigFields& f) { f.hours_per_day = "1E39"; }),
       {},
       5,
       "at step 5 (printing the header): KESTRO.CFG: the hours per day is no finite number"},
      {"no log",
       {},
       [](MemoryFileSystem& fs) { fs.remove("data/ACTIVITY.LOG"); },
       6,
       "at step 6 (reading the activity log): data/ACTIVITY.LOG: no such file"},
      {"empty log",
       {},
       [](MemoryFileSystem& fs) { fs.put("data/ACTIVITY.LOG", ""); },
       6,
       "at step 6 (reading the activity log): data/ACTIVITY.LOG: is empty"},
      {"no data directory",
       with([](ConfigFields& f) { f.data_dir = "gone/"; }),
       {},
       6,
       "at step 6 (reading the activity log): gone/: no such directory"},
      {"no report directory",
       with([](ConfigFields& f) { f.daily_report_path = "none/DAILY.TXT"; }),
       {},
       7,
       "at step 7 (writing the reports): none/DAILY.TXT: no such directory none/"},
      {"report directory read-only",
       {},
       [](MemoryFileSystem& fs) { fs.set_read_only("reports/"); },
       7,
       "at step 7 (writing the reports): reports/DAILY.TXT: permission denied: the directory "
       "reports/ may not be written"},
      {"report file read-only",
       {},
       [](MemoryFileSystem& fs) {
         fs.put("reports/DAILY.ANS", "old");
         fs.set_read_only("reports/DAILY.ANS");
       },
       7,
       "at step 7 (writing the reports): reports/DAILY.ANS: permission denied"},
      {"report is a directory",
       {},
       [](MemoryFileSystem& fs) { fs.add_directory("reports/DAILY.TXT"); },
       7,
       "at step 7 (writing the reports): reports/DAILY.TXT: is a directory"},
      {"report over the log",
       with([](ConfigFields& f) { f.daily_ansi_report_path = "data/ACTIVITY.LOG"; }),
       {},
       7,
       "at step 7 (writing the reports): data/ACTIVITY.LOG: would overwrite the activity log"},
      {"report over KESTRO.DAT",
       with([](ConfigFields& f) { f.daily_report_path = "data/KESTRO.DAT"; }),
       {},
       7,
       "at step 7 (writing the reports): data/KESTRO.DAT: would overwrite KESTRO.DAT"},
      {"report over KESTRO.CFG",
       with([](ConfigFields& f) { f.daily_report_path = "KESTRO.CFG"; }),
       {},
       7,
       "at step 7 (writing the reports): KESTRO.CFG: would overwrite KESTRO.CFG"},
      {"short KESTRO.DAT",
       {},
       [](MemoryFileSystem& fs) { fs.put("data/KESTRO.DAT", " 1 , 2 \r\n"); },
       7,
       "at step 7 (writing the reports): data/KESTRO.DAT: ends before its last total"},
      {"KESTRO.DAT read-only",
       {},
       [&](MemoryFileSystem& fs) {
         fs.put("data/KESTRO.DAT", totals_bytes);
         fs.set_read_only("data/KESTRO.DAT");
       },
       8,
       "at step 8 (saving KESTRO.DAT): data/KESTRO.DAT: permission denied"},
      // The save fails while the new version is written under its temporary name: the
      // verdict names the file the operator knows.
      {"settings number with no text form",
       with([](ConfigFields& f) { f.cfg_field9 = "1E39"; }),
       {},
       9,
       "at step 9 (saving KESTRO.CFG): KESTRO.CFG: a number too large for its text form"},
      {"board directory read-only",
       {},
       [](MemoryFileSystem& fs) { fs.set_read_only("./"); },
       9,
       "at step 9 (saving KESTRO.CFG): ./: permission denied: a file here is replaced by a new "
       "one written beside it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Checked checked = check(c.fields, c.change_board);
    EXPECT_EQ(checked.status, c.status);
    ASSERT_FALSE(checked.lines.empty());
    EXPECT_EQ(checked.lines.back(), std::string("check: a run now would fail ") + c.verdict);
    EXPECT_EQ(checked.after, checked.before);
  }
}

TEST(CheckBoard, ReportsMayGoToADeviceButNotIntoAFifo) {
  Checked device = check(
      with([](ConfigFields& f) { f.daily_report_path = "dev/null"; }),
      [](MemoryFileSystem& fs) { fs.put_special("dev/null", MemoryFileSystem::Special::device); });
  EXPECT_EQ(device.status, 0);
  EXPECT_EQ(device.lines.back(), "check: a run now would complete");
  EXPECT_EQ(device.after, device.before);

  Checked fifo = check({}, [](MemoryFileSystem& fs) {
    fs.put_special("reports/DAILY.TXT", MemoryFileSystem::Special::fifo);
  });
  EXPECT_EQ(fifo.status, 7);
  EXPECT_EQ(fifo.lines.back(),
            "check: a run now would fail at step 7 (writing the reports): reports/DAILY.TXT: not "
            "a regular file but a FIFO, which a run writes only while something reads it");
}

TEST(CheckBoard, WarnsOfWhatIsLegalButAlmostSurelyAMistake) {
  struct Case {
    const char* what;
    ConfigFields fields;
    std::function<void(MemoryFileSystem&)> change_board;
    std::vector<std::string> warnings;
  } cases[] = {
      {"the example board", {}, {}, {}},
      {"24 hours",
       with([](ConfigFields& f) { f.hours_per_day = "24 hours"; }),
       {},
       {"warning: KESTRO.CFG line 4: more text after the hours per day number: \"hours\" is read "
        "as the daily report, and every later setting shifts by one"}},
      {"text after the last call day",
       with([](ConfigFields& f) { f.last_call_day = "5 June"; }),
       {},
       {"warning: KESTRO.CFG line 10: more text after the last call day number: \"June\" is "
        "ignored, and lost when the run rewrites the file"}},
      {"comma in the board name",
       with([](ConfigFields& f) { f.bbs_name = "Kestrel's Nest, BBS"; }),
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", fs.contents("KESTRO.CFG") + " 0 \r\n"); },
       {"warning: KESTRO.CFG has 11 lines, not ten (one setting a line)",
        "warning: KESTRO.CFG line 1: a comma outside quotes ends the setting there, and what "
        "follows it is read as the next setting"}},
      {"comma inside quotes",
       with([](ConfigFields& f) { f.bbs_name = "\"Kestrel's Nest, BBS\""; }),
       {},
       {}},
      {"eleven lines",
       {},
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", fs.contents("KESTRO.CFG") + "spare\r\n"); },
       {"warning: KESTRO.CFG has 11 lines, not ten (one setting a line)"}},
      {"settings on fewer lines",
       with([](ConfigFields& f) { f.bbs_name = "Kestrel's Nest BBS,data/,ACTIVITY.LOG"; }),
       [](MemoryFileSystem& fs) {
         // The second and third line go: their settings stand on line 1.
         std::string config = fs.contents("KESTRO.CFG");
         const std::size_t second = config.find("\r\n") + 2;
         config.erase(second, config.find("\r\n", config.find("\r\n", second) + 2) + 2 - second);
         fs.put("KESTRO.CFG", config);
       },
       {"warning: KESTRO.CFG has 8 lines, not ten (one setting a line)",
        "warning: KESTRO.CFG line 1: a comma outside quotes ends the setting there, and what "
        "follows it is read as the next setting"}},
      {"LF-only log",
       {},
       [](MemoryFileSystem& fs) {
         std::string log = kLog;
         std::erase(log, '\r');
         fs.put("data/ACTIVITY.LOG", log);
       },
       {"warning: data/ACTIVITY.LOG: no carriage return in its first 64 KiB; a log with LF-only "
        "line ends counts nothing"}},
      {"log without its header line",
       {},
       [](MemoryFileSystem& fs) {
         const std::string log = kLog;
         fs.put("data/ACTIVITY.LOG", log.substr(log.find("\r\n") + 2));
       },
       {"warning: data/ACTIVITY.LOG: its first line has no date (MM-DD-YY) in columns 46-53; "
        "the period would start on 0"}},
      {"two reports in one file",
       with([](ConfigFields& f) { f.todate_ansi_report_path = "reports/DAILY.TXT"; }),
       {},
       {"warning: the daily report and the ANSI system-to-date report are one file, "
        "\"reports/DAILY.TXT\": the later report replaces the earlier"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Checked checked = check(c.fields, c.change_board);
    EXPECT_EQ(checked.warnings, c.warnings);
    EXPECT_EQ(checked.after, checked.before);
  }
}

TEST(CheckBoard, ShowsTheShiftOfEverySettingAfterATypo) {
  Checked checked = check(with([](ConfigFields& f) { f.hours_per_day = "24 hours"; }));
  EXPECT_EQ(checked.status, 0);
  const std::vector<std::string> settings(checked.lines.begin() + 8, checked.lines.begin() + 18);
  const std::vector<std::string> expected = {
      "KESTRO.CFG line 1 (board name): \"Kestrel's Nest BBS\" -> \"Kestrel's Nest BBS\"",
      "KESTRO.CFG line 2 (data directory): \"data/\" -> \"data/\"",
      "KESTRO.CFG line 3 (log name): \"ACTIVITY.LOG\" -> \"ACTIVITY.LOG\"",
      "KESTRO.CFG line 4 (hours per day): \" 24 \" -> 24",
      "KESTRO.CFG line 4 (daily report): \"hours \" -> \"hours \"",
      "KESTRO.CFG line 5 (system-to-date report): \"reports/DAILY.TXT\" -> \"reports/DAILY.TXT\"",
      "KESTRO.CFG line 6 (ANSI daily report): \"reports/TODATE.TXT\" -> \"reports/TODATE.TXT\"",
      "KESTRO.CFG line 7 (ANSI system-to-date report): \"reports/DAILY.ANS\" -> "
      "\"reports/DAILY.ANS\"",
      "KESTRO.CFG line 8 (kept value): \"reports/TODATE.ANS\" -> 0",
      "KESTRO.CFG line 9 (last call day): \" 0 \" -> 0",
  };
  EXPECT_EQ(settings, expected);
}

TEST(CheckBoard, CodePage437IsShownAsUtf8) {
  Checked checked = check(with([](ConfigFields& f) { f.bbs_name = "Caf\x82 \xcd\xcd \"Noir\""; }));
  EXPECT_EQ(checked.lines.at(8),
            "KESTRO.CFG line 1 (board name): \"Café ══ \\\"Noir\\\"\" -> \"Café ══ \\\"Noir\\\"\"");
}

}  // namespace
}  // namespace kestro
