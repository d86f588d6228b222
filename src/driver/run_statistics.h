#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "commit/file_replacement.h"
#include "driver/board_warnings.h"
#include "driver/run_failure.h"
#include "files/file_system.h"
#include "textio/clock.h"
#include "textio/console.h"
#include "textio/diagnostics.h"

namespace kestro {

class BoardLocks;

/// What the run is asked to do.
enum class RunMode {
  /// The night's run: count the log, write the reports, commit the totals.
  count,
  /// `--accept-totals`: record the present KESTRO.DAT as the one the history's last
  /// night left, under the run's locks and through its commit; nothing is counted and no
  /// report written.
  accept_totals,
};

/// What a run talks to.
struct Platform {
  FileSystem& fs;
  Clock& clock;
  Console& console;
  /// The operator's lines on standard error; none are written where it is not given.
  Diagnostics* diagnostics = nullptr;
  /// What a wait for a lock is timed with; the host's steady clock where it is not given.
  SteadyClock* steady_clock = nullptr;
  /// The board's locks, where the caller holds them for longer than the run (a check);
  /// the run takes its own where they are not given.
  BoardLocks* locks = nullptr;
};

/// What a run has to say beside its status.
struct RunNotes {
  /// On a board with a history, how the log stood against it: "new, counted whole",
  /// "grown since NIGHT, N new bytes" or "nothing new since NIGHT".
  std::string log_verdict;
  /// What a completed run counted otherwise than the operator may think, one sentence
  /// each, as board_warnings words its own.
  std::vector<std::string> warnings;
  /// KESTRO.CFG as the run read it, under its lock: its warnings are told from this
  /// reading, which is what the run's rewrite replaces (a failure: as far as it went).
  SettingsReading settings;
  /// The log's first kLogHead bytes, read through the run's own opening of it, for its
  /// warnings; none where the log could not be read by position.
  std::optional<std::string> log_head;
  /// For each report in the order the run writes them, the place of the first that leads
  /// to the same file, as the run's check that no report is a board file found them.
  std::vector<std::size_t> report_files;
};

/// The whole run, from reading KESTRO.CFG to rewriting it. Returns the exit status: 0
/// for a completed run (a first run without KESTRO.DAT included), otherwise the number of
/// the step that failed (kLockHeldStatus for a run that gave up on a lock another process
/// holds); that failure is also given in `failure` when one is passed.
/// What it has to say beyond that goes into `notes`, when given.
int run_statistics(Platform& platform, RunFailure* failure = nullptr, RunMode mode = RunMode::count,
                   RunNotes* notes = nullptr);

}  // namespace kestro
