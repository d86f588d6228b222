#include "driver/board_locks.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "driver/config_file.h"
#include "driver/exit_status.h"
#include "driver/file_failure_words.h"
#include "files/run_error.h"
#include "totals/history_file.h"
#include "totals/totals_file.h"

namespace kestro {

namespace {

constexpr const char* kLockSuffix = ".kestro-lock";

void say(Diagnostics* diagnostics, const std::string& message) {
  if (diagnostics) diagnostics->write(message);
}

/// Every line of a run that gives up on a lock (kLockHeldStatus) is made here.
[[noreturn]] void give_up(Diagnostics* diagnostics, const std::string& path,
                          const std::string& message) {
  say(diagnostics,
      message + "; nothing was changed (status " + std::to_string(kLockHeldStatus) + ")");
  throw RunError(ErrorKind::lock_held, FileCall::lock, path)
      .because(failure_reason(ErrorKind::lock_held));
}

std::string whole_seconds(double seconds) {
  return std::to_string(static_cast<int>(std::ceil(seconds - 1e-9)));
}

/// One try: the lock, or nullopt while another holder keeps it or while the name leads
/// to another file than the one locked.
std::optional<LockAttempt> try_once(FileSystem& fs, const std::string& path, LockAccess access) {
  const LockAttempt attempt = fs.lock_file(path, access);
  if (attempt.state != LockState::taken) return std::nullopt;
  if (attempt.lock == kNoLock) return attempt;
  bool still_named = false;
  try {
    const PathInfo named = fs.inspect_entry(path);
    still_named = named.exists && !named.is_link && named.device == attempt.device &&
                  named.inode == attempt.inode;
  } catch (...) {
    fs.unlock_file(attempt.lock);
    throw;
  }
  if (still_named) return attempt;
  fs.unlock_file(attempt.lock);
  return std::nullopt;
}

}  // namespace

std::string lock_path(const std::string& file) { return beside(file, kLockSuffix); }

bool is_lock_path(const std::string& path) { return beside_whose(path, kLockSuffix).has_value(); }

LockAttempt LockWait::take(FileSystem& fs, const std::string& path, LockAccess access) {
  // What was left of the run's wait when this one began.
  const double left = kLockWaitSeconds - waited_;
  // The wait is counted from the end of the first try: a lock taken at once costs nothing.
  double started = 0;
  bool waiting = false;
  double pause = 0.005;
  for (;;) {
    const std::optional<LockAttempt> lock = try_once(fs, path, access);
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
      // Where the whole wait was for this one file, its lock was held all along.
      give_up(
          diagnostics_, path,
          "gave up waiting for the lock on " + path +
              (left >= kLockWaitSeconds
                   ? ", held by another process for " + whole_seconds(kLockWaitSeconds) + " seconds"
                   : ", held by another process, after " + whole_seconds(kLockWaitSeconds) +
                         " seconds of waiting for the board's locks in all"));
    }
    if (waited >= kLockNoticeSeconds && told_.insert(path).second) {
      say(diagnostics_, "waiting for the lock on " + path +
                            ", held by another process (giving up after " + whole_seconds(left) +
                            " seconds)");
    }
    steady_clock_.sleep(std::min(pause, left - waited));
    pause = std::min(pause * 2, kLockLongestPause);
  }
}

BoardLocks::~BoardLocks() {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    try {
      fs_.unlock_file(it->attempt.lock);
    } catch (...) {
    }
  }
}

void BoardLocks::lock(const std::string& file) {
  const std::string path = lock_path(file);
  for (const Held& held : held_) {
    if (held.path == path) return;
  }
  // A lock held already under another spelling of its directory is that lock: the entry is
  // looked at only when a lock of the same name is held in a directory named otherwise.
  const std::string_view name = std::string_view(path).substr(directory_of(path).size());
  std::optional<PathInfo> named;
  for (const Held& held : held_) {
    if (held.attempt.lock == kNoLock ||
        std::string_view(held.path).substr(directory_of(held.path).size()) != name) {
      continue;
    }
    if (!named) named = fs_.inspect_entry(path);
    if (named->exists && named->device == held.attempt.device &&
        named->inode == held.attempt.inode) {
      return;
    }
  }
  // Room for the lock is made before it is taken, so that a lock held is a lock kept.
  Held taken{path, {}};
  held_.reserve(held_.size() + 1);
  taken.attempt = wait_.take(fs_, path, access_);
  held_.push_back(std::move(taken));
}

bool BoardLocks::lock_to_read(const std::string& file) {
  try {
    lock(file);
  } catch (const RunError& error) {
    if (error.kind() == ErrorKind::lock_held) return false;
  }
  return true;
}

namespace {

/// The files a journal beside KESTRO.CFG may name, told without reading the settings, which
/// come after the recovery: KESTRO.DAT, by whatever directory, then KESTRO.CFG, then
/// KESTRO.HIS beside KESTRO.DAT on a board that keeps a history, each where its links lead
/// now. With `locks`, KESTRO.DAT's lock in the directory the journal names is taken as that
/// file is asked for, before the recovery touches any file (`entering` told KESTRO.DAT's
/// version first: a lock that cannot be made is its step).
CommitFiles board_commit_files(FileSystem& fs, std::string& data_directory, BoardLocks* locks,
                               const std::function<void(std::size_t)>& entering) {
  CommitFiles owned;
  owned.count = 3;
  owned.least = 2;
  owned.owns = [&fs, &data_directory, locks, &entering](std::size_t index, const std::string& named,
                                                        const std::string& target) {
    const std::string directory = directory_of(named);
    const std::string name = named.substr(directory.size());
    bool name_fits = false;
    if (index == 0) {
      name_fits = name == kTotalsFileName;
      data_directory = directory;
      // Another board's run may be saving its own KESTRO.DAT and KESTRO.HIS there.
      if (name_fits && locks) {
        if (entering) entering(0);
        locks->lock(named);
      }
    } else if (index == 1) {
      name_fits = named == kConfigPath;
    } else {
      name_fits = name == kHistoryFileName && directory == data_directory;
    }
    return name_fits && fs.resolve_links(named) == target;
  };
  return owned;
}

}  // namespace

bool board_here(FileSystem& fs) {
  return fs.inspect_entry(kConfigPath).exists || fs.inspect_entry(journal_path(kConfigPath)).exists;
}

void recover_board_commit(FileSystem& fs, const std::function<void(std::size_t)>& entering,
                          BoardLocks* locks) {
  std::string data_directory;
  recover_replacements(fs, journal_path(kConfigPath),
                       board_commit_files(fs, data_directory, locks, entering), entering);
}

RecoveryPlan plan_board_recovery(FileSystem& fs, BoardLocks* locks) {
  std::string data_directory;
  return plan_recovery(fs, journal_path(kConfigPath),
                       board_commit_files(fs, data_directory, locks, {}));
}

}  // namespace kestro
