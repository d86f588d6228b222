#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "driver/run_failure.h"
#include "textio/clock.h"
#include "textio/console.h"
#include "textio/diagnostics.h"
#include "textio/file_replacement.h"
#include "textio/file_system.h"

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
};

/// The whole run, from reading KESTRO.CFG to rewriting it. Returns the exit status: 0
/// for a completed run (a first run without KESTRO.DAT included), otherwise the number of
/// the step that failed (kLockHeldStatus for a run that gave up on a lock another process
/// holds); that failure is also given in `failure` when one is passed.
/// What it has to say beyond that goes into `notes`, when given.
int run_statistics(Platform& platform, RunFailure* failure = nullptr, RunMode mode = RunMode::count,
                   RunNotes* notes = nullptr);

/// Whether the current directory holds a board: a KESTRO.CFG, or the journal of a commit
/// that may put one back. Elsewhere no lock file is made: reading the settings fails there
/// before anything could be changed.
bool board_here(FileSystem& fs);

/// Finishes the commit of KESTRO.DAT, KESTRO.CFG and KESTRO.HIS that a run left unfinished,
/// as every run does before it reads the settings (see recover_replacements): the journal may
/// name only a KESTRO.DAT (in whatever directory the settings put it), then KESTRO.CFG, then
/// a KESTRO.HIS beside that KESTRO.DAT, each as its links lead now.
/// `entering` is told the version (0 KESTRO.DAT, 1 KESTRO.CFG, 2 KESTRO.HIS, kJournalWork the
/// journal) each part of the work is about. With `locks` (which hold KESTRO.CFG's lock
/// already), the lock of the KESTRO.DAT the journal names is taken, in its directory, before
/// the recovery touches any file of the commit.
void recover_board_commit(FileSystem& fs, const std::function<void(std::size_t)>& entering = {},
                          BoardLocks* locks = nullptr);

/// What recover_board_commit would find and do, with nothing changed (under `locks` as
/// recover_board_commit).
RecoveryPlan plan_board_recovery(FileSystem& fs, BoardLocks* locks = nullptr);

}  // namespace kestro
