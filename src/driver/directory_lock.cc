#include "driver/directory_lock.h"

#include <algorithm>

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

}  // namespace

FileHandle wait_for_directory_lock(FileSystem& fs, SteadyClock& steady_clock,
                                   Diagnostics* diagnostics, const std::string& directory) {
  double started = 0;
  bool waiting = false;
  bool told = false;
  double pause = 0.005;
  for (;;) {
    const LockAttempt attempt = fs.lock_directory(directory);
    switch (attempt.state) {
      case LockState::taken:
        return attempt.lock;
      case LockState::shared_by_ancestor:
        give_up(diagnostics, "cannot take the lock on " + shown(directory) +
                                 ": a process this one runs under holds it shared; hold it "
                                 "exclusively around the run, or not at all");
      case LockState::busy:
        break;
    }
    const double now = steady_clock.seconds();
    if (!waiting) {
      started = now;
      waiting = true;
    }
    const double waited = now - started;
    if (waited >= kLockWaitSeconds) {
      give_up(diagnostics, "gave up waiting for the lock on " + shown(directory) +
                               ", held by another process for " +
                               std::to_string(static_cast<int>(kLockWaitSeconds)) + " seconds");
    }
    if (!told && waited >= kLockNoticeSeconds) {
      say(diagnostics, "waiting for the lock on " + shown(directory) +
                           ", held by another process (giving up after " +
                           std::to_string(static_cast<int>(kLockWaitSeconds)) + " seconds)");
      told = true;
    }
    steady_clock.sleep(std::min(pause, kLockWaitSeconds - waited));
    pause = std::min(pause * 2, kLockLongestPause);
  }
}

}  // namespace kestro
