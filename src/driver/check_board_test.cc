/*
 * Runs check_board on boards held in memory and compares what it shows and returns with fixed
 * lines and with what a real run does. A board is built by set_up_board, altered by a case's own
 * function and handed to check_board; its files are copied before and after, since a check may
 * change none of them. Several tests build the same board a second time and let run_night work on
 * it, so that the check's verdict and warnings are held to the run's own words. The tables of
 * cases carry whole sentences, so a change of wording in the driver has to be made here too. Time
 * comes from fixed clocks, and waits for a lock from a fake steady clock.
 */
#include "driver/check_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/night_run.h"
#include "driver/run_statistics.h"
#include "testing/board_builders.h"
#include "testing/faulty_file_system.h"
#include "testing/fixed_clock.h"
#include "testing/memory_file_system.h"
#include "testing/recording_console.h"
#include "testing/recording_diagnostics.h"

namespace kestro {
namespace {

// The log begins on 06-14-91 (columns 46-53 of line 1) and holds one call.
const char* const kLog =
    "Test board activity log -      started on    06-14-91\r\n"
    "07:42 - ANN PARKER called at 07:42 on 06-14-91 at 2400 baud.\r\n"
    "08:02 - ANN PARKER logged off at 08:02\r\n";

// Copies each path with its bytes, so that comparing two copies finds a changed, an added and a
// removed file alike. The copy is independent of `fs`: one taken before a check still holds the
// old bytes afterwards.
std::map<std::string, std::string> files_of(const MemoryFileSystem& fs) {
  std::map<std::string, std::string> files;
  for (const std::string& path : fs.file_paths()) files[path] = fs.contents(path);
  return files;
}

/// A board with these settings, the log above and an empty report directory.
void set_up_board(MemoryFileSystem& fs, const ConfigFields& fields) {
  // No KESTRO.DAT and no KESTRO.HIS are put here, so the plain board is a first run with its
  // history off. A case that needs totals or a history adds them itself.
  fs.put("KESTRO.CFG", config_file_bytes(fields));
  fs.put("data/ACTIVITY.LOG", kLog);
  // The default settings send the reports to this directory; without it a run would stop at step 7
  // with "no such directory" instead of completing.
  fs.add_directory("reports");
}

// What one check gave, kept after the board itself is gone. `lines` holds the whole console output
// in order and `warnings` the lines of it that begin with "warning: ", prefix included. The status
// starts at -1, which no case expects, so a status that was never set cannot pass for a result.
struct Checked {
  int status = -1;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
};

// Builds a fresh board, checks it once and returns all that was seen. No Diagnostics and no steady
// clock are given, so a case about waiting for a lock has to call check_board itself, as does one
// that goes on using the board afterwards.
Checked check(const ConfigFields& fields,
              const std::function<void(MemoryFileSystem&)>& change_board = {}) {
  MemoryFileSystem fs;
  set_up_board(fs, fields);
  // Comes after the standard board, so a case can replace or remove its files, and before the copy
  // in `before`, so that the case's own changes are not taken for the check's. An empty function
  // counts as false and is skipped.
  if (change_board) change_board(fs);
  // The last figure is seconds since midnight: 6 * 3600.0 is 06:00, on the morning after the day
  // the log was started.
  FixedClock clock{1991, 6, 15, 6 * 3600.0};
  RecordingConsole console;
  Checked checked;
  checked.before = files_of(fs);
  checked.status = check_board(fs, clock, console);
  checked.after = files_of(fs);
  checked.lines = console.shown;
  for (const std::string& line : console.shown) {
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // the prefix. The closing line "check: a run now would complete, with 1 warning" begins with
    // "check: " and is not collected.
    if (line.rfind("warning: ", 0) == 0) checked.warnings.push_back(line);
  }
  // Also covers the checks that end in a failure, where files have to be closed on the way out.
  // EXPECT rather than ASSERT, because a function that returns a value cannot be left by an
  // ASSERT.
  EXPECT_EQ(fs.open_count(), 0) << "the check left a file open";
  return checked;
}

/// The night's run on the same board as `check`: its status and its lines on standard error.
std::pair<int, std::vector<std::string>> run_night_on(
    const ConfigFields& fields, const std::function<void(MemoryFileSystem&)>& change_board) {
  // A board of its own, built by the same two steps as in `check`: the run writes reports, totals
  // and settings, and must not meet a board that something else has already worked on. The case's
  // function is therefore called once for each board and has to give the same result both times.
  MemoryFileSystem fs;
  set_up_board(fs, fields);
  if (change_board) change_board(fs);
  FixedClock clock{1991, 6, 15, 6 * 3600.0};
  RecordingConsole console;
  RecordingDiagnostics diagnostics;
  // The diagnostics have to be passed here, because the run's warnings and its failure line go
  // there and not to the console.
  Platform platform{fs, clock, console, &diagnostics};
  const int status = run_night(platform);
  EXPECT_EQ(fs.open_count(), 0) << "the run left a file open";
  return {status, diagnostics.lines()};
}

// Goes through a file system that records its calls. The run inside the check reads the log and
// leaves its first bytes in the notes; board_warnings is given those bytes. Were they not handed
// on, it would open the log itself and the count below would be 2.
TEST(CheckBoard, TheLogIsOpenedOnceForTheRunAndItsWarnings) {
  // A log with LF-only line ends and no date in line 1: both warnings come from its first
  // bytes as the check's run read them.
  MemoryFileSystem memory;
  set_up_board(memory, ConfigFields());
  memory.put("data/ACTIVITY.LOG", "Test board activity log\nANN PARKER called\n");
  // Used only for its record of calls; no failure is asked of it, so each call does what the
  // memory file system behind it does.
  FaultyFileSystem fs(memory);
  FixedClock clock{1991, 6, 15, 6 * 3600.0};
  RecordingConsole console;
  EXPECT_EQ(check_board(fs, clock, console), kCompletesWithWarningsStatus);
  int log_openings = 0;
  for (const FaultyFileSystem::Call& call : fs.calls()) {
    // The comparison counts as 1 or 0 when added. Only openings for reading under the log's own
    // path count, so the readings of KESTRO.CFG leave the sum alone.
    log_openings += call.operation == FileOperation::open_read && call.path == "data/ACTIVITY.LOG";
  }
  EXPECT_EQ(log_openings, 1);
  // Looks for the beginning of a sentence only, which is enough to tell that the warning came. The
  // full wording is held by WarnsOfWhatIsLegalButAlmostSurelyAMistake.
  const auto warned = [&](const std::string& words) {
    return std::any_of(console.shown.begin(), console.shown.end(), [&](const std::string& line) {
      return line.starts_with("warning: data/ACTIVITY.LOG: " + words);
    });
  };
  EXPECT_TRUE(warned("no carriage return in its first 64 KiB"));
  EXPECT_TRUE(warned("its first line has no date"));
}

// Gives the default settings with one change, as an expression, so that a table of cases can state
// its settings in place. It takes a plain function pointer, so only a lambda that captures nothing
// can be passed.
ConfigFields with(void (*change)(ConfigFields&)) {
  ConfigFields fields;
  change(fields);
  return fields;
}

// Checks a board and then lets the run work on that same board, so that the files and sizes the
// check foretold can be compared with those really written. The board must be unchanged in
// between, or the run would start from something other than what the check saw; hence the
// comparison with `before` comes first.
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
  // The run prints its header to a console of its own; on the check's console those lines would
  // stand a second time and spoil the comparison.
  Platform platform{fs, clock, run_console};
  // ASSERT, because `written` reads the sizes of files that are there only once the run has
  // completed.
  ASSERT_EQ(run_statistics(platform), 0);
  // Makes the line the check should have shown from the file as the run left it. It may be called
  // only after the run: KESTRO.CFG, for one, is rewritten by it, and the size that counts is the
  // new one.
  auto written = [&](const std::string& path) {
    return "would write " + path + ": " + std::to_string(fs.contents(path).size()) + " bytes";
  };
  // The order is part of what is held: the run's header, one line a setting, the history, the
  // files in the order they are written, and the verdict last. No "totals:" line stands here,
  // since a board without KESTRO.DAT has no start month to complete.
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
      "history: off (no data/KESTRO.HIS; touch it to start one)",
      // A first run: no system-to-date report; the totals and settings are replaced.
      written("reports/DAILY.TXT"),
      written("reports/DAILY.ANS"),
      written("data/KESTRO.DAT"),
      written("KESTRO.CFG"),
      "check: a run now would complete",
  };
  EXPECT_EQ(console.shown, expected);
  // The header names this report, but a first run does not write it. That agrees with the list
  // above, which has no "would write" line for it.
  EXPECT_FALSE(fs.exists("reports/TODATE.TXT"));
}

// The advice depends on the spare text of KESTRO.DAT alone: "05" is taken as a month, while an
// empty text, the operator's words and "13", which is past the twelfth month, are not. A board
// without the file gets no advice, as there is nothing to put a month into.
TEST(CheckBoard, TellsABoardWhoseTotalsKeepNoStartMonthWhereToPutOne) {
  const std::string advice =
      "totals: data/KESTRO.DAT keeps no month for the start of its period (day 5 of 91), so "
      "the system-to-date reports take the month of the log's first line: to keep the month "
      "the statistics began in, put its two digits (01 to 12) before the first comma of line 3";
  // A null `spare_text` and an empty one mean different boards: with null no KESTRO.DAT is made,
  // with "" the file is there and holds no month.
  const struct {
    const char* what;
    const char* spare_text;  // nullptr: no KESTRO.DAT
    bool advised;
  } cases[] = {
      {"a first run", nullptr, false},
      {"totals made before the month was kept", "", true},
      {"a note of the operator's", "Begun in May", true},
      {"no month", "13", true},
      {"the month kept", "05", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Checked checked = check({}, [&c](MemoryFileSystem& fs) {
      if (!c.spare_text) return;
      // Starts from complete first-run totals and changes the spare text only, so the file loads
      // without error. The day 5 of 91 in the advice comes from these totals.
      TotalsFields totals = first_run_totals();
      totals.spare_text = c.spare_text;
      fs.put("data/KESTRO.DAT", totals_file_bytes(totals));
    });
    EXPECT_EQ(checked.status, 0);
    // Compares whole lines and counts them, so advice that is shown twice fails as well as advice
    // that is missing.
    EXPECT_EQ(std::count(checked.lines.begin(), checked.lines.end(), advice), c.advised ? 1 : 0);
    // Advice, not a warning: the check's verdict stays the run's.
    EXPECT_TRUE(checked.warnings.empty());
    EXPECT_EQ(checked.after, checked.before);
  }
}

// The warning needs three things together: no KESTRO.DAT, a system-to-date report with something
// in it, and a history that names no night. The cases take these away one at a time. Where one is
// missing the warning must stay out, whether the run completes (status 0) or fails (status 7).
TEST(CheckBoard, WarnsThatTheTotalsStartAfreshWhereTheReportsShowEarlierNights) {
  const std::string fresh =
      "warning: no data/KESTRO.DAT, but reports/TODATE.ANS holds a system-to-date report of "
      "earlier nights: a run starts the totals afresh, making data/KESTRO.DAT from tonight's "
      "log alone";
  // `none` leaves KESTRO.HIS out, `empty` puts a file of no bytes, which switches the history on
  // with 0 nights, and `one_night` lets a run add a night to that file.
  enum class History { none, empty, one_night };
  const struct {
    const char* what;
    const char* todate_ansi;  // nullptr: no such report
    bool totals;
    History history;
    int status;
    bool warned;
  } cases[] = {
      {"a system-to-date report and no KESTRO.DAT", "last night's\r\n", false, History::none, 3,
       true},
      {"a history begun with no night yet", "last night's\r\n", false, History::empty, 3, true},
      {"KESTRO.DAT there", "last night's\r\n", true, History::none, 0, false},
      {"a first run", nullptr, false, History::none, 0, false},
      {"an empty report", "", false, History::none, 0, false},
      // The history names the KESTRO.DAT of its last night: a run without it fails instead.
      {"a history of a night", "last night's\r\n", false, History::one_night, 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Checked checked = check({}, [&c](MemoryFileSystem& fs) {
      // Has to be there before the run below: a board keeps a history only where the file already
      // exists, so the run would otherwise record no night.
      if (c.history != History::none) fs.put("data/KESTRO.HIS", "");
      if (c.history == History::one_night || c.totals) {
        // The evening's figures are made by a real run on the day before the check, at 09:00. It
        // writes KESTRO.DAT and, where the history is on, the night that belongs to it.
        FixedClock clock{1991, 6, 14, 9 * 3600.0};
        RecordingConsole console;
        Platform platform{fs, clock, console};
        // Inside a lambda a failed ASSERT leaves only the lambda; the test goes on, with its
        // failure noted.
        ASSERT_EQ(run_statistics(platform), 0);
      }
      // For the history of one night this takes away the KESTRO.DAT the run has just made, leaving
      // a history that names totals no longer there. The check then fails at step 7 instead of
      // warning.
      if (!c.totals) fs.remove("data/KESTRO.DAT");
      // Put after the run, so that the report holds the case's text whatever the run did with its
      // own reports.
      if (c.todate_ansi) fs.put("reports/TODATE.ANS", c.todate_ansi);
    });
    EXPECT_EQ(checked.status, c.status);
    EXPECT_EQ(std::count(checked.warnings.begin(), checked.warnings.end(), fresh),
              c.warned ? 1 : 0);
    EXPECT_EQ(checked.after, checked.before);
  }
}

// First a lock that stays held, for each of the two lock files: the check must give up with the
// run's status 75 and change nothing. Then a lock given back during the wait, and a board with no
// lock files: both must reach the ordinary verdict.
TEST(CheckBoard, ALockHeldElsewhereIsWaitedForAsTheRunWaitsAndGivesItsStatus) {
  struct Case {
    const char* lock;
    const char* verdict;
  };
  const Case cases[] = {
      {".KESTRO.CFG.kestro-lock",
       "check: a run now would not get a lock and would change nothing (status 75): "
       ".KESTRO.CFG.kestro-lock: its lock is held by another process"},
      {"data/.KESTRO.DAT.kestro-lock",
       "check: a run now would not get a lock and would change nothing (status 75): "
       "data/.KESTRO.DAT.kestro-lock: its lock is held by another process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict);
    MemoryFileSystem fs;
    set_up_board(fs, ConfigFields{});
    fs.set_lock_state(c.lock, LockState::busy);
    const auto before = files_of(fs);
    FixedClock clock{1991, 6, 15, 6 * 3600.0};
    // Waiting is measured on this clock, so giving up takes no real time. Without it check_board
    // would fall back on the host's clock and the test would really wait.
    FakeSteadyClock steady;
    RecordingConsole console;
    RecordingDiagnostics diagnostics;
    EXPECT_EQ(check_board(fs, clock, console, &diagnostics, &steady), 75);
    EXPECT_EQ(files_of(fs), before);
    // Holds on the way out after a failed lock too: what the check had locked or opened by then
    // must be closed when it returns.
    EXPECT_EQ(fs.open_count(), 0);
    // Taking back() of an empty list is undefined, so the test has to stop here if nothing was
    // shown.
    ASSERT_FALSE(console.shown.empty());
    EXPECT_EQ(console.shown.back(), c.verdict);
    // The notice of the wait and the line of giving up are the run's own.
    EXPECT_EQ(diagnostics.lines().size(), 2u);
  }
  // Taken once it is given back, the lock lets the check go on to its verdict; a board
  // without lock files (never run since they came) gets none from a check.
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "given back" : "no lock files");
    MemoryFileSystem fs;
    set_up_board(fs, ConfigFields{});
    if (held) fs.set_lock_state("data/.KESTRO.DAT.kestro-lock", LockState::busy);
    FixedClock clock{1991, 6, 15, 6 * 3600.0};
    FakeSteadyClock steady;
    // The hook runs after a sleep of the fake clock, so the first try finds the lock busy and a
    // later one gets it. The check therefore has to wait and try again to pass; one that gave up
    // at once would end with 75.
    steady.set_after_sleep(
        [&](double) { fs.set_lock_state("data/.KESTRO.DAT.kestro-lock", LockState::taken); });
    RecordingConsole console;
    // No diagnostics are given: the notice of the wait then has nowhere to go, and the check must
    // still reach its verdict.
    EXPECT_EQ(check_board(fs, clock, console, nullptr, &steady), 0);
    EXPECT_EQ(console.shown.back(), "check: a run now would complete");
    // Only the lock file put there beforehand may be listed. In the first round that also shows
    // that the missing .KESTRO.CFG.kestro-lock was not made, and in the second that none was made
    // at all.
    EXPECT_EQ(fs.lock_file_paths(), held ? std::vector<std::string>{"data/.KESTRO.DAT.kestro-lock"}
                                         : std::vector<std::string>{});
    EXPECT_EQ(fs.open_count(), 0);
  }
}

// Each case breaks the board in one way and is tried twice: the check must name the step, the file
// and the reason as its last line and leave the board alone, and a real run on an equal board must
// fail with the same status and the same words. In these cases the step number in the verdict is
// also the status.
TEST(CheckBoard, BrokenBoardsSayWhereARunWouldFailAndLeaveTheBoard) {
  // Well-formed totals for the case of a read-only KESTRO.DAT. They must load, or the run would
  // stop at step 7 while reading them and never come to the save at step 8.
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
         // The last " 0 " in the file is the last call day, the tenth setting. Cutting there
         // leaves nine settings, each still in its place, so the file is too short and nothing
         // else is wrong with it.
         const std::string config = fs.contents("KESTRO.CFG");
         fs.put("KESTRO.CFG", config.substr(0, config.rfind(" 0 ")));
       },
       4,
       "at step 4 (reading KESTRO.CFG): KESTRO.CFG: ends before its tenth setting"},
      // A setting out of place: the run would save every later one a line off.
      {"text after the hours",
       with([](ConfigFields& f) { f.hours_per_day = "24 hours"; }),
       {},
       4,
       "at step 4 (reading KESTRO.CFG): KESTRO.CFG: line 4: \"hours \" follows the hours per "
       "day with no comma between: it would be read as the daily report, and every later "
       "setting would shift by one; remove it"},
      {"text after a closing quote",
       with([](ConfigFields& f) { f.bbs_name = "\"Kestrel's Nest\" BBS"; }),
       {},
       4,
       "at step 4 (reading KESTRO.CFG): KESTRO.CFG: line 1: \"BBS\" follows the board name with "
       "no comma between: it would be read as the data directory, and every later setting "
       "would shift by one; remove it"},
      {"no number after the kept value",
       with([](ConfigFields& f) { f.cfg_field9 = "0 zero"; }),
       {},
       4,
       "at step 4 (reading KESTRO.CFG): KESTRO.CFG: line 9: \"zero\" follows the kept value with "
       "no comma between: it would be read as the last call day; remove it"},
      {"a board name of 300 characters",
       with([](ConfigFields& f) { f.bbs_name = std::string(254, 'x') + std::string(46, 'y'); }),
       {},
       4,
       "at step 4 (reading KESTRO.CFG): KESTRO.CFG: line 1: the board name runs past 254 "
       "characters: the rest of it, \"yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\", would be "
       "read as the data directory, and every later setting would shift by one; shorten it to "
       "254 characters at most"},
      {"a report path of exactly 255 characters",
       with([](ConfigFields& f) { f.daily_ansi_report_path = "reports/" + std::string(247, 'A'); }),
       {},
       4,
       "at step 4 (reading KESTRO.CFG): KESTRO.CFG: line 7: the ANSI daily report runs past 254 "
       "characters: its line end would be read as the ANSI system-to-date report, and every "
       "later setting would shift by one; shorten it to 254 characters at most"},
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
      {"log a link to a missing file",
       {},
       [](MemoryFileSystem& fs) {
         // The log has to make way for the link of the same name. Its target does not exist, which
         // the verdict must tell apart from a log that is not there at all.
         fs.remove("data/ACTIVITY.LOG");
         fs.put_link("data/ACTIVITY.LOG", "share/ACTIVITY.LOG");
       },
       6,
       "at step 6 (reading the activity log): data/ACTIVITY.LOG: a link to a missing file"},
      {"KESTRO.DAT a link to a missing file",
       {},
       [](MemoryFileSystem& fs) { fs.put_link("data/KESTRO.DAT", "share/KESTRO.DAT"); },
       7,
       "at step 7 (reading KESTRO.DAT): data/KESTRO.DAT: a link to a missing file"},
      {"KESTRO.DAT a directory",
       {},
       [](MemoryFileSystem& fs) { fs.add_directory("data/KESTRO.DAT"); },
       7,
       "at step 7 (reading KESTRO.DAT): data/KESTRO.DAT: is a directory"},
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
       "at step 7 (reading KESTRO.DAT): data/KESTRO.DAT: ends before its last total"},
      {"KESTRO.DAT read-only",
       {},
       [&](MemoryFileSystem& fs) {
         // With totals that can be read, the run gets past step 7 and meets the missing permission
         // only when it saves. The short file of the case before stops a step earlier.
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
      // A read-only directory takes no new lock file; with one there, the run goes on to the
      // save it cannot make.
      {"board directory read-only",
       {},
       [](MemoryFileSystem& fs) {
         // The memory file system knows the board's directory by both names.
         fs.set_read_only("./");
         fs.set_read_only("");
       },
       9,
       "at step 9 (locking KESTRO.CFG): .KESTRO.CFG.kestro-lock: permission denied: the "
       "directory ./ may not be written"},
      {"board directory read-only, its lock files there",
       {},
       [](MemoryFileSystem& fs) {
         // With both lock files there the run has none to make, so it passes the locking at which
         // the case before fails. It then stops at the save, because KESTRO.CFG is replaced by a
         // new file written beside it, and the directory takes none.
         fs.put(".KESTRO.CFG.kestro-lock", "");
         fs.put("data/.KESTRO.DAT.kestro-lock", "");
         fs.set_read_only("./");
         fs.set_read_only("");
       },
       9,
       "at step 9 (saving KESTRO.CFG): ./: permission denied: a file here is replaced by a new "
       "one written beside it"},
      // Where the host tells the current directory, the words name it.
      {"no KESTRO.CFG in the directory kestro was started in",
       {},
       [](MemoryFileSystem& fs) {
         fs.remove("KESTRO.CFG");
         // Only with a current directory known do the words name it; the first case has the same
         // fault without one and ends at "no such file".
         fs.set_current_directory("/srv/bbs");
       },
       4,
       "at step 4 (reading KESTRO.CFG): KESTRO.CFG: no such file in /srv/bbs, the current "
       "directory, where a run looks for it"},
      // A data directory without its "/" runs into the log's name; the log is where it meant.
      {"data directory without its slash",
       with([](ConfigFields& f) { f.data_dir = "data"; }),
       {},
       6,
       "at step 6 (reading the activity log): dataACTIVITY.LOG: no such file; data/ACTIVITY.LOG "
       "is there: KESTRO.CFG line 2 (data directory), \"data\", needs a \"/\" at its end"},
      {"data directory without its slash, and no log in the directory either",
       with([](ConfigFields& f) { f.data_dir = "data"; }),
       [](MemoryFileSystem& fs) { fs.remove("data/ACTIVITY.LOG"); }, 6,
       "at step 6 (reading the activity log): dataACTIVITY.LOG: no such file"},
      {"data directory read-only",
       {},
       [](MemoryFileSystem& fs) { fs.set_read_only("data/"); },
       8,
       "at step 8 (locking KESTRO.DAT): data/.KESTRO.DAT.kestro-lock: permission denied: the "
       "directory data/ may not be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Checked checked = check(c.fields, c.change_board);
    EXPECT_EQ(checked.status, c.status);
    ASSERT_FALSE(checked.lines.empty());
    EXPECT_EQ(checked.lines.back(), std::string("check: a run now would fail ") + c.verdict);
    // Compared with the board as the case broke it, so a check that mended something would fail
    // here as well.
    EXPECT_EQ(checked.after, checked.before);

    // The run itself fails there, and says so in the same words: "at step N (what): path:
    // reason" becomes "kestro: what: path: reason (status N)".
    const auto [status, lines] = run_night_on(c.fields, c.change_board);
    EXPECT_EQ(status, c.status);
    const std::string verdict = c.verdict;
    const std::size_t open = verdict.find(" (");
    const std::size_t close = verdict.find("): ");
    // Without this a verdict of another form would give npos, and the sums below would wrap round
    // and build a meaningless line.
    ASSERT_NE(close, std::string::npos);
    // The whole output is one line: a run that fails gives its reason and no warnings beside it.
    EXPECT_EQ(lines,
              std::vector<std::string>{"kestro: " + verdict.substr(open + 2, close - open - 2) +
                                       verdict.substr(close + 1) + " (status " +
                                       std::to_string(c.status) + ")\n"});
  }
}

// Two things that are no ordinary files stand where a report goes. The null device takes whatever
// is written, so there is no doubt and the status is 0; a FIFO depends on a reader, which the
// check cannot ask about, so it becomes a warning with status 3.
TEST(CheckBoard, ReportsMayGoToADeviceAndIntoAFifoOnlyWhileItIsRead) {
  Checked device = check(
      with([](ConfigFields& f) { f.daily_report_path = "dev/null"; }),
      [](MemoryFileSystem& fs) { fs.put_special("dev/null", MemoryFileSystem::Special::device); });
  EXPECT_EQ(device.status, 0);
  EXPECT_EQ(device.lines.back(), "check: a run now would complete");
  EXPECT_EQ(device.after, device.before);

  Checked fifo = check({}, [](MemoryFileSystem& fs) {
    fs.put_special("reports/DAILY.TXT", MemoryFileSystem::Special::fifo);
  });
  // Whether something reads it is told only by opening it, which would disturb the reader.
  EXPECT_EQ(fifo.status, 3);
  EXPECT_EQ(fifo.after, fifo.before);
  EXPECT_NE(std::find(fifo.lines.begin(), fifo.lines.end(),
                      "warning: reports/DAILY.TXT: a FIFO: a run writes it only while something "
                      "reads it"),
            fifo.lines.end());
  EXPECT_EQ(fifo.lines.back(), "check: a run now would complete, with 1 warning");
}

/// A board whose "dev/full" is a device other than the null device: a run may find it
/// refusing what is written (a full device does), which only writing would tell.
class FullDeviceFileSystem : public MemoryFileSystem {
 public:
  PathInfo inspect(const std::string& path) override {
    PathInfo info = MemoryFileSystem::inspect(path);
    // Everything else stays as the memory file system tells it, so the path is still a device, but
    // no longer the null device that certainly takes what is written. Links are followed first, so
    // a path that leads to dev/full by a link is changed as well.
    if (resolve_links(path) == "dev/full") info.is_null_device = false;
    return info;
  }
};

// The doubt arises only when the run gets as far as writing the report. With the log missing it
// stops at step 6, before the reports, so the same board gives no warning and the status is the
// failure's own.
TEST(CheckBoard, ADeviceThatMayRefuseTheReportIsADoubtWithStatus3) {
  for (const bool log_missing : {false, true}) {
    SCOPED_TRACE(log_missing ? "the log missing too" : "only the device");
    // `check` makes a plain MemoryFileSystem, so this board with its altered device is set up and
    // checked by hand.
    FullDeviceFileSystem fs;
    set_up_board(fs, with([](ConfigFields& f) { f.daily_ansi_report_path = "dev/full"; }));
    fs.put_special("dev/full", MemoryFileSystem::Special::device);
    if (log_missing) fs.remove("data/ACTIVITY.LOG");
    const std::map<std::string, std::string> before = files_of(fs);
    FixedClock clock{1991, 6, 15, 6 * 3600.0};
    RecordingConsole console;
    const int status = check_board(fs, clock, console);
    EXPECT_EQ(files_of(fs), before);
    std::vector<std::string> warnings;
    for (const std::string& line : console.shown) {
      if (line.rfind("warning: ", 0) == 0) warnings.push_back(line);
    }
    if (log_missing) {
      // A run that fails anyway fails with its own status; the device is never reached.
      EXPECT_EQ(status, 6);
      EXPECT_EQ(warnings, std::vector<std::string>{});
    } else {
      EXPECT_EQ(status, 3);
      EXPECT_EQ(warnings, std::vector<std::string>{
                              "warning: dev/full: a device, not a file: whether it takes the "
                              "report is known only by writing to it"});
      EXPECT_EQ(console.shown.back(), "check: a run now would complete, with 1 warning");
    }
  }
}

// Each case lists the complete warnings in their order, so one too many fails as surely as one
// missing. Cases with an empty list mark the limits: 31 is still a day, a comma inside quotes ends
// nothing, and a data directory that is a prefix of the names is left alone.
TEST(CheckBoard, WarnsOfWhatIsLegalButAlmostSurelyAMistake) {
  struct Case {
    const char* what;
    ConfigFields fields;
    std::function<void(MemoryFileSystem&)> change_board;
    std::vector<std::string> warnings;
    int fails_at = 0;  // the step a run fails at; 0 when it completes
  } cases[] = {
      {"the example board", {}, {}, {}},
      {"hours per day in words",
       with([](ConfigFields& f) { f.hours_per_day = "twenty-four"; }),
       {},
       {"warning: KESTRO.CFG line 4 (hours per day): \" twenty-four \" -> 0: no number, read as "
        "0; the run saves \" 0 \" in its place",
        "warning: KESTRO.CFG line 4 (hours per day): \" twenty-four \" -> 0: no number of hours "
        "a day (above 0, at most 24): the usage percentage is taken of it, and it stays in the "
        "file"}},
      {"a tab before the hours",
       with([](ConfigFields& f) { f.hours_per_day = "\t24"; }),
       {},
       {"warning: KESTRO.CFG line 4 (hours per day): \" \\x0924 \" -> 0: a tab before the "
        "number, where only spaces may stand, so no number is read; the run saves \" 0 \" in "
        "its place",
        "warning: KESTRO.CFG line 4 (hours per day): \" \\x0924 \" -> 0: no number of hours a "
        "day (above 0, at most 24): the usage percentage is taken of it, and it stays in the "
        "file"}},
      {"letters after the hours",
       with([](ConfigFields& f) { f.hours_per_day = "24h"; }),
       {},
       {"warning: KESTRO.CFG line 4 (hours per day): \" 24h \" -> 24: more than a number, and "
        "what follows \"24\" is ignored; the run saves \" 24 \" in its place"}},
      {"more hours than a day has",
       with([](ConfigFields& f) { f.hours_per_day = "25"; }),
       {},
       {"warning: KESTRO.CFG line 4 (hours per day): \" 25 \" -> 25: no number of hours a day "
        "(above 0, at most 24): the usage percentage is taken of it, and it stays in the file"}},
      {"a kept value past the largest number",
       with([](ConfigFields& f) { f.cfg_field9 = "1e999"; }),
       {},
       {"warning: KESTRO.CFG line 9 (kept value): \" 1e999 \" -> 0: no number, read as 0; the "
        "run saves \" 0 \" in its place"}},
      {"the last day a month has", with([](ConfigFields& f) { f.last_call_day = "31"; }), {}, {}},
      {"a last call day past any month",
       with([](ConfigFields& f) { f.last_call_day = "45"; }),
       {},
       {"warning: KESTRO.CFG line 10 (last call day): \" 45 \" -> 45: no day of a month (0 to "
        "31); the run saves the day of the last call it counts in its place"}},
      {"an empty line in an LF-only KESTRO.CFG",
       with([](ConfigFields& f) { f.data_dir = ""; }),
       [](MemoryFileSystem& fs) {
         std::string config = fs.contents("KESTRO.CFG");
         std::erase(config, '\r');
         fs.put("KESTRO.CFG", config);
       },
       {"warning: KESTRO.CFG line 2: empty, and with LF-only line ends it is read as part of the "
        "line end before it: the setting meant for it is read from the next line, and every "
        "later setting shifts by one; the run saves the settings as read, one a line",
        "warning: KESTRO.CFG line 5 (hours per day): \"reports/DAILY.TXT\" -> 0: a text where "
        "the shift puts a number; the run saves \" 0 \" in its place, and the text is lost"},
       4},
      {"two numbers on one line",
       with([](ConfigFields& f) { f.cfg_field9 = "0 5"; }),
       [](MemoryFileSystem& fs) {
         const std::string config = fs.contents("KESTRO.CFG");
         fs.put("KESTRO.CFG", config.substr(0, config.rfind(" 0 \r\n")));
       },
       {"warning: KESTRO.CFG line 9: more text after the kept value number: \"5\" is read as the "
        "last call day, and every later setting shifts by one; the run saves the settings as "
        "read, one a line",
        "warning: KESTRO.CFG has 9 lines, not ten (one setting a line)"}},
      {"text after the last call day",
       with([](ConfigFields& f) { f.last_call_day = "5 June"; }),
       {},
       {"warning: KESTRO.CFG line 10: more text after the last call day number: \"June\" is "
        "ignored, and lost when the run rewrites the file"}},
      {"comma in the board name",
       with([](ConfigFields& f) { f.bbs_name = "Kestrel's Nest, BBS"; }),
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", fs.contents("KESTRO.CFG") + " 0 \r\n"); },
       {"warning: KESTRO.CFG line 1: a comma outside quotes ends the setting there, and what "
        "follows it is read as the next setting; the run saves the settings as read, one a "
        "line",
        "warning: KESTRO.CFG line 3 (hours per day): \"ACTIVITY.LOG\" -> 0: a text where the "
        "shift puts a number; the run saves \" 0 \" in its place, and the text is lost",
        "warning: KESTRO.CFG line 8 (kept value): \"reports/TODATE.ANS\" -> 0: a text where the "
        "shift puts a number; the run saves \" 0 \" in its place, and the text is lost",
        "warning: KESTRO.CFG has 11 lines, not ten (one setting a line): from line 10 on nothing "
        "is read, and the run's rewrite drops it"},
       6},
      {"comma inside quotes",
       with([](ConfigFields& f) { f.bbs_name = "\"Kestrel's Nest, BBS\""; }),
       {},
       {}},
      {"eleven lines",
       {},
       [](MemoryFileSystem& fs) { fs.put("KESTRO.CFG", fs.contents("KESTRO.CFG") + "spare\r\n"); },
       {"warning: KESTRO.CFG has 11 lines, not ten (one setting a line): from line 11 on nothing "
        "is read, and the run's rewrite drops it"}},
      {"settings on fewer lines",
       with([](ConfigFields& f) { f.bbs_name = "Kestrel's Nest BBS,data/,ACTIVITY.LOG"; }),
       [](MemoryFileSystem& fs) {
         // The second and third line go: their settings stand on line 1.
         std::string config = fs.contents("KESTRO.CFG");
         const std::size_t second = config.find("\r\n") + 2;
         config.erase(second, config.find("\r\n", config.find("\r\n", second) + 2) + 2 - second);
         fs.put("KESTRO.CFG", config);
       },
       {"warning: KESTRO.CFG line 1: a comma outside quotes ends the setting there, and what "
        "follows it is read as the next setting; the run saves the settings as read, one a "
        "line",
        "warning: KESTRO.CFG has 8 lines, not ten (one setting a line)"}},
      {"LF-only log",
       {},
       [](MemoryFileSystem& fs) {
         std::string log = kLog;
         std::erase(log, '\r');
         fs.put("data/ACTIVITY.LOG", log);
       },
       {"warning: data/ACTIVITY.LOG: no carriage return in its first 64 KiB: a log with LF-only "
        "line ends is read in pieces of 255 characters, not line by line, so the night's figures "
        "are not those of its events"}},
      {"CR-only log",
       {},
       [](MemoryFileSystem& fs) {
         std::string log = kLog;
         // The reverse of the case before: the warning asks only for a carriage return in the
         // log's first bytes, so a log that ends its lines with nothing else is accepted.
         std::erase(log, '\n');
         fs.put("data/ACTIVITY.LOG", log);
       },
       {}},
      {"log without its header line",
       {},
       [](MemoryFileSystem& fs) {
         const std::string log = kLog;
         // The first call's line now comes first. It does hold a date, but in columns 39 to 46, so
         // columns 46 to 53 read "1 at 240" and the warning must come: the place of the date
         // counts, not its presence.
         fs.put("data/ACTIVITY.LOG", log.substr(log.find("\r\n") + 2));
       },
       {"warning: data/ACTIVITY.LOG: its first line has no date (MM-DD-YY) in columns 46-53, so "
        "the period starts on whatever stands there (day and year 0 where no number does), and a "
        "board's first run keeps that start in KESTRO.DAT for good"}},
      {"two reports in one file",
       with([](ConfigFields& f) { f.todate_ansi_report_path = "reports/DAILY.TXT"; }),
       {},
       {"warning: the daily report and the ANSI system-to-date report are one file, "
        "\"reports/DAILY.TXT\": the later report replaces the earlier"}},
      // The files by the names run together are there too: the run counts them, unaware.
      {"data directory without its slash, and a board by the names run together",
       with([](ConfigFields& f) { f.data_dir = "data"; }),
       [](MemoryFileSystem& fs) { fs.put("dataACTIVITY.LOG", kLog); },
       {"warning: KESTRO.CFG line 2 (data directory), \"data\", names a directory but does not "
        "end in \"/\", so a run reads dataACTIVITY.LOG and dataKESTRO.DAT, not "
        "data/ACTIVITY.LOG and data/KESTRO.DAT: end it with \"/\""}},
      // A prefix that names no directory is a prefix as meant.
      {"data directory a prefix of the names",
       with([](ConfigFields& f) { f.data_dir = "data/BBS"; }),
       [](MemoryFileSystem& fs) { fs.put("data/BBSACTIVITY.LOG", kLog); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Checked checked = check(c.fields, c.change_board);
    EXPECT_EQ(checked.warnings, c.warnings);
    // A failure's status comes before everything else, even where warnings were shown. Otherwise
    // it is 0 without warnings and 3 with them.
    EXPECT_EQ(checked.status, c.fails_at ? c.fails_at : c.warnings.empty() ? 0 : 3);
    EXPECT_EQ(checked.after, checked.before);

    // A run that completes gives the same warnings, after its work; one that fails, none.
    const auto [status, lines] = run_night_on(c.fields, c.change_board);
    // A run that completes with warnings ends with 0; the status 3 belongs to the check alone.
    EXPECT_EQ(status, c.fails_at);
    if (c.fails_at == 0) {
      std::vector<std::string> expected;
      for (const std::string& warning : c.warnings) expected.push_back(diagnostic_line(warning));
      EXPECT_EQ(lines, expected);
    } else {
      // The one line is the failure. The check shows its warnings on such a board all the same,
      // which is why `c.warnings` is not compared here.
      EXPECT_EQ(lines.size(), 1u);
    }
  }
}

TEST(CheckBoard, ShowsTheSettingsReadUpToOneOutOfPlace) {
  Checked checked = check(with([](ConfigFields& f) { f.hours_per_day = "24 hours"; }));
  EXPECT_EQ(checked.status, 4);
  const std::vector<std::string> expected = {
      "KESTRO.CFG line 1 (board name): \"Kestrel's Nest BBS\" -> \"Kestrel's Nest BBS\"",
      "KESTRO.CFG line 2 (data directory): \"data/\" -> \"data/\"",
      "KESTRO.CFG line 3 (log name): \"ACTIVITY.LOG\" -> \"ACTIVITY.LOG\"",
      "KESTRO.CFG line 4 (hours per day): \" 24 \" -> 24",
      "KESTRO.CFG line 4 (daily report): \"hours \" -> \"hours \"",
  };
  // No header: the run stops before it; then the settings read, and the verdict.
  ASSERT_EQ(checked.lines.size(), expected.size() + 1);
  // Leaves out the verdict, which is looked at on its own below. The size was held just before, so
  // there is a last line to leave out.
  EXPECT_EQ(std::vector<std::string>(checked.lines.begin(), checked.lines.end() - 1), expected);
  EXPECT_TRUE(checked.lines.back().starts_with("check: a run now would fail at step 4"));
}

TEST(CheckBoard, CodePage437IsShownAsUtf8) {
  Checked checked = check(with([](ConfigFields& f) { f.bbs_name = "Caf\x82 \xcd\xcd \"Noir\""; }));
  // The run's header takes the first eight lines, 0 to 7, so number 8 is the first setting. Both
  // sides of the arrow must be turned into UTF-8, and the quotes inside the name stand behind a
  // backslash in both.
  EXPECT_EQ(checked.lines.at(8),
            "KESTRO.CFG line 1 (board name): \"Café ══ \\\"Noir\\\"\" -> \"Café ══ \\\"Noir\\\"\"");
}

TEST(CheckBoard, OnABoardWithAHistorySaysWhatTheRunWouldMakeOfTheLog) {
  // Night 1 counted the log's first call, night 2 another log. The check says what a run
  // would count, with the run's own warnings; the run then says the same.
  const std::string first_call = std::string(kLog).substr(0, std::string(kLog).find("08:02"));
  // Same length as the log above, with only its first letter changed, so it differs from the
  // beginning and passes for another log rather than a grown one.
  const std::string other = "Rest" + std::string(kLog).substr(4);
  struct Case {
    const char* name;
    std::string log;
    std::string verdict;
    std::size_t warnings;
  };
  // The times are those of the two nights made below, 01:00 for the first log and 02:00 for the
  // other. The first call ends after 117 of the log's 157 bytes, which leaves 40 new ones when it
  // has grown. In the last case the Ctrl-Z and the 14 bytes after it make 15, although what
  // follows a Ctrl-Z is not counted, and bring a second warning.
  const Case cases[] = {
      {"a new log", "Best" + std::string(kLog).substr(4), "new, counted whole", 0},
      {"the last night's log", other, "nothing new since 1991-06-14T02:00:00+00:00", 0},
      {"an earlier night's log, grown", kLog,
       "grown since 1991-06-14T01:00:00+00:00, " +
           std::to_string(std::string(kLog).size() - first_call.size()) + " new bytes",
       1},
      {"an earlier night's log, grown past a Ctrl-Z", first_call + "\x1a" + "08:02 - gone\r\n",
       "grown since 1991-06-14T01:00:00+00:00, 15 new bytes", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called twice, for the check's board and for the run's. `hour` is local and starts at 1 each
    // time, so both boards get the same two nights with the same times.
    const auto change_board = [&](MemoryFileSystem& fs) {
      // An empty history file switches the history on; without it the two runs would record no
      // nights to compare the log with.
      fs.put("data/KESTRO.HIS", "");
      int hour = 1;
      for (const std::string& log : {first_call, other}) {
        fs.put("data/ACTIVITY.LOG", log);
        FixedClock night{1991, 6, 14, hour++ * 3600.0};
        RecordingConsole console;
        Platform platform{fs, night, console};
        ASSERT_EQ(run_statistics(platform), 0);
      }
      // Replaces the second night's log only after both runs, so it is the one log not yet counted
      // when the check begins.
      fs.put("data/ACTIVITY.LOG", c.log);
    };
    const Checked checked = check(ConfigFields{}, change_board);
    EXPECT_EQ(checked.after, checked.before);
    const auto log_line =
        std::find_if(checked.lines.begin(), checked.lines.end(),
                     [](const std::string& line) { return line.starts_with("log: "); });
    // The iterator is read in the next line, so the test must end here if no "log: " line was
    // shown.
    ASSERT_NE(log_line, checked.lines.end());
    EXPECT_EQ(*log_line, "log: " + c.verdict);
    EXPECT_EQ(checked.status, c.warnings == 0 ? 0 : kCompletesWithWarningsStatus);
    ASSERT_EQ(checked.warnings.size(), c.warnings);
    const auto [status, run_lines] = run_night_on(ConfigFields{}, change_board);
    EXPECT_EQ(status, 0);
    std::vector<std::string> run_warnings;
    for (const std::string& line : run_lines) {
      if (line.starts_with("kestro: warning: ")) run_warnings.push_back(line);
    }
    // Equal sizes are needed before the loop reads both lists by one index. The pairs are then
    // compared in order: the run's line is the check's with "kestro: " before it and a line end
    // after it.
    ASSERT_EQ(run_warnings.size(), checked.warnings.size());
    for (std::size_t i = 0; i < run_warnings.size(); ++i) {
      EXPECT_EQ(run_warnings[i], "kestro: " + checked.warnings[i] + "\n");
    }
  }
}

// A Ctrl-Z ends the log for its readers, so bytes after it are lost to the count and must be told,
// with or without a history. As the very last byte it hides nothing, and neither the check nor the
// run may mention it.
TEST(CheckBoard, BytesAfterACtrlZAreToldOnEveryBoardAndAFinalCtrlZIsNot) {
  const std::string log = kLog;
  struct Case {
    const char* name;
    std::string log;
    bool history;
    std::string warning;  // "" for none
  };
  const Case cases[] = {
      {"a Ctrl-Z as the last byte", log + "\x1a", false, ""},
      {"a Ctrl-Z before the last line", log.substr(0, log.find("08:02")) + "\x1a" + "08:02\r\n",
       false,
       "warning: data/ACTIVITY.LOG: a Ctrl-Z at byte " + std::to_string(log.find("08:02") + 1) +
           " ends the log for every reader, so the 7 bytes after it are not counted"},
      {"the same with a history", log.substr(0, log.find("08:02")) + "\x1a" + "08:02\r\n", true,
       "warning: data/ACTIVITY.LOG: a Ctrl-Z at byte " + std::to_string(log.find("08:02") + 1) +
           " ends the log for every reader, so the 7 bytes after it are not counted"},
      {"a Ctrl-Z in line 1", log.substr(0, 10) + "\x1a" + log.substr(10), false,
       "warning: data/ACTIVITY.LOG: a Ctrl-Z at byte 11 ends the log for every reader, so the " +
           std::to_string(log.size() - 10) + " bytes after it are not counted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto change_board = [&](MemoryFileSystem& fs) {
      fs.put("data/ACTIVITY.LOG", c.log);
      if (c.history) fs.put("data/KESTRO.HIS", "");
    };
    const Checked checked = check(ConfigFields{}, change_board);
    std::vector<std::string> told;
    for (const std::string& warning : checked.warnings) {
      // Keeps only the sentences about the Ctrl-Z, so a further warning that the shortened log may
      // give does not decide this test.
      if (warning.find("Ctrl-Z") != std::string::npos) told.push_back(warning);
    }
    const auto [status, run_lines] = run_night_on(ConfigFields{}, change_board);
    EXPECT_EQ(status, 0);
    std::vector<std::string> run_told;
    for (const std::string& line : run_lines) {
      if (line.find("Ctrl-Z") != std::string::npos) run_told.push_back(line);
    }
    if (c.warning.empty()) {
      EXPECT_TRUE(told.empty());
      EXPECT_TRUE(run_told.empty());
    } else {
      // Exactly one sentence is allowed on each side, so the run inside the check and
      // board_warnings may not both tell of the same Ctrl-Z.
      EXPECT_EQ(told, std::vector<std::string>{c.warning});
      EXPECT_EQ(run_told, std::vector<std::string>{"kestro: " + c.warning + "\n"});
    }
  }
}

}  // namespace
}  // namespace kestro
