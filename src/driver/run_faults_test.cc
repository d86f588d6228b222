#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commit/file_replacement.h"
#include "driver/board_locks.h"
#include "driver/failure_explanation.h"
#include "driver/run_statistics.h"
#include "testing/board_builders.h"
#include "testing/faulty_file_system.h"
#include "testing/fixed_clock.h"
#include "testing/memory_file_system.h"
#include "testing/recording_console.h"

// Every call a night's run makes to the file system is made to fail, once per kind of
// failure it can have, each on a fresh copy of the board. The run must end with the exit
// status of the step it was in, and leave the board as a run that stopped there would:
// the totals and the configuration whole (old or new, never a part), no temporary file,
// the reports of the earlier steps complete, the later ones untouched, nothing open.

namespace kestro {
namespace {

using Files = std::map<std::string, std::string>;

const std::string kConfig = "KESTRO.CFG";
const std::string kLog = "data/ACTIVITY.LOG";
const std::string kTotals = "data/KESTRO.DAT";
const std::string kHistory = "data/KESTRO.HIS";
const std::string kDailyReports[] = {"reports/DAILY.TXT", "reports/DAILY.ANS"};
const std::string kTodateReports[] = {"reports/TODATE.TXT", "reports/TODATE.ANS"};

// The example board with last_call_day 13, so the calls of the 14th make the run write a
// new configuration.
const std::string kConfigText = config_file_bytes({.last_call_day = "13"});

const char* const kLogText =
    "Kestrel's Nest BBS activity log - started on 06-14-91\r\n"
    "07:42 - ANN PARKER called at 07:42 on 06-14-91 at 2400 baud.\r\n"
    "07:42 - ANSI Color selected\r\n"
    "07:43 - Bulletin 1 read\r\n"
    "07:45 - Public message 412 left in conference 1\r\n"
    "07:51 - Downloaded STARMAP.ZIP, 48128 bytes\r\n"
    "07:58 - ANN PARKER logged off at 07:58\r\n"
    "09:15 - TOM WEBER called at 09:15 on 06-14-91 at 1200 baud.\r\n"
    "09:16 - Bulletin 2 read\r\n"
    "09:20 - Private message 413 left for SYSOP\r\n"
    "09:24 - Executed Door 1 - LUNAR MINER\r\n"
    "09:41 - TOM WEBER logged off at 09:41\r\n";

// The totals of earlier runs: period start 5 June 91, 3 local log-ons, 10 calls at 2400,
// 372 minutes on one call day.
const std::string kTotalsText = totals_file_bytes(first_run_totals());

/// The files a board holds before the run; the reports directory always exists.
Files board_files(bool has_totals) {
  Files files = {{kConfig, kConfigText}, {kLog, kLogText}};
  if (has_totals) {
    files[kTotals] = kTotalsText;
    // Last night's reports, so that a report the run must not touch can be told apart.
    for (const std::string& path : kDailyReports) files[path] = "last night's " + path + "\r\n";
    for (const std::string& path : kTodateReports) files[path] = "last night's " + path + "\r\n";
  }
  return files;
}

/// The board with totals after a night that counted the log's first call alone, with a
/// history of that night; the log has grown since by the second call.
Files grown_board() {
  MemoryFileSystem memory;
  memory.add_directory("reports");
  for (const auto& [path, bytes] : board_files(true)) memory.put(path, bytes);
  const std::string log = kLogText;
  memory.put(kLog, log.substr(0, log.find("09:15")));
  memory.put(kHistory, "");
  FixedClock clock(1991, 6, 14, 8 * 3600.0);
  RecordingConsole console;
  Platform platform{memory, clock, console};
  EXPECT_EQ(run_statistics(platform), 0);
  Files files;
  for (const std::string& path : memory.file_paths()) files[path] = memory.contents(path);
  files[kLog] = log;
  return files;
}

struct Outcome {
  int status = -1;
  std::vector<std::string> console;
  Files files;
  int open_count = 0;
  std::vector<FaultyFileSystem::Call> calls;
  std::string message;  // a failed run's line for the operator
};

/// One run over a fresh copy of the board, its file system first made ready by `arrange`
/// (to fail a call, say); without `links`, one that makes no hard links, where the commit
/// copies the old files.
Outcome run_board(const Files& board, const std::function<void(FaultyFileSystem&)>& arrange,
                  bool links = true) {
  MemoryFileSystem memory;
  memory.set_refuses_links(!links);
  memory.add_directory("reports");
  for (const auto& [path, bytes] : board) memory.put(path, bytes);
  FaultyFileSystem fs(memory);
  arrange(fs);
  FixedClock clock(1991, 6, 15, 6 * 3600.0);
  RecordingConsole console;
  Platform platform{fs, clock, console};

  Outcome outcome;
  RunFailure failure;
  outcome.status = run_statistics(platform, &failure);
  if (outcome.status != 0) {
    outcome.message = failure_message(explain_failure(failure, fs, nullptr));
  }
  outcome.console = console.shown;
  for (const std::string& path : memory.file_paths()) outcome.files[path] = memory.contents(path);
  outcome.open_count = memory.open_count();
  outcome.calls = fs.calls();
  return outcome;
}

/// One run over a fresh copy of the board; `failing_call` 0 fails nothing.
Outcome run_board(const Files& board, int failing_call, ErrorKind kind, bool links = true) {
  return run_board(
      board, [&](FaultyFileSystem& fs) { fs.fail_call(failing_call, kind); }, links);
}

bool is_report(const std::string& path) {
  for (const std::string& report : kDailyReports) {
    if (path == report) return true;
  }
  for (const std::string& report : kTodateReports) {
    if (path == report) return true;
  }
  return false;
}

bool reads_totals(const FaultyFileSystem::Call& call) {
  return call.path == kTotals &&
         (call.operation == FileOperation::open_read || call.operation == FileOperation::read ||
          call.operation == FileOperation::close);
}

/// Whether a call of the commit is about KESTRO.DAT: the file, its temporary, its backup or
/// its directory.
bool about_totals(const std::string& path) {
  return path == kTotals || path == temporary_path(kTotals) || path == backup_path(kTotals) ||
         path == directory_of(kTotals);
}

/// The index (from 1) of the first call with this operation and path after call `after`;
/// 0 when none.
int call_number(const std::vector<FaultyFileSystem::Call>& calls, FileOperation operation,
                const std::string& path, int after = 0) {
  for (std::size_t i = static_cast<std::size_t>(after); i < calls.size(); ++i) {
    if (calls[i].operation == operation && calls[i].path == path) return static_cast<int>(i) + 1;
  }
  return 0;
}

/// The first call of the commit, once both new files are written.
int commit_begins(const std::vector<FaultyFileSystem::Call>& calls) {
  return call_number(calls, FileOperation::close, temporary_path(kConfig)) + 1;
}

/// The last call of the commit that can undo it: the sync that makes the journal's removal
/// last. Every call after it is past the moment the new files count.
int commit_ends(const std::vector<FaultyFileSystem::Call>& calls) {
  const int removed = call_number(calls, FileOperation::remove, journal_path(kConfig));
  return call_number(calls, FileOperation::sync_directory, directory_of(kConfig), removed);
}

/// The step of the run that each call of a run belongs to. The steps follow one another
/// and each begins with the first call about its own file: the log (or the directory that
/// holds it and the totals), the reports, the new totals, the new configuration. Taking a
/// lock file is the step of its file, KESTRO.CFG's 9 and KESTRO.DAT's 8. A later call about
/// an earlier step's file or directory stays in the step reached. Both new files are written before
/// the commit begins; in it each call is the step of the file it is about, KESTRO.DAT's 8,
/// KESTRO.CFG's and the journal's 9.
std::vector<int> steps_of(const std::vector<FaultyFileSystem::Call>& calls) {
  const std::string new_totals = temporary_path(kTotals);
  const std::string new_config = temporary_path(kConfig);
  const int commit = commit_begins(calls);
  std::vector<int> steps;
  int step = 4;
  bool reports_begun = false;
  bool log_seen = false;
  for (const FaultyFileSystem::Call& call : calls) {
    // A lock file and the looks at it, before the reports look at every board file.
    if (call.operation == FileOperation::lock_file || (is_lock_path(call.path) && step < 7)) {
      steps.push_back(call.path == lock_path(kConfig) ? 9 : 8);
      // Once KESTRO.DAT's lock is held, the run is at the log's step.
      if (call.path != lock_path(kConfig) && step < 6) step = 6;
      continue;
    }
    if (static_cast<int>(steps.size()) + 1 >= commit) {
      steps.push_back(about_totals(call.path) ? 8 : 9);
      continue;
    }
    const bool look =
        call.operation == FileOperation::inspect || call.operation == FileOperation::resolve_links;
    // The look for a history (there is none) before the log is read is step 6's.
    const bool history_look = call.path == kHistory && !log_seen;
    // Reading the history, and the KESTRO.DAT it is held to, before the log is compared
    // with it, is the reports' step.
    if ((history_look || (call.path == kTotals && !log_seen)) && !look) {
      steps.push_back(7);
      continue;
    }
    if (step < 6 && (call.path == "data/" || call.path == kLog)) step = 6;
    if (step < 7 && (is_report(call.path) || reads_totals(call))) step = 7;
    // The reports begin with a look at the board's files (that no report names one of
    // them, that the totals can be read); the lock of the data directory came before.
    // So are the looks for what a killed commit left (the backups and temporaries of the
    // board's files, where their links lead), once both locks are held.
    const bool leftover_look = !log_seen && (replaced_path(call.path) != call.path ||
                                             call.path == kTotals || call.path == kConfig);
    log_seen = log_seen || call.path == kLog;
    // The run's look at its lock file, once locked, is no look of the reports either.
    if (step == 6 && look && call.path != "data/" && !history_look && !leftover_look &&
        !is_lock_path(call.path)) {
      step = 7;
    }
    // Once a report is opened, any call about KESTRO.DAT but a read is for its rewrite;
    // before, a look at the new KESTRO.DAT's name is the check that no report names it.
    reports_begun = reports_begun || (is_report(call.path) && !look);
    if (step < 8 && reports_begun &&
        (call.path == new_totals || (call.path == kTotals && !reads_totals(call)))) {
      step = 8;
    }
    if (step == 8 && (call.path == new_config || call.path == kConfig)) step = 9;
    steps.push_back(step);
  }
  return steps;
}

bool has(const Files& files, const std::string& path) { return files.count(path) > 0; }

std::string describe(const Files& files, const std::string& path) {
  return has(files, path) ? std::to_string(files.at(path).size()) + " bytes" : "no file";
}

/// The names of a commit's own files: the temporaries, the backups and the journal.
std::vector<std::string> leftover_paths() {
  return {temporary_path(kTotals),  temporary_path(kConfig), backup_path(kTotals),
          backup_path(kConfig),     journal_path(kConfig),   temporary_path(journal_path(kConfig)),
          temporary_path(kHistory), backup_path(kHistory)};
}

/// What the run over `board` must leave when call `n` failed with `kind`, measured against
/// the clean run; `first_run_totals` is the KESTRO.DAT a run creates from its own counts.
/// Returns the differences, one a line; empty when the run left the board as it must.
/// With `leftovers_allowed`, the commit's own files (which the next run removes) are not
/// looked at.
std::string problems_after_failure(const Files& board, const Outcome& clean,
                                   const std::string& first_run_totals, int n, ErrorKind kind,
                                   const Outcome& got, bool out_of_memory = false,
                                   bool leftovers_allowed = false) {
  std::ostringstream problems;
  const FaultyFileSystem::Call& failing = clean.calls[n - 1];
  if (got.calls.size() < static_cast<std::size_t>(n) ||
      got.calls[n - 1].operation != failing.operation || got.calls[n - 1].path != failing.path) {
    problems << "the run did not make the same call " << n << "\n";
    return problems.str();
  }
  // The board's first run is recognised by KESTRO.DAT missing when pass 2 opens it.
  // On a board with a history KESTRO.DAT is first opened to hold it to the history's last
  // night: missing there, it is no first run.
  const int totals_check =
      has(board, kHistory) ? call_number(clean.calls, FileOperation::open_read, kTotals) : 0;
  const bool recovered = failing.operation == FileOperation::open_read && failing.path == kTotals &&
                         n != totals_check && kind == ErrorKind::file_not_found &&
                         n < commit_begins(clean.calls);
  // Once the journal's removal lasts, the new files count: what fails after it (the
  // removal of a backup) is left for the next commit to remove.
  const bool committed = n > commit_ends(clean.calls);
  const int step = steps_of(clean.calls)[n - 1];

  const int expected_status = recovered || committed ? 0 : step;
  if (got.status != expected_status) {
    problems << "exit status " << got.status << ", expected " << expected_status << "\n";
  }
  const std::vector<std::string> header_not_shown = {"<clear>"};
  const bool before_header = step == 4 || (step == 9 && failing.path == lock_path(kConfig));
  if (got.console != (before_header ? header_not_shown : clean.console)) {
    problems << "console shows " << got.console.size() << " lines\n";
  }
  if (got.open_count != 0) problems << got.open_count << " handles left open\n";
  // A failure is told with the file of the call that failed, by its own name, and the
  // status it ended with; memory that ran out, as that.
  if (expected_status != 0 && out_of_memory) {
    const std::string end = ": out of memory (status " + std::to_string(expected_status) + ")";
    if (!got.message.ends_with(end)) problems << "the run's line \"" << got.message << "\"\n";
  } else if (expected_status != 0) {
    const std::string path = replaced_path(failing.path.empty() ? "./" : failing.path);
    const std::string status = " (status " + std::to_string(expected_status) + ")";
    if (got.message.find(": " + path + ": ") == std::string::npos ||
        !got.message.ends_with(status)) {
      problems << "the run's line \"" << got.message << "\" does not name " << path << " and"
               << status << "\n";
    }
    // Step 9 saves two files: its words name the one the call was about.
    for (const std::string& saved : {kConfig, kHistory}) {
      const std::string words = "saving " + saved.substr(directory_of(saved).size()) + ": ";
      if (expected_status == 9 && path == saved && !got.message.starts_with(words)) {
        problems << "the run's line \"" << got.message << "\" does not begin \"" << words << "\"\n";
      }
    }
  }

  // Expected contents, file by file: what the board held, or what the clean run wrote
  // once the failing call comes after the step that completed that file.
  Files expected = board;
  std::set<std::string> partial;  // the report being written when the failure came
  for (const std::string& path :
       {kDailyReports[0], kDailyReports[1], kTodateReports[0], kTodateReports[1]}) {
    const int opened = call_number(clean.calls, FileOperation::open_write, path);
    const int closed = call_number(clean.calls, FileOperation::close, path);
    if (opened == 0 || n <= opened) continue;  // not opened before the failure
    if (n > closed) {
      expected[path] = clean.files.at(path);
    } else {
      partial.insert(path);
    }
  }
  // Replaced together: the new bytes are there exactly when the run completed.
  if (committed) {
    expected[kTotals] = clean.files.at(kTotals);
    expected[kConfig] = clean.files.at(kConfig);
    if (has(board, kHistory)) expected[kHistory] = clean.files.at(kHistory);
    if (failing.operation == FileOperation::remove) {
      expected[failing.path] = board.at(replaced_path(failing.path));
    }
  }
  if (recovered) {
    expected[kTotals] = first_run_totals;
    expected[kConfig] = clean.files.at(kConfig);
  }

  // A report cut short by the failure keeps what was written of it.
  for (const std::string& path : partial) {
    const std::string& whole = clean.files.at(path);
    if (!has(got.files, path) ||
        whole.compare(0, got.files.at(path).size(), got.files.at(path)) != 0) {
      problems << path << " is not the start of its report: " << describe(got.files, path) << "\n";
    }
  }
  std::set<std::string> paths;
  for (const auto& [path, bytes] : expected) paths.insert(path);
  for (const auto& [path, bytes] : got.files) paths.insert(path);
  const std::vector<std::string> leftovers = leftover_paths();
  for (const std::string& path : paths) {
    if (partial.count(path)) continue;
    if (leftovers_allowed &&
        std::find(leftovers.begin(), leftovers.end(), path) != leftovers.end()) {
      continue;
    }
    if (has(expected, path) != has(got.files, path) ||
        (has(expected, path) && expected.at(path) != got.files.at(path))) {
      problems << path << ": " << describe(got.files, path) << ", expected "
               << describe(expected, path) << "\n";
    }
  }
  return problems.str();
}

/// The files as the recovery at the start of the next run leaves them.
Files recovered_files(const Files& files) {
  MemoryFileSystem memory;
  for (const auto& [path, bytes] : files) memory.put(path, bytes);
  recover_replacements(memory, journal_path(kConfig));
  Files recovered;
  for (const std::string& path : memory.file_paths()) recovered[path] = memory.contents(path);
  return recovered;
}

struct Injections {
  int injected = 0;
  int survived = 0;
};

/// Fails every call of the clean run over `board`, once with each kind it can have, each
/// time on a fresh copy of the board. Every failure the run did not survive is reported.
Injections inject_every_failure(const Files& board, const Outcome& clean,
                                const std::string& first_run_totals, bool links = true) {
  Injections count;
  for (int n = 1; n <= static_cast<int>(clean.calls.size()); ++n) {
    const FaultyFileSystem::Call& call = clean.calls[n - 1];
    for (ErrorKind kind : plausible_failures(call.operation)) {
      ++count.injected;
      const std::string problems = problems_after_failure(board, clean, first_run_totals, n, kind,
                                                          run_board(board, n, kind, links));
      if (problems.empty()) {
        ++count.survived;
      } else {
        ADD_FAILURE() << "call " << n << ", " << file_operation_name(call.operation) << " '"
                      << call.path << "' failing with " << failure_reason(kind) << ":\n"
                      << problems;
      }
    }
  }
  return count;
}

class RunFaultsTest : public ::testing::Test {
 protected:
  // The checks are only as strong as the clean runs they are measured against: both
  // complete, and every file a failure could damage gets bytes other than its old ones.
  void SetUp() override {
    first_run_ = run_board(board_files(false), 0, ErrorKind::file_failure);
    two_pass_ = run_board(board_files(true), 0, ErrorKind::file_failure);
    ASSERT_EQ(first_run_.status, 0);
    ASSERT_EQ(two_pass_.status, 0);
    ASSERT_EQ(first_run_.open_count, 0);
    ASSERT_EQ(two_pass_.open_count, 0);
    const Files board = board_files(true);
    for (const std::string& path : {kConfig, kTotals, kDailyReports[0], kDailyReports[1],
                                    kTodateReports[0], kTodateReports[1]}) {
      ASSERT_TRUE(has(two_pass_.files, path)) << path;
      ASSERT_NE(two_pass_.files.at(path), board.at(path)) << path;
    }
    ASSERT_NE(first_run_.files.at(kTotals), two_pass_.files.at(kTotals));
    ASSERT_FALSE(has(first_run_.files, kTodateReports[0]));
    ASSERT_FALSE(has(first_run_.files, kTodateReports[1]));
  }

  void report(const char* board, const Outcome& clean, const Injections& count) {
    RecordProperty("calls_in_run", static_cast<int>(clean.calls.size()));
    RecordProperty("failures_injected", count.injected);
    RecordProperty("failures_survived", count.survived);
    std::cout << board << ": " << clean.calls.size() << " file system calls, " << count.injected
              << " failures injected, " << count.survived << " survived\n";
  }

  Outcome first_run_;
  Outcome two_pass_;
};

TEST_F(RunFaultsTest, EveryFailureOfASecondRunEndsAtItsStepAndLeavesTheBoardWhole) {
  const Injections count =
      inject_every_failure(board_files(true), two_pass_, first_run_.files.at(kTotals));
  EXPECT_EQ(count.survived, count.injected);
  report("two-pass run", two_pass_, count);
}

TEST_F(RunFaultsTest, EveryFailureOfASecondRunWithoutHardLinksEndsAtItsStep) {
  // Where the file system makes no hard link, the old files are copied: every call of the
  // copies fails too.
  const Outcome clean = run_board(board_files(true), 0, ErrorKind::file_failure, false);
  ASSERT_EQ(clean.status, 0);
  ASSERT_EQ(clean.files, two_pass_.files);
  ASSERT_GT(clean.calls.size(), two_pass_.calls.size());
  const Injections count =
      inject_every_failure(board_files(true), clean, first_run_.files.at(kTotals), false);
  EXPECT_EQ(count.survived, count.injected);
  report("two-pass run without hard links", clean, count);
}

TEST_F(RunFaultsTest, EveryFailureOfARunOverAGrownLogEndsAtItsStepAndLeavesTheBoardWhole) {
  // The log is compared with the history, its digest taken and its new bytes counted, all
  // by position: a failed look or read there ends the run with the log's status, never
  // with the log taken for a new one.
  const Files board = grown_board();
  const Outcome clean = run_board(board, 0, ErrorKind::file_failure);
  ASSERT_EQ(clean.status, 0);
  ASSERT_NE(clean.files.at(kHistory), board.at(kHistory));
  int log_by_position = 0;
  for (const FaultyFileSystem::Call& call : clean.calls) {
    log_by_position += call.path == kLog && (call.operation == FileOperation::positional_size ||
                                             call.operation == FileOperation::read_at);
  }
  ASSERT_GE(log_by_position, 3);
  // Only the second call counted: the daily report is not the whole log's.
  ASSERT_NE(clean.files.at(kDailyReports[0]), two_pass_.files.at(kDailyReports[0]));
  // KESTRO.DAT is read once, to hold it to the history: the totals added are the ones
  // read then, so no failure after it finds the board's first run.
  const int totals_check = call_number(clean.calls, FileOperation::open_read, kTotals);
  ASSERT_GT(totals_check, 0);
  ASSERT_EQ(call_number(clean.calls, FileOperation::open_read, kTotals, totals_check), 0);
  const Injections count = inject_every_failure(board, clean, first_run_.files.at(kTotals));
  EXPECT_EQ(count.survived, count.injected);
  report("two-pass run over a grown log", clean, count);
  RecordProperty("log_calls_by_position", log_by_position);
}

TEST_F(RunFaultsTest, EveryFailureOfAFirstRunEndsAtItsStepAndLeavesTheBoardWhole) {
  const Injections count =
      inject_every_failure(board_files(false), first_run_, first_run_.files.at(kTotals));
  EXPECT_EQ(count.survived, count.injected);
  report("first run", first_run_, count);
}

TEST_F(RunFaultsTest, OutOfMemoryInAnyCallEndsTheRunWithItsStepsStatus) {
  // Memory can run out inside any call, the ones that otherwise never fail included: the
  // run still ends with the status of its step and leaves the board as a failure there
  // would. Once the locks are being given back, the run has already succeeded.
  Injections count;
  for (int n = 1; n <= static_cast<int>(two_pass_.calls.size()); ++n) {
    const FaultyFileSystem::Call& call = two_pass_.calls[n - 1];
    ++count.injected;
    const Outcome got =
        run_board(board_files(true), [n](FaultyFileSystem& fs) { fs.run_out_of_memory_at(n); });
    std::string problems;
    if (call.operation == FileOperation::unlock_file) {
      if (got.status != 0 || got.files != two_pass_.files) problems = "not the completed run\n";
    } else {
      problems = problems_after_failure(board_files(true), two_pass_, first_run_.files.at(kTotals),
                                        n, ErrorKind::file_failure, got, /*out_of_memory=*/true);
    }
    if (problems.empty()) {
      ++count.survived;
    } else {
      ADD_FAILURE() << "call " << n << ", " << file_operation_name(call.operation) << " '"
                    << call.path << "' out of memory:\n"
                    << problems;
    }
  }
  EXPECT_EQ(count.survived, count.injected);
  report("two-pass run out of memory", two_pass_, count);
}

TEST_F(RunFaultsTest, ADiskThatGoesAwayEndsTheRunWithItsStepsStatusAndTheNextRunClearsUp) {
  // From one call on, every call fails, so the clean-up on the failure's way out (the
  // removal of unfinished temporary files, the closes, the commit's rollback) fails as
  // well. The run still ends with its step's status and the board, as the next run's
  // recovery finds it, as a single failure there leaves it, except for the commit's own
  // files it could not remove: the next run removes them and completes. The one call
  // that cannot be made good is the sync after the journal's removal: the files are new,
  // the removal may or may not last, and the rollback cannot even write the journal
  // again. The run says 9 and leaves both new.
  Injections count;
  const int commit_ends_at = commit_ends(two_pass_.calls);
  for (int n = 1; n <= static_cast<int>(two_pass_.calls.size()); ++n) {
    const FaultyFileSystem::Call& call = two_pass_.calls[n - 1];
    if (plausible_failures(call.operation).empty()) continue;
    ++count.injected;
    Outcome got = run_board(board_files(true), [n](FaultyFileSystem& fs) {
      fs.fail_every_call_from(n, ErrorKind::file_failure);
    });
    // The board as the next run starts from it: a commit left unfinished rolled back.
    const Files left = got.files;
    got.files = recovered_files(left);
    std::string problems;
    if (n == commit_ends_at) {
      if (got.status != 9) problems += "exit status " + std::to_string(got.status) + "\n";
      for (const std::string& path : {kTotals, kConfig}) {
        if (got.files[path] != two_pass_.files.at(path)) problems += path + " is not new\n";
      }
    } else {
      problems = problems_after_failure(board_files(true), two_pass_, first_run_.files.at(kTotals),
                                        n, ErrorKind::file_failure, got, /*out_of_memory=*/false,
                                        /*leftovers_allowed=*/true);
    }
    const Outcome next = run_board(left, 0, ErrorKind::file_failure);
    if (next.status != 0) problems += "the next run ended with " + std::to_string(next.status);
    for (const std::string& path : leftover_paths()) {
      if (has(next.files, path)) problems += "the next run left " + path + "\n";
    }
    if (problems.empty()) {
      ++count.survived;
    } else {
      ADD_FAILURE() << "every call failing from call " << n << ", "
                    << file_operation_name(call.operation) << " '" << call.path << "':\n"
                    << problems;
    }
  }
  EXPECT_EQ(count.survived, count.injected);
  report("two-pass run on a disk that goes away", two_pass_, count);
}

}  // namespace
}  // namespace kestro
