#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "commit/file_replacement.h"
#include "files/file_system.h"
#include "textio/clock.h"
#include "textio/diagnostics.h"
#include "textio/program_settings.h"

namespace kestro {

/// The lock file of a board file (KESTRO.CFG or KESTRO.DAT, as the run names it): beside
/// it, ".NAME.kestro-lock", a file of its own that no wrapper of the operator's locks.
std::string lock_path(const std::string& file);
/// Whether `path` names a lock file of lock_path's form.
bool is_lock_path(const std::string& path);

/// All the waiting of one run for its locks: however many it waits for, it waits
/// kLockWaitSeconds in all.
class LockWait {
 public:
  /// `diagnostics` may be null.
  LockWait(SteadyClock& steady_clock, Diagnostics* diagnostics)
      : steady_clock_(steady_clock), diagnostics_(diagnostics) {}

  /// Takes the lock of the lock file `path`, waiting while another holder keeps it: tries
  /// at once, then again after pauses that grow from a few milliseconds to
  /// kLockLongestPause. A lock taken on a file that the name no longer leads to (removed or
  /// replaced between the opening and the lock) keeps nobody out: it is given back and
  /// tried again. Once it has waited kLockNoticeSeconds for this file, one line on
  /// `diagnostics` names it (once a run for each file); once the run has waited
  /// kLockWaitSeconds in all, one more line says that it gave up, and it throws
  /// RunError(lock_held).
  LockAttempt take(FileSystem& fs, const std::string& path, LockAccess access);

  /// The seconds waited so far, all the waits together.
  double waited() const { return waited_; }

 private:
  SteadyClock& steady_clock_;
  Diagnostics* diagnostics_;
  double waited_ = 0;
  /// The lock files whose wait has been told.
  std::set<std::string> told_;
};

/// The locks of one run, held until it ends, so that a run started while another is still
/// going waits for it instead of losing its counts. A run locks the lock file of KESTRO.CFG
/// first, then the one of KESTRO.DAT (two files, even in one directory), and never gives
/// one back while it goes on: every run takes a KESTRO.CFG kind before a KESTRO.DAT kind and
/// waits for nothing once it holds one of the second kind, so boards whose directories cross
/// never wait on each other for good (a journal left by a crash that names another data
/// directory than the settings now do has its run take two of the second kind; that wait
/// is the run's minute at most). The lock files are never removed.
class BoardLocks {
 public:
  BoardLocks(FileSystem& fs, SteadyClock& steady_clock, Diagnostics* diagnostics,
             LockAccess access = LockAccess::exclusive)
      : fs_(fs), wait_(steady_clock, diagnostics), access_(access) {}
  /// Never throws: it runs while the run is being left, perhaps on a failure's way out.
  ~BoardLocks();
  BoardLocks(const BoardLocks&) = delete;
  BoardLocks& operator=(const BoardLocks&) = delete;

  /// Locks the lock file of `file` (see lock_path), unless this run holds it already, by
  /// that name or another: a second lock of the same file would wait for this run itself.
  void lock(const std::string& file);
  /// As lock, for a reader that goes on without the lock where the lock file cannot be
  /// locked at all (a run would stop at such a file before it changed anything). False when
  /// the wait gave up (its lines are written).
  bool lock_to_read(const std::string& file);

 private:
  struct Held {
    std::string path;
    LockAttempt attempt;
  };

  FileSystem& fs_;
  /// One wait for the whole run, however many locks it waits for.
  LockWait wait_;
  LockAccess access_;
  std::vector<Held> held_;
};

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
