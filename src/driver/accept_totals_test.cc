#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "commit/file_replacement.h"
#include "driver/run_statistics.h"
#include "files/run_error.h"
#include "testing/board_builders.h"
#include "testing/faulty_file_system.h"
#include "testing/fixed_clock.h"
#include "testing/memory_file_system.h"
#include "testing/recording_console.h"
#include "testing/recording_diagnostics.h"

// --accept-totals on a board whose KESTRO.DAT was corrected by hand, with every call it
// makes to the file system made to fail in turn: the board is left as it was or as the
// acceptance leaves it, never a part of each, and nothing is counted or reported.

namespace kestro {
namespace {

using Files = std::map<std::string, std::string>;

const std::string kHistory = "data/KESTRO.HIS";
const std::string kTotals = "data/KESTRO.DAT";

struct Outcome {
  int status = -1;
  Files files;
  int open_count = 0;
  int calls = 0;
  std::string said;
};

Outcome run_board(const Files& board, RunMode mode, int failing_call = 0,
                  ErrorKind kind = ErrorKind::file_failure) {
  MemoryFileSystem memory;
  memory.add_directory("reports");
  for (const auto& [path, bytes] : board) memory.put(path, bytes);
  FaultyFileSystem fs(memory);
  if (failing_call > 0) fs.fail_call(failing_call, kind);
  FixedClock clock(1991, 6, 15, 6 * 3600.0);
  RecordingConsole console;
  RecordingDiagnostics diagnostics;
  Platform platform{fs, clock, console, &diagnostics};
  Outcome outcome;
  outcome.status = run_statistics(platform, nullptr, mode);
  for (const std::string& path : memory.file_paths()) outcome.files[path] = memory.contents(path);
  outcome.open_count = memory.open_count();
  outcome.calls = static_cast<int>(fs.calls().size());
  for (const std::string& line : diagnostics.lines()) outcome.said += line;
  return outcome;
}

/// A board after a night with a history, its local log-ons then corrected by hand.
Files corrected_board() {
  Files board = {
      {"KESTRO.CFG", config_file_bytes({})}, {"data/ACTIVITY.LOG", kTwoVisitsLog}, {kHistory, ""}};
  Files after_night = run_board(board, RunMode::count).files;
  EXPECT_EQ(after_night.count(kTotals), 1u);
  std::string& totals = after_night[kTotals];
  totals.replace(0, totals.find(','), " 12345 ");
  for (auto it = after_night.begin(); it != after_night.end();) {
    it = it->first.starts_with("reports/") ? after_night.erase(it) : std::next(it);
  }
  return after_night;
}

TEST(AcceptTotals, EveryFailureLeavesTheBoardAsItWasOrAsAccepted) {
  const Files before = corrected_board();
  ASSERT_EQ(run_board(before, RunMode::count).status, 7);
  const Outcome accepted = run_board(before, RunMode::accept_totals);
  ASSERT_EQ(accepted.status, 0) << accepted.said;
  // Only the history changed, and the next night's run goes on from it.
  Files expected = before;
  expected[kHistory] = accepted.files.at(kHistory);
  EXPECT_EQ(accepted.files, expected);
  EXPECT_NE(accepted.files.at(kHistory), before.at(kHistory));
  EXPECT_EQ(run_board(accepted.files, RunMode::count).status, 0);

  std::set<int> statuses;
  int injected = 0;
  for (ErrorKind kind : {ErrorKind::file_failure, ErrorKind::disk_full}) {
    for (int call = 1; call <= accepted.calls; ++call) {
      SCOPED_TRACE(testing::Message() << "call " << call << " fails: " << failure_reason(kind));
      const Outcome outcome = run_board(before, RunMode::accept_totals, call, kind);
      ++injected;
      statuses.insert(outcome.status);
      EXPECT_EQ(outcome.open_count, 0);
      if (outcome.status == 0) continue;  // a failure the commit rides out
      // A commit a failure left unfinished is rolled back by the next run.
      const Files& left = outcome.files.count(journal_path("KESTRO.CFG"))
                              ? run_board(outcome.files, RunMode::accept_totals).files
                              : outcome.files;
      EXPECT_TRUE(left == before || left == expected) << outcome.said;
    }
  }
  EXPECT_GT(injected, 40);
  // It fails where it reads (7), where it saves (8 and 9).
  for (int status : {7, 8, 9}) EXPECT_EQ(statuses.count(status), 1u) << status;
}

}  // namespace
}  // namespace kestro
