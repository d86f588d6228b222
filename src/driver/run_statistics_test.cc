#include "driver/run_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commit/file_replacement.h"
#include "driver/board_locks.h"
#include "testing/board_builders.h"
#include "testing/faulty_file_system.h"
#include "testing/fixed_clock.h"
#include "testing/memory_file_system.h"
#include "testing/recording_console.h"
#include "testing/recording_diagnostics.h"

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
/// the period start of the first run's log (June the 14th of 91), its month kept in the
/// text before the day.
std::string totals_after_runs(int runs) {
  TotalsFields totals;
  totals.tally.calls_2400 = static_cast<float>(runs);
  totals.tally.minutes_used = 20.0 * runs;
  totals.tally.bltns_read = static_cast<float>(runs);
  totals.tally.call_days = 1;
  totals.from_day = 14;
  totals.from_year = 91;
  totals.spare_text = "06";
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

TEST_F(RunStatisticsTest, TheToDatePeriodKeepsTheMonthItsStatisticsBeganIn) {
  const auto log_of = [](const std::string& header_date, const std::string& call_date) {
    return "Test board activity log -      started on    " + header_date +
           "\r\n"
           "07:42 - ANN PARKER called at 07:42 on " +
           call_date + " at 2400 baud.\r\n";
  };
  const auto from_line = [this](const std::string& report) {
    return report_line(fs_.contents(report), "  From ");
  };
  // Begun in December; the log of a later month gives the daily period only.
  fs_.put("data/ACT.LOG", log_of("12-14-90", "12-14-90"));
  ASSERT_EQ(run(), 0);
  fs_.put("data/ACT.LOG", log_of("01-03-91", "01-03-91"));
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(from_line("rep/D.TXT").substr(0, 28), "  From Jan  3 91  To Jan  3 ");
  EXPECT_EQ(from_line("rep/T.TXT").substr(0, 28), "  From Dec 14 90  To Jan  3 ");

  // A KESTRO.DAT made before the month was kept, or whose text is no month, reads the
  // month of this log's first line as before.
  for (const char* text : {"", "13", "Dec"}) {
    SCOPED_TRACE(text);
    const std::string totals = fs_.contents("data/KESTRO.DAT");
    const std::size_t line3 = totals.find("\r\n", totals.find("\r\n") + 2) + 2;
    ASSERT_EQ(totals.substr(line3, 3), "12,");
    fs_.put("data/KESTRO.DAT", totals.substr(0, line3) + text + totals.substr(line3 + 2));
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(from_line("rep/T.TXT").substr(0, 16), "  From Jan 14 90");
    // The text is carried as it is: the month is not put back.
    const std::string after = fs_.contents("data/KESTRO.DAT");
    EXPECT_EQ(after.substr(line3, std::string(text).size() + 1), std::string(text) + ",");
    fs_.put("data/KESTRO.DAT",
            after.substr(0, line3) + "12" + after.substr(line3 + std::string(text).size()));
  }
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
      // The files the save makes beside KESTRO.DAT and KESTRO.CFG are the board's too,
      // there or not yet, beside a link's target as beside the link.
      {"daily report is the new KESTRO.DAT's temporary",
       [](MemoryFileSystem& fs) {
         ConfigFields fields = test_board("data/");
         fields.daily_report_path = temporary_path("data/KESTRO.DAT");
         fs.put("KESTRO.CFG", config_file_bytes(fields));
       },
       7,
       9,
       {}},
      {"system-to-date report is a temporary of KESTRO.CFG left by a killed run",
       [](MemoryFileSystem& fs) {
         ConfigFields fields = test_board("data/");
         fields.todate_report_path = temporary_path("KESTRO.CFG");
         fs.put("KESTRO.CFG", config_file_bytes(fields));
         fs.put(temporary_path("KESTRO.CFG"), "left by a killed run");
       },
       7,
       9,
       {}},
      {"ANSI daily report is a link to a temporary of KESTRO.DAT left by a killed run",
       [](MemoryFileSystem& fs) {
         fs.put(temporary_path("data/KESTRO.DAT"), "left by a killed run");
         fs.put_link("rep/D.ANS", "../data/.KESTRO.DAT.kestro-partial");
       },
       7,
       9,
       {}},
      {"ANSI daily report is the journal beside KESTRO.CFG",
       [](MemoryFileSystem& fs) {
         ConfigFields fields = test_board("data/");
         fields.daily_ansi_report_path = ".KESTRO.CFG.kestro-journal";
         fs.put("KESTRO.CFG", config_file_bytes(fields));
       },
       7,
       9,
       {}},
      // So are the lock files the run keeps, made by this very run or an earlier one.
      {"daily report is KESTRO.CFG's lock file",
       [](MemoryFileSystem& fs) {
         ConfigFields fields = test_board("data/");
         fields.daily_report_path = ".KESTRO.CFG.kestro-lock";
         fs.put("KESTRO.CFG", config_file_bytes(fields));
       },
       7,
       9,
       {}},
      {"system-to-date report is a link to KESTRO.DAT's lock file",
       [](MemoryFileSystem& fs) { fs.put_link("rep/T.TXT", "../data/.KESTRO.DAT.kestro-lock"); },
       7,
       9,
       {}},
      {"ANSI system-to-date report is the backup beside the target of KESTRO.DAT's link",
       [](MemoryFileSystem& fs) {
         fs.put("share/TOTALS", fs.contents("data/KESTRO.DAT"));
         fs.put_link("data/KESTRO.DAT", "../share/TOTALS");
         ConfigFields fields = test_board("data/");
         fields.todate_ansi_report_path = "share/.TOTALS.kestro-old";
         fs.put("KESTRO.CFG", config_file_bytes(fields));
       },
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

// Whoever may write the reports' directory may put a link to a file of the board in a
// report's place at any moment, even after the run's check of the report paths: here, at
// the very moment the report is opened. The report is refused on the file it opened, and
// the board's files stay as they were; one the report would have created is not left.
TEST_F(RunStatisticsTest, ALinkSwappedInAsAReportIsOpenedIsRefusedOnTheFileOpened) {
  const struct {
    const char* name;
    const char* link_target;  // from rep/
    bool first_run;
  } kTargets[] = {
      {"the activity log", "../data/ACT.LOG", false},
      {"KESTRO.DAT", "../data/KESTRO.DAT", false},
      {"KESTRO.CFG", "../KESTRO.CFG", false},
      {"the KESTRO.DAT a first run creates", "../data/KESTRO.DAT", true},
      {"KESTRO.DAT's temporary", "../data/.KESTRO.DAT.kestro-partial", false},
      {"KESTRO.CFG's journal", "../.KESTRO.CFG.kestro-journal", false},
  };
  // A first run writes the daily reports only.
  const struct {
    const char* path;
    bool daily;
  } kReports[] = {
      {"rep/D.TXT", true}, {"rep/D.ANS", true}, {"rep/T.TXT", false}, {"rep/T.ANS", false}};
  for (const auto& target : kTargets) {
    for (const auto& report : kReports) {
      if (target.first_run && !report.daily) continue;
      SCOPED_TRACE(std::string(report.path) + " swapped for a link to " + target.name);
      fs_ = MemoryFileSystem();
      SetUp();
      if (!target.first_run) {
        ASSERT_EQ(run(), 0);
      }
      std::map<std::string, std::string> before = files();
      int swaps = 0;
      fs_.set_at_open_write([&](const std::string& path) {
        if (path == report.path && swaps++ == 0) fs_.put_link(path, target.link_target);
      });
      EXPECT_EQ(run(), 7);
      EXPECT_EQ(swaps, 1);
      EXPECT_TRUE(fs_.is_link(report.path));
      std::map<std::string, std::string> after = files();
      for (auto* board : {&before, &after}) {
        std::erase_if(*board, [](const auto& file) { return file.first.starts_with("rep/"); });
      }
      EXPECT_EQ(after, before);
    }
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

constexpr const char* kBoardLock = ".KESTRO.CFG.kestro-lock";
constexpr const char* kDataLock = "data/.KESTRO.DAT.kestro-lock";

/// The locks and reads of a run as it made them, the tries of a wait as one, and the renames
/// of its commit as one.
std::vector<std::string> locks_and_reads(const FaultyFileSystem& watched) {
  std::vector<std::string> seen;
  for (const FaultyFileSystem::Call& call : watched.calls()) {
    std::string line;
    if (call.operation == FileOperation::lock_file) {
      line = "lock " + call.path;
    } else if (call.operation == FileOperation::unlock_file) {
      line = "unlock " + call.path;
    } else if (call.operation == FileOperation::open_read) {
      line = "read " + call.path;
    } else if (call.operation == FileOperation::rename) {
      line = "the commit's renames";
    } else {
      continue;
    }
    if (seen.empty() || seen.back() != line) seen.push_back(line);
  }
  return seen;
}

TEST_F(RunStatisticsTest, KestroCfgIsLockedFirstThenKestroDatBothHeldToTheEnd) {
  // The data lock held elsewhere for three seconds: the run waits for it holding the
  // first, and gives neither back until it is done.
  fs_.set_lock_state(kDataLock, LockState::busy);
  FakeSteadyClock steady;
  steady.set_after_sleep([&, start = steady.seconds()](double now) {
    EXPECT_TRUE(fs_.holds_lock(kBoardLock));
    if (now - start >= 3) fs_.set_lock_state(kDataLock, LockState::taken);
  });
  FaultyFileSystem watched(fs_);
  Platform platform{watched, clock_, console_, nullptr, &steady};
  ASSERT_EQ(run_statistics(platform), 0);
  EXPECT_GE(steady.seconds() - FakeSteadyClock().seconds(), 3);
  const std::vector<std::string> expected = {
      "lock .KESTRO.CFG.kestro-lock",
      "read KESTRO.CFG",
      "lock data/.KESTRO.DAT.kestro-lock",
      "read data/ACT.LOG",
      "read data/KESTRO.DAT",
      // The journal's digest of the old KESTRO.CFG, from the backup that holds it.
      "read .KESTRO.CFG.kestro-old",
      "the commit's renames",
      "unlock data/.KESTRO.DAT.kestro-lock",
      "unlock .KESTRO.CFG.kestro-lock",
  };
  EXPECT_EQ(locks_and_reads(watched), expected);
  EXPECT_EQ(fs_.open_count(), 0);
  // The lock files stay, and are all the run made beside its usual files.
  EXPECT_EQ(fs_.lock_file_paths(), (std::vector<std::string>{kBoardLock, kDataLock}));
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

TEST_F(RunStatisticsTest, ALockHeldElsewhereEndsTheRunWith75AndChangesNothing) {
  // Either lock held by another process for longer than a run waits.
  for (const bool board : {true, false}) {
    SCOPED_TRACE(board ? kBoardLock : kDataLock);
    fs_ = MemoryFileSystem();
    SetUp();
    ASSERT_EQ(run(), 0);
    const auto before = files();
    fs_.set_lock_state(board ? kBoardLock : kDataLock, LockState::busy);
    FakeSteadyClock steady;
    RecordingDiagnostics diagnostics;
    Platform platform{fs_, clock_, console_, &diagnostics, &steady};
    console_.shown.clear();
    RunFailure failure;
    EXPECT_EQ(run_statistics(platform, &failure), 75);
    EXPECT_EQ(failure.kind, ErrorKind::lock_held);
    EXPECT_EQ(files(), before);
    EXPECT_EQ(fs_.open_count(), 0);
    // The screen is cleared first in any case; KESTRO.DAT's lock comes after the header.
    EXPECT_EQ(console_.shown.size() > 1, !board);
    EXPECT_EQ(diagnostics.lines().size(), 2u);
    EXPECT_EQ(steady.seconds() - FakeSteadyClock().seconds(), kLockWaitSeconds);
  }
}

TEST_F(RunStatisticsTest, ALockGivenBackDuringTheWaitLetsTheRunCountAsUsual) {
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(run(), 0);
  const auto after_two_runs = files();
  fs_ = MemoryFileSystem();
  SetUp();
  ASSERT_EQ(run(), 0);
  // The other run ends three seconds into this one's wait for KESTRO.DAT's lock.
  fs_.set_lock_state(kDataLock, LockState::busy);
  FakeSteadyClock steady;
  steady.set_after_sleep([&, start = steady.seconds()](double now) {
    if (now - start >= 3) fs_.set_lock_state(kDataLock, LockState::taken);
  });
  RecordingDiagnostics diagnostics;
  Platform platform{fs_, clock_, console_, &diagnostics, &steady};
  EXPECT_EQ(run_statistics(platform), 0);
  EXPECT_EQ(files(), after_two_runs);
  EXPECT_EQ(
      diagnostics.lines(),
      std::vector<std::string>{"kestro: waiting for the lock on data/.KESTRO.DAT.kestro-lock, "
                               "held by another process (giving up after 60 seconds)\n"});
}

TEST_F(RunStatisticsTest, ARunWaitsAMinuteInAllForBothLocks) {
  struct Case {
    const char* what;
    double board_held;
    double data_held;
    int status;
    double ends;  // seconds waited when the run has its locks, or gives up
  };
  const Case cases[] = {
      {"KESTRO.CFG's for 40 s, KESTRO.DAT's for 100 s", 40, 100, 75, kLockWaitSeconds},
      {"KESTRO.CFG's for 40 s, KESTRO.DAT's for 50 s", 40, 50, 0, 50},
      {"KESTRO.CFG's free, KESTRO.DAT's for 3 s", 0, 3, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs_ = MemoryFileSystem();
    SetUp();
    ASSERT_EQ(run(), 0);
    const auto before = files();
    if (c.board_held > 0) fs_.set_lock_state(kBoardLock, LockState::busy);
    fs_.set_lock_state(kDataLock, LockState::busy);
    FakeSteadyClock steady;
    steady.set_after_sleep([&, start = steady.seconds()](double now) {
      if (now - start >= c.board_held) fs_.set_lock_state(kBoardLock, LockState::taken);
      if (now - start >= c.data_held) fs_.set_lock_state(kDataLock, LockState::taken);
    });
    RecordingDiagnostics diagnostics;
    Platform platform{fs_, clock_, console_, &diagnostics, &steady};
    EXPECT_EQ(run_statistics(platform), c.status);
    EXPECT_NEAR(steady.seconds() - FakeSteadyClock().seconds(), c.ends, kLockLongestPause);
    EXPECT_EQ(fs_.open_count(), 0);
    if (c.status == 0) {
      EXPECT_NE(files(), before);
      continue;
    }
    EXPECT_EQ(files(), before);
    ASSERT_FALSE(diagnostics.lines().empty());
    EXPECT_EQ(diagnostics.lines().back(),
              "kestro: gave up waiting for the lock on data/.KESTRO.DAT.kestro-lock, held by "
              "another process, after 60 seconds of waiting for the board's locks in all; "
              "nothing was changed (status 75)\n");
  }
}

TEST_F(RunStatisticsTest, ALockFileThatCannotBeMadeStopsTheRunWithItsFilesStatus) {
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> change;
    int status;
    bool header_printed;
  };
  const Case cases[] = {
      {"KESTRO.CFG's directory read-only", [](MemoryFileSystem& fs) { fs.set_read_only(""); }, 9,
       false},
      {"a FIFO at KESTRO.CFG's lock file",
       [](MemoryFileSystem& fs) { fs.put_special(kBoardLock, MemoryFileSystem::Special::fifo); }, 9,
       false},
      {"the data directory read-only", [](MemoryFileSystem& fs) { fs.set_read_only("data/"); }, 8,
       true},
      {"a link at KESTRO.DAT's lock file",
       [](MemoryFileSystem& fs) { fs.put_link(kDataLock, "ACT.LOG"); }, 8, true},
      // As before the lock files: the data directory is where the log is looked for.
      {"no data directory",
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", config_text("gone/")); }, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs_ = MemoryFileSystem();
    SetUp();
    c.change(fs_);
    const auto before = files();
    EXPECT_EQ(run(), c.status);
    EXPECT_EQ(console_.shown.size() > 1, c.header_printed);
    EXPECT_EQ(files(), before);
  }
}

TEST_F(RunStatisticsTest, TheRecoveryLocksKestroDatBeforeItTouchesAnyFileOfTheCommit) {
  // A run killed after its renames left its journal; the next one finds KESTRO.DAT's lock
  // held (another board's run saving its own files there, say).
  ASSERT_EQ(run(), 0);
  const auto after_one_run = files();
  fs_ = MemoryFileSystem();
  SetUp();
  int sync_after_renames = 0;
  {
    MemoryFileSystem copy = fs_;
    FaultyFileSystem counting(copy);
    Platform platform{counting, clock_, console_};
    ASSERT_EQ(run_statistics(platform), 0);
    for (std::size_t i = 0; i < counting.calls().size(); ++i) {
      const FaultyFileSystem::Call& call = counting.calls()[i];
      if (call.operation == FileOperation::rename && call.path == ".KESTRO.CFG.kestro-partial") {
        sync_after_renames = static_cast<int>(i) + 2;
      }
    }
  }
  ASSERT_GT(sync_after_renames, 0);
  {
    FaultyFileSystem dying(fs_);
    dying.fail_every_call_from(sync_after_renames, ErrorKind::file_failure);
    Platform platform{dying, clock_, console_};
    ASSERT_EQ(run_statistics(platform), 8);
  }
  ASSERT_TRUE(fs_.exists(journal_path("KESTRO.CFG")));
  const auto left = files();

  for (const double held : {1e9, 3.0}) {
    SCOPED_TRACE(held > 60 ? "held all along" : "held for 3 s");
    fs_.set_lock_state(kDataLock, LockState::busy);
    FakeSteadyClock steady;
    steady.set_after_sleep([&, start = steady.seconds()](double now) {
      // Nothing of the commit is touched while the lock is another's.
      EXPECT_EQ(files(), left);
      if (now - start >= held) fs_.set_lock_state(kDataLock, LockState::taken);
    });
    FaultyFileSystem watched(fs_);
    Platform platform{watched, clock_, console_, nullptr, &steady};
    const int status = run_statistics(platform);
    if (held > 60) {
      EXPECT_EQ(status, 75);
      EXPECT_EQ(files(), left);
      continue;
    }
    EXPECT_EQ(status, 0);
    const std::vector<std::string> seen = locks_and_reads(watched);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], "lock .KESTRO.CFG.kestro-lock");
    EXPECT_EQ(seen[1], "read .KESTRO.CFG.kestro-journal");
    EXPECT_EQ(seen[2], "lock data/.KESTRO.DAT.kestro-lock");
    // Put back, then counted once.
    EXPECT_EQ(files(), after_one_run);
  }
}

}  // namespace
}  // namespace kestro
