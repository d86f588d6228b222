// Memory that runs out anywhere in a night's run, at one allocation after another: in the
// file system, the scan, the figures, the report text, the console. The run must end with
// the status of a step, never abort, and leave KESTRO.DAT and KESTRO.CFG as a failure at
// that step would. Every allocation of this test binary can be made to fail, and the heap
// it holds at once be measured (testing/allocation_limit.h): the views of the history
// hold as much for a long history as for a short one.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "driver/history_views.h"
#include "driver/night_run.h"
#include "driver/run_statistics.h"
#include "testing/allocation_limit.h"
#include "testing/board_builders.h"
#include "testing/fixed_clock.h"
#include "testing/memory_file_system.h"
#include "testing/recording_console.h"

namespace kestro {
namespace {

using Files = std::map<std::string, std::string>;

struct Outcome {
  int status = -1;
  bool ran_out = false;
  int open_count = 0;
  Files files;
  std::vector<std::string> lines;  // on standard error
};

/// The operator's lines; one that finds no memory is lost, as on a real standard error.
class RecordingDiagnostics : public Diagnostics {
 public:
  void write(std::string_view message) override {
    try {
      lines.push_back(diagnostic_line(message));
    } catch (const std::bad_alloc&) {
    }
  }
  std::vector<std::string> lines;
};

Outcome run_board(const Files& board, long allowed_allocations) {
  MemoryFileSystem fs;
  fs.add_directory("reports");
  for (const auto& [path, bytes] : board) fs.put(path, bytes);
  FixedClock clock(1991, 6, 15, 6 * 3600.0);
  RecordingConsole console;
  RecordingDiagnostics diagnostics;
  diagnostics.lines.reserve(4);
  // The night's run as the program makes it: the words for the operator are found with
  // what memory is left, and never change the status.
  Platform platform{fs, clock, console, &diagnostics};
  Outcome run;
  {
    const AllocationLimit limit(allowed_allocations);
    run.status = run_night(platform);
    run.ran_out = limit.ran_out();
  }
  run.lines = diagnostics.lines;
  run.open_count = fs.open_count();
  for (const std::string& path : fs.file_paths()) run.files[path] = fs.contents(path);
  return run;
}

TEST(RunOutOfMemory, EveryAllocationThatFailsEndsTheRunWithAStepsStatus) {
  ConfigFields config;
  config.last_call_day = "13";
  TotalsFields totals;
  totals.tally.calls_2400 = 10;
  totals.from_day = 5;
  totals.from_year = 91;
  const Files board = {{"KESTRO.CFG", config_file_bytes(config)},
                       {"data/ACTIVITY.LOG", kTwoVisitsLog},
                       {"data/KESTRO.DAT", totals_file_bytes(totals)}};
  const Outcome clean = run_board(board, -1);
  ASSERT_EQ(clean.status, 0);
  ASSERT_EQ(clean.lines, std::vector<std::string>{});
  const Files& done = clean.files;
  ASSERT_NE(done.at("KESTRO.CFG"), board.at("KESTRO.CFG"));
  ASSERT_NE(done.at("data/KESTRO.DAT"), board.at("data/KESTRO.DAT"));

  const std::set<int> step_statuses = {4, 5, 6, 7, 8, 9};
  std::map<int, int> statuses;
  int totals_ahead = 0;  // status 9 with the new KESTRO.DAT in place
  long n = 0;
  for (;; ++n) {
    ASSERT_LT(n, 1000000) << "the run never completed";
    const Outcome run = run_board(board, n);
    if (!run.ran_out) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.files, done);
      break;
    }
    ++statuses[run.status];
    // A line that found its memory is whole; a failed run writes one at most.
    EXPECT_LE(run.lines.size(), run.status == 0 ? 0u : 1u);
    for (const std::string& line : run.lines) EXPECT_EQ(line.back(), '\n');
    SCOPED_TRACE("allocation " + std::to_string(n + 1) + " failed, status " +
                 std::to_string(run.status));
    EXPECT_EQ(run.open_count, 0);
    const bool dat_new = run.files.at("data/KESTRO.DAT") == done.at("data/KESTRO.DAT");
    const bool cfg_new = run.files.at("KESTRO.CFG") == done.at("KESTRO.CFG");
    EXPECT_TRUE(dat_new || run.files.at("data/KESTRO.DAT") == board.at("data/KESTRO.DAT"));
    EXPECT_TRUE(cfg_new || run.files.at("KESTRO.CFG") == board.at("KESTRO.CFG"));
    if (run.status == 0) {
      // Memory ran out only once the run was done (giving its locks back).
      EXPECT_TRUE(dat_new && cfg_new);
      continue;
    }
    EXPECT_TRUE(step_statuses.count(run.status)) << "no step's status";
    // The two commit together: a failed run leaves both old.
    EXPECT_FALSE(cfg_new) << "KESTRO.CFG replaced by a failed run";
    EXPECT_FALSE(dat_new) << "KESTRO.DAT replaced by a failed run";
    totals_ahead += dat_new;
    if (HasFailure()) break;
  }
  // Putting the two files in place, and back, takes no memory: running out cannot come
  // between them.
  EXPECT_EQ(totals_ahead, 0);
  std::printf("a whole run makes %ld allocations; one failing at each gave", n);
  for (const auto& [status, count] : statuses) std::printf(" status %d %d times,", status, count);
  std::printf(" %d of them past the rename of KESTRO.DAT, and never an abort\n", totals_ahead);
}

/// The most heap each view holds at once beyond the board's files, for a history of
/// `nights` records.
std::map<int, std::size_t> view_peaks(std::size_t nights) {
  MemoryFileSystem fs;
  fs.put("KESTRO.CFG", config_file_bytes({}));
  NightRecord night;
  night.run_time = "2026-12-14T05:00:00+01:00";
  night.log_start = "12-01-26";
  night.counts.calls_2400 = 3;
  night.counts.minutes_used = 1234.5;
  night.log_digest = std::string(32, 'a');
  night.period = {"12", 1, 26, "12", 14, 26};
  std::string history = history_header_row();
  for (std::size_t i = 0; i < nights; ++i) history += history_record_row(night);
  fs.put("data/KESTRO.HIS", std::move(history));
  std::map<int, std::size_t> peaks;
  for (HistoryView view : {HistoryView::table, HistoryView::all, HistoryView::csv,
                           HistoryView::json, HistoryView::ansi, HistoryView::html}) {
    std::size_t written = 0;
    const HeapPeak peak;
    const HistoryAnswer answer = history_answer(fs, view, [&written](std::string_view text) {
      written += text.size();
      return true;
    });
    peaks[static_cast<int>(view)] = peak.above_start();
    EXPECT_EQ(answer.status, 0) << answer.refusal;
    EXPECT_GT(written, 0u);
  }
  return peaks;
}

TEST(HistoryViewMemory, AViewHoldsAsMuchForALongHistoryAsForAShortOne) {
  // Some 360 KB and 9 MB: both many reads of the file.
  const std::map<int, std::size_t> short_history = view_peaks(2000);
  const std::map<int, std::size_t> long_history = view_peaks(50000);
  for (const auto& [view, peak] : long_history) {
    SCOPED_TRACE(view);
    // The reading buffer and the nights a table or bulletin shows, whatever the length.
    EXPECT_LT(peak, std::size_t{512} << 10);
    EXPECT_LE(peak, short_history.at(view) + 4096);
    std::printf("view %d: %zu bytes of heap at most for 2000 nights, %zu for 50000\n", view,
                short_history.at(view), peak);
  }
}

}  // namespace
}  // namespace kestro
