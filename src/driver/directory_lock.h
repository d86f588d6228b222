#pragma once

#include <string>

#include "textio/clock.h"
#include "textio/diagnostics.h"
#include "textio/file_system.h"

namespace kestro {

/// How long a run waits for a directory's lock that another process holds, in seconds:
/// after kLockNoticeSeconds it says that it waits, after kLockWaitSeconds it gives up.
inline constexpr double kLockNoticeSeconds = 1;
inline constexpr double kLockWaitSeconds = 60;
/// The pauses between two tries at the lock start short and double up to this.
inline constexpr double kLockLongestPause = 0.25;

/// Takes a directory's lock, waiting while another process holds it: tries at once, then
/// again after pauses that grow from a few milliseconds to kLockLongestPause. Once it has
/// waited kLockNoticeSeconds, one line on `diagnostics` names the directory it waits for;
/// once it has waited kLockWaitSeconds, one more line says that it gave up, and it throws
/// RunError(lock_held). A lock held shared by a process this one was started from, which
/// no wait would ever get, ends it the same way at once. `diagnostics` may be null.
FileHandle wait_for_directory_lock(FileSystem& fs, SteadyClock& steady_clock,
                                   Diagnostics* diagnostics, const std::string& directory);

}  // namespace kestro
