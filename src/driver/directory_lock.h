#pragma once

#include <optional>
#include <set>
#include <string>

#include "textio/clock.h"
#include "textio/diagnostics.h"
#include "textio/file_system.h"

namespace kestro {

/// How long a run waits for the locks of its directories that other processes hold, in
/// seconds: after kLockNoticeSeconds of waiting for one it says so, after kLockWaitSeconds
/// of waiting in all it gives up.
inline constexpr double kLockNoticeSeconds = 1;
inline constexpr double kLockWaitSeconds = 60;
/// The pauses between two tries at the lock start short and double up to this.
inline constexpr double kLockLongestPause = 0.25;

/// All the waiting of one run for its directories' locks: however many directories it
/// waits for, and however often it takes one again, it waits kLockWaitSeconds in all.
class LockWait {
 public:
  /// `diagnostics` may be null.
  LockWait(SteadyClock& steady_clock, Diagnostics* diagnostics)
      : steady_clock_(steady_clock), diagnostics_(diagnostics) {}

  /// One try at a directory's lock, without waiting: the lock, or nullopt while another
  /// process holds it. A lock held shared by a process this one was started from, which
  /// no wait would ever get, ends the run: one line on `diagnostics`, and RunError
  /// (lock_held).
  std::optional<FileHandle> try_once(FileSystem& fs, const std::string& directory);

  /// Takes a directory's lock, waiting while another process holds it: tries at once, then
  /// again after pauses that grow from a few milliseconds to kLockLongestPause. Once it has
  /// waited kLockNoticeSeconds for this directory, one line on `diagnostics` names it (once
  /// a run for each directory); once the run has waited kLockWaitSeconds in all, one more
  /// line says that it gave up, and it throws RunError(lock_held).
  FileHandle take(FileSystem& fs, const std::string& directory);

  /// The seconds waited so far, all the waits together.
  double waited() const { return waited_; }

 private:
  SteadyClock& steady_clock_;
  Diagnostics* diagnostics_;
  double waited_ = 0;
  /// The directories whose wait has been told.
  std::set<std::string> told_;
};

}  // namespace kestro
