#include "driver/directory_lock.h"

#include <algorithm>
#include <cmath>

#include "textio/run_error.h"

namespace kestro {

namespace {

/// The directory as the operator knows it: "./" for the current one.
std::string shown(const std::string& directory) {
  return directory.empty() ? std::string("./") : directory;
}

void say(Diagnostics* diagnostics, const std::string& message) {
  if (diagnostics) diagnostics->write(message);
}

/// Every line of a run that gives up on a lock (status 75) is made here.
[[noreturn]] void give_up(Diagnostics* diagnostics, const std::string& message) {
  say(diagnostics, message + "; nothing was changed (status 75)");
  throw RunError(ErrorKind::lock_held);
}

std::string whole_seconds(double seconds) {
  return std::to_string(static_cast<int>(std::ceil(seconds - 1e-9)));
}

}  // namespace

std::optional<FileHandle> LockWait::try_once(FileSystem& fs, const std::string& directory) {
  const LockAttempt attempt = fs.lock_directory(directory);
  switch (attempt.state) {
    case LockState::taken:
      return attempt.lock;
    case LockState::shared_by_ancestor:
      give_up(diagnostics_, "cannot take the lock on " + shown(directory) +
                                ": a process this one runs under holds it shared; hold it "
                                "exclusively around the run, or not at all");
    case LockState::busy:
      break;
  }
  return std::nullopt;
}

FileHandle LockWait::take(FileSystem& fs, const std::string& directory) {
  // What was left of the run's wait when this one began.
  const double left = kLockWaitSeconds - waited_;
  // The wait is counted from the end of the first try: a lock taken at once costs nothing.
  double started = 0;
  bool waiting = false;
  double pause = 0.005;
  for (;;) {
    const std::optional<FileHandle> lock = try_once(fs, directory);
    const double now = steady_clock_.seconds();
    if (!waiting) {
      started = now;
      waiting = true;
    }
    const double waited = now - started;
    if (lock) {
      waited_ += waited;
      return *lock;
    }
    if (waited >= left) {
      waited_ += waited;
      // Where the whole wait was for this one directory, its lock was held all along.
      give_up(
          diagnostics_,
          "gave up waiting for the lock on " + shown(directory) +
              (left >= kLockWaitSeconds
                   ? ", held by another process for " + whole_seconds(kLockWaitSeconds) + " seconds"
                   : ", held by another process, after " + whole_seconds(kLockWaitSeconds) +
                         " seconds of waiting for the board's locks in all"));
    }
    if (waited >= kLockNoticeSeconds && told_.insert(directory).second) {
      say(diagnostics_, "waiting for the lock on " + shown(directory) +
                            ", held by another process (giving up after " + whole_seconds(left) +
                            " seconds)");
    }
    steady_clock_.sleep(std::min(pause, left - waited));
    pause = std::min(pause * 2, kLockLongestPause);
  }
}

}  // namespace kestro
