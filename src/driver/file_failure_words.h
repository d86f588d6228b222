#pragma once

#include <cstdint>
#include <string>

#include "files/file_system.h"
#include "files/run_error.h"

namespace kestro {

/// A failure in the operator's words: the path to show and why.
struct FailureWords {
  std::string path;
  std::string reason;
  /// The path is what is in the way itself, to be shown as it is: a temporary file's own
  /// name included, which is otherwise shown as the file it replaces.
  bool as_named = false;
};

/// Why the call of `error` failed, in the operator's words: the words it was thrown with,
/// or else what its call, kind and errno tell, and a look at its path in `fs` (the file
/// system the call was made on) where the host says the same of several causes: a
/// directory or a device in a file's place, a link to a missing file, a missing directory,
/// a directory that may not be written.
FailureWords failure_words(FileSystem& fs, const RunError& error);

/// Whether failure_words tells `error`: a call of a file system's that failed or refused, or
/// a failure thrown with its words; not a failure that a reader or a check found in a file
/// and left to the run to word.
inline bool is_call_failure(const RunError& error) {
  return error.call() != FileCall::none || !error.reason().empty();
}

/// Whether the file system that `path` would be made or changed on (its directory's, or
/// the directory's own where it ends in "/") is mounted read-only.
bool on_read_only(FileSystem& fs, const std::string& path);

/// Why a file cannot be made in `directory` (as directory_argument gives it): it is not
/// there, or this process may not write it. A `replacement` is the new file of a file
/// that is replaced as a whole, written beside the old one.
std::string missing_directory_reason(const std::string& directory);
std::string unwritable_directory_reason(const std::string& directory, bool replacement);

/// Why there is no KESTRO.CFG to read: none in `directory`, the current one (absolute).
std::string missing_config_reason(const std::string& directory);

/// Why nothing can be renamed over a file, nor the file removed: it is bind-mounted.
inline constexpr const char* kOwnMountReason =
    "a mount point of its own (bind-mounted), which nothing can be renamed over: "
    "mount its directory instead";

/// Why a FIFO cannot take a report.
inline constexpr const char* kFifoReason =
    "not a regular file but a FIFO, which a run writes only while something reads it";

/// Why a device at a report's path failed the run (`kind` the way the write failed), and
/// what a check says of such a device, which only writing would tell.
std::string device_refused_reason(ErrorKind kind);
inline constexpr const char* kDeviceDoubt =
    "a device, not a file: whether it takes the report is known only by writing to it";

/// Why a write failed that would have made a regular file larger than the host lets this
/// process make one (`limit` bytes).
std::string file_size_limit_reason(std::uint64_t limit);

/// Why the host refuses a path with ENAMETOOLONG.
inline constexpr const char* kTooLongReason =
    "too long for the file system (a name of more than it takes, or a path as a whole)";

/// Why a report that is a symbolic link to `target`, a file not there yet, cannot be made
/// where the link points (with `directory`, the target's, as directory_argument gives it):
/// the target's name is too long, the link is one of a loop, the target's directory is
/// missing or may not be written.
std::string link_too_long_reason(const std::string& target);
inline constexpr const char* kLinkLoopReason = "a chain of symbolic links that does not end";

/// Why a symbolic link at a lock file's name is refused: a lock file is never followed.
inline constexpr const char* kLockLinkReason =
    "a symbolic link, never followed to a lock file: remove it, and the run makes the file";
std::string link_into_missing_directory_reason(const std::string& target,
                                               const std::string& directory);
std::string link_into_unwritable_directory_reason(const std::string& target,
                                                  const std::string& directory);

/// Why an entry of another user in `directory`, which has the sticky bit, may not be removed
/// or renamed over by this process.
std::string sticky_reason(const std::string& directory);
/// Whether the sticky bit of `directory` keeps this process from removing `entry`, or from
/// renaming over it: only the entry's owner, the directory's owner or the administrator may.
inline bool sticky_refuses(const PathInfo& directory, const PathInfo& entry) {
  return (directory.mode & 01000) != 0 && !directory.ours && !entry.ours;
}

/// Why a directory stands where a run removes a leftover of a killed run.
inline constexpr const char* kDirectoryNeverRemovedReason =
    "is a directory, which a run never removes: remove it, and the run can go on";

/// Why the temporary `path` of a file that is replaced (beside it, 16 characters longer)
/// has a name too long for the file system.
std::string temporary_too_long_reason(const std::string& path);

/// Why a file marked immutable or append-only cannot be written from its start.
std::string marked_file_reason(bool immutable);

/// Why a file could not be made or changed on a file system mounted read-only.
inline constexpr const char* kReadOnlyReason = "read-only file system";

}  // namespace kestro
