#include "driver/run_statistics.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/board_builders.h"
#include "testing/faulty_file_system.h"
#include "testing/fixed_clock.h"
#include "testing/memory_file_system.h"
#include "testing/recording_console.h"

namespace kestro {
namespace {

ConfigFields test_board(const std::string& data_dir, const std::string& hours = "24",
                        const std::string& field9 = "0") {
  return {"TEST BOARD", data_dir,    "ACT.LOG",   hours,  "rep/D.TXT",
          "rep/T.TXT",  "rep/D.ANS", "rep/T.ANS", field9, "5"};
}

std::string config_text(const std::string& data_dir, const std::string& hours = "24",
                        const std::string& field9 = "0") {
  return config_file_bytes(test_board(data_dir, hours, field9));
}

/// KESTRO.DAT after `runs` runs over kLog: a call at 2400 baud of 20 minutes and a
/// bulletin each, one new call day (the 14th after the 5th) counted by the first run only,
/// the period start of the first run's log (the 14th of 91).
std::string totals_after_runs(int runs) {
  TotalsFields totals;
  totals.tally.calls_2400 = static_cast<float>(runs);
  totals.tally.minutes_used = 20.0 * runs;
  totals.tally.bltns_read = static_cast<float>(runs);
  totals.tally.call_days = 1;
  totals.from_day = 14;
  totals.from_year = 91;
  return totals_file_bytes(totals);
}

// The date of the log's start stands in columns 46-53 of line 1; the call line has
// "called at" in column 20, so its time is in columns 30-34 and its date in 39-46.
const char* const kLog =
    "Test board activity log -      started on    06-14-91\r\n"
    "07:42 - ANN PARKER called at 07:42 on 06-14-91 at 2400 baud.\r\n"
    "07:43 - Bulletin 1 read\r\n"
    "08:02 - ANN PARKER logged off at 08:02\r\n";

class RunStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.put("KESTRO.CFG", config_text("data/"));
    fs_.put("data/ACT.LOG", kLog);
    fs_.add_directory("rep");
  }

  int run() {
    console_.shown.clear();
    Platform platform{fs_, clock_, console_};
    int status = run_statistics(platform);
    EXPECT_EQ(fs_.open_count(), 0) << "a file was left open";
    return status;
  }

  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> all;
    for (const std::string& path : fs_.file_paths()) all[path] = fs_.contents(path);
    return all;
  }

  MemoryFileSystem fs_;
  FixedClock clock_{1991, 6, 15, 6 * 3600.0};
  RecordingConsole console_;
};

TEST_F(RunStatisticsTest, FirstRunPrintsTheHeaderWritesTheDailyReportsAndCreatesTheTotals) {
  EXPECT_EQ(run(), 0);
  std::vector<std::string> expected_console = {
      "<clear>",
      "KESTRO Activity Log Statistics",
      "",
      "Reading ACT.LOG from data/",
      "Percentage based on 24 hours per day.",
      "Output for daily report: rep/D.TXT",
      "Output for ANSI daily report: rep/D.ANS",
      "Output for system to date report: rep/T.TXT",
      "Output for ANSI system to date report: rep/T.ANS",
  };
  EXPECT_EQ(console_.shown, expected_console);
  EXPECT_TRUE(fs_.exists("rep/D.TXT"));
  EXPECT_TRUE(fs_.exists("rep/D.ANS"));
  EXPECT_FALSE(fs_.exists("rep/T.TXT"));
  EXPECT_FALSE(fs_.exists("rep/T.ANS"));
  EXPECT_EQ(fs_.contents("data/KESTRO.DAT"), totals_after_runs(1));
  // Only the day of the latest call changes in the settings.
  ConfigFields rewritten = test_board("data/");
  rewritten.last_call_day = "14";
  EXPECT_EQ(fs_.contents("KESTRO.CFG"), config_file_bytes(rewritten));
  EXPECT_EQ(fs_.contents("rep/D.TXT").substr(0, 1), "\xB0");
}

TEST_F(RunStatisticsTest, SecondRunWritesAllFourReportsFromTheSummedTotals) {
  ASSERT_EQ(run(), 0);
  std::string daily_after_first = fs_.contents("rep/D.TXT");
  ASSERT_EQ(run(), 0);
  EXPECT_TRUE(fs_.exists("rep/T.TXT"));
  EXPECT_TRUE(fs_.exists("rep/T.ANS"));
  EXPECT_EQ(fs_.contents("rep/D.TXT"), daily_after_first);
  // The call on the 14th was counted as a new day by the first run only: the day carried
  // in the settings keeps the second run from counting it again.
  EXPECT_EQ(fs_.contents("data/KESTRO.DAT"), totals_after_runs(2));
  EXPECT_EQ(report_line(fs_.contents("rep/T.TXT"), "2400 baud calls:"),
            "      2400 baud calls:      2  100%             SysOp Paged         0");
}

TEST_F(RunStatisticsTest, DataDirectoryIsAPlainPrefix) {
  struct Case {
    const char* data_dir;
    const char* log_path;
    const char* totals_path;
  } cases[] = {
      {"", "ACT.LOG", "KESTRO.DAT"},
      {"BBS", "BBSACT.LOG", "BBSKESTRO.DAT"},  // no separator: the names run together
      {"data/", "data/ACT.LOG", "data/KESTRO.DAT"},
  };
  for (const Case& c : cases) {
    fs_ = MemoryFileSystem();
    fs_.put("KESTRO.CFG", config_text(c.data_dir));
    fs_.put(c.log_path, kLog);
    fs_.add_directory("rep");
    EXPECT_EQ(run(), 0) << c.data_dir;
    EXPECT_TRUE(fs_.exists(c.totals_path)) << c.data_dir;
    EXPECT_EQ(console_.shown[3], std::string("Reading ACT.LOG from ") + c.data_dir);
  }
}

/// What a failing run leaves: its exit status, the console lines it got to print, and
/// which files differ from a run that completed.
TEST_F(RunStatisticsTest, EachFailureEndsTheRunAtItsStepAndLeavesTheEarlierFiles) {
  struct Case {
    const char* name;
    std::function<void(MemoryFileSystem&)> break_board;
    int status;
    std::size_t console_lines;         // the clear included
    std::vector<std::string> written;  // files changed or created by the failing run
  } cases[] = {
      {"no settings file", [](MemoryFileSystem& fs) { fs.remove("KESTRO.CFG"); }, 4, 1, {}},
      {"nine settings fields",
       [](MemoryFileSystem& fs) {
         std::string cfg = config_text("data/");
         fs.put("KESTRO.CFG", cfg.substr(0, cfg.rfind(" 5 \r\n")));
       },
       4,
       1,
       {}},
      {"hours per day with no text form",
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", config_text("data/", "1E39")); },
       5,
       1,
       {}},
      {"no activity log", [](MemoryFileSystem& fs) { fs.remove("data/ACT.LOG"); }, 6, 9, {}},
      {"empty activity log", [](MemoryFileSystem& fs) { fs.put("data/ACT.LOG", ""); }, 6, 9, {}},
      {"no data directory",
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", config_text("gone/")); },
       6,
       9,
       {}},
      {"daily report cannot be created",
       [](MemoryFileSystem& fs) { fs.set_read_only("rep/D.TXT"); },
       7,
       9,
       {}},
      {"ANSI daily report cannot be created",
       [](MemoryFileSystem& fs) { fs.set_read_only("rep/D.ANS"); },
       7,
       9,
       {"rep/D.TXT"}},
      {"totals file too short",
       [](MemoryFileSystem& fs) { fs.put("data/KESTRO.DAT", " 1 , 2 \r\n"); },
       7,
       9,
       {"rep/D.ANS", "rep/D.TXT"}},
      // Totals the run cannot read, known before a report is written: nothing is.
      {"totals file is a directory",
       [](MemoryFileSystem& fs) {
         fs.remove("data/KESTRO.DAT");
         fs.add_directory("data/KESTRO.DAT");
       },
       7,
       9,
       {}},
      {"totals file is a device",
       [](MemoryFileSystem& fs) {
         fs.put_special("data/KESTRO.DAT", MemoryFileSystem::Special::device);
       },
       7,
       9,
       {}},
      {"totals file is a link whose target is missing",
       [](MemoryFileSystem& fs) { fs.put_link("data/KESTRO.DAT", "../share/KESTRO.DAT"); },
       7,
       9,
       {}},
      {"settings file is a FIFO",
       [](MemoryFileSystem& fs) { fs.put_special("KESTRO.CFG", MemoryFileSystem::Special::fifo); },
       4,
       1,
       {}},
      {"activity log is a device",
       [](MemoryFileSystem& fs) {
         fs.put_special("data/ACT.LOG", MemoryFileSystem::Special::device);
       },
       6,
       9,
       {}},
      // A report that would overwrite a file of the board: nothing is written.
      {"system-to-date report is KESTRO.DAT",
       [](MemoryFileSystem& fs) {
         ConfigFields fields = test_board("data/");
         fields.todate_report_path = "data/KESTRO.DAT";
         fs.put("KESTRO.CFG", config_file_bytes(fields));
       },
       7,
       9,
       {}},
      {"ANSI daily report is a link to the activity log",
       [](MemoryFileSystem& fs) { fs.put_link("rep/D.ANS", "../data/ACT.LOG"); },
       7,
       9,
       {}},
      {"system-to-date ANSI report cannot be created",
       [](MemoryFileSystem& fs) { fs.set_read_only("rep/T.ANS"); },
       7,
       9,
       {"rep/D.ANS", "rep/D.TXT", "rep/T.TXT"}},
      {"totals file cannot be written",
       [](MemoryFileSystem& fs) { fs.set_read_only("data/KESTRO.DAT"); },
       8,
       9,
       {"rep/D.ANS", "rep/D.TXT", "rep/T.ANS", "rep/T.TXT"}},
      // KESTRO.DAT and KESTRO.CFG commit together: when the new settings cannot be
      // written, the new totals are not put in place either.
      {"settings file cannot be written",
       [](MemoryFileSystem& fs) { fs.set_read_only("KESTRO.CFG"); },
       9,
       9,
       {"rep/D.ANS", "rep/D.TXT", "rep/T.ANS", "rep/T.TXT"}},
      {"settings number with no text form",
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", config_text("data/", "24", "1E39")); },
       9,
       9,
       {"rep/D.ANS", "rep/D.TXT", "rep/T.ANS", "rep/T.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A board after one completed run, with the reports of that run cleared away so that
    // whatever the failing run writes shows.
    fs_ = MemoryFileSystem();
    SetUp();
    ASSERT_EQ(run(), 0);
    for (const char* report : {"rep/D.TXT", "rep/D.ANS", "rep/T.TXT", "rep/T.ANS"}) {
      fs_.remove(report);
    }
    c.break_board(fs_);
    auto before = files();
    EXPECT_EQ(run(), c.status);
    EXPECT_EQ(console_.shown.size(), c.console_lines);
    std::vector<std::string> written;
    for (const auto& [path, bytes] : files()) {
      auto old = before.find(path);
      if (old == before.end() || old->second != bytes) written.push_back(path);
    }
    for (const auto& [path, bytes] : before) {
      EXPECT_TRUE(fs_.exists(path) || path.find("KESTRO.DAT") != std::string::npos)
          << path << " vanished";
    }
    EXPECT_EQ(written, c.written);
  }
}

TEST_F(RunStatisticsTest, MissingTotalsDirectoryIsNoFirstRun) {
  // Only a missing file is a first run; the totals' directory missing is a failure, even
  // though the log was found (its name runs on from a different prefix).
  fs_ = MemoryFileSystem();
  fs_.put("KESTRO.CFG", config_text(""));
  fs_.put("ACT.LOG", kLog);
  fs_.add_directory("rep");
  fs_.add_directory("KESTRO.DAT");
  EXPECT_EQ(run(), 7);
  EXPECT_FALSE(fs_.exists("rep/T.TXT"));
}

TEST_F(RunStatisticsTest, LocksFallInOneOrderAndARetakeReadsTheSettingsAgain) {
  // The data directory comes before the board's own in the lock order: the lock on the
  // board's directory is given back and taken again after the data directory's, and the
  // settings are read again under both.
  MemoryFileSystem usual = fs_;
  fs_.set_inode("", 100);
  FaultyFileSystem watched(fs_);
  Platform platform{watched, clock_, console_};
  ASSERT_EQ(run_statistics(platform), 0);
  std::vector<std::string> locks_and_reads;
  for (const FaultyFileSystem::Call& call : watched.calls()) {
    if (call.operation == FileOperation::lock_directory) {
      locks_and_reads.push_back("lock " + call.path);
    } else if (call.operation == FileOperation::unlock_directory) {
      locks_and_reads.push_back("unlock " + call.path);
    } else if (call.operation == FileOperation::open_read) {
      locks_and_reads.push_back("read " + call.path);
    }
  }
  const std::vector<std::string> expected = {
      "lock ",   "read KESTRO.CFG", "unlock ",           "lock data/",
      "lock ",   "read KESTRO.CFG", "read data/ACT.LOG", "read data/KESTRO.DAT",
      "unlock ", "unlock data/",
  };
  EXPECT_EQ(locks_and_reads, expected);
  EXPECT_EQ(fs_.open_count(), 0);

  // Whatever the order, the run writes what it always does.
  fs_ = usual;
  ASSERT_EQ(run(), 0);
  auto in_usual_order = files();
  fs_ = usual;
  fs_.set_inode("", 100);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(files(), in_usual_order);
}

TEST_F(RunStatisticsTest, ARetakeCountsWhatAnotherRunLeftInTheSettings) {
  // While this run waits for the data directory, with the board's own lock given back,
  // another run of the board completes: it counted this log's call of the 14th and left
  // that day in KESTRO.CFG. This run must go on from there, not from the day it read
  // first, or the 14th is counted as a new call day a second time.
  ASSERT_EQ(run(), 0);
  const std::string after_one_run = fs_.contents("KESTRO.CFG");
  const std::string totals_after_one_run = fs_.contents("data/KESTRO.DAT");
  ASSERT_EQ(run(), 0);
  const std::string totals_after_two_runs = fs_.contents("data/KESTRO.DAT");

  fs_ = MemoryFileSystem();
  SetUp();
  fs_.set_inode("", 100);
  fs_.set_while_waiting([this, after_one_run, totals_after_one_run](const std::string& dir) {
    if (dir != "data/") return;
    fs_.put("KESTRO.CFG", after_one_run);
    fs_.put("data/KESTRO.DAT", totals_after_one_run);
  });
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(fs_.contents("data/KESTRO.DAT"), totals_after_two_runs);
}

TEST_F(RunStatisticsTest, AFileSystemThatCannotLockRunsUnlocked) {
  ASSERT_EQ(run(), 0);
  auto locked = files();
  fs_ = MemoryFileSystem();
  SetUp();
  fs_.set_cannot_lock();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(files(), locked);
}

}  // namespace
}  // namespace kestro
