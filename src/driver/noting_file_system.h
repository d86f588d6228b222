#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "files/file_system.h"
#include "files/run_error.h"

namespace kestro {

/// A file system that passes every call on to the one beneath and keeps, in the
/// operator's words, why the last call failed and which path it concerned: what a failed
/// run tells the operator, and what `--check` says a run would fail on.
class NotingFileSystem : public FileSystem {
 public:
  explicit NotingFileSystem(FileSystem& inner) : inner_(inner) {}

  /// The last failure of a call, in words: the path it concerned and why. It is forgotten
  /// when a later call opens, reads or writes a file, so that it is only there while it
  /// is the latest thing that went wrong.
  struct Failure {
    bool happened = false;
    std::string path;
    std::string reason;
    /// The path is what is in the way itself, to be shown as it is: a temporary file's own
    /// name included, which is otherwise shown as the file it replaces.
    bool as_named = false;
  };
  const Failure& failure() const { return failure_; }
  /// The path of the latest call that named a file, for a failure found by a caller (a
  /// file that ends too early).
  const std::string& last_path() const { return last_path_; }

  /// Why a call on `path` failed with `kind`, as far as a look at the path can tell: a
  /// directory or a device in a file's place, a link to a missing file, a missing
  /// directory, a directory that may not be written.
  std::string explain(ErrorKind kind, const std::string& path);

  FileHandle open_read(const std::string& path) override;
  std::size_t read(FileHandle file, char* buffer, std::size_t size) override;
  std::optional<std::uint64_t> positional_size(FileHandle file) override;
  std::size_t read_at(FileHandle file, std::uint64_t offset, char* buffer,
                      std::size_t size) override;
  FileHandle open_write(const std::string& path, std::span<const RefusedFile> refused) override;
  FileHandle create_new(const std::string& path, const PathInfo* like) override;
  void write(FileHandle file, const char* data, std::size_t size) override;
  void sync(FileHandle file) override;
  void close(FileHandle file) override;
  PathInfo inspect(const std::string& path) override;
  PathInfo inspect_fully(const std::string& path) override;
  PathInfo inspect_entry(const std::string& path) override;
  std::string resolve_links(const std::string& path) override;
  bool can_write(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  bool link(const std::string& existing, const std::string& name) override;
  void remove(const std::string& path) override;
  void sync_directory(const std::string& directory) override;
  std::optional<std::uint64_t> file_size_limit() override;
  std::optional<FreeSpace> free_space(const std::string& directory) override;
  /// A lock another process holds is noted as the latest failure until a try takes it.
  LockAttempt lock_file(const std::string& path, LockAccess access) override;
  void unlock_file(FileHandle lock) override;

 protected:
  FileSystem& inner() { return inner_; }
  /// Notes the path of a call that opens, reads or writes, and forgets an earlier failure.
  void touch(const std::string& path);
  /// Notes the path of a call that neither opens, reads nor writes.
  void note_path(const std::string& path) { last_path_ = path; }
  /// Notes a failure in words and throws it.
  [[noreturn]] void refuse(ErrorKind kind, const std::string& path, const std::string& reason,
                           bool as_named = false);
  /// The path a handle of the file system beneath was opened with ("" when unknown).
  const std::string& path_of(FileHandle file) const;
  /// Whether the file system that `path` would be made or changed on (its directory's) is
  /// mounted read-only.
  bool on_read_only(const std::string& path);

 private:
  /// What the failing call was, for the words of its failure.
  enum class Call { open_read, open_write, create_new, rename, remove, other };
  /// Runs a call of the file system beneath, noting its failure in words.
  template <typename Run>
  auto pass_on(Call call, const std::string& path, Run&& run) -> decltype(run());
  Failure explain(Call call, ErrorKind kind, const std::string& path);
  /// Keeps the path a file was opened with; closes the file when that takes memory there
  /// is not.
  FileHandle remember(FileHandle file, const std::string& path);

  /// A file open beneath: the path it was opened with, and how much was written to it.
  struct OpenFile {
    std::string path;
    std::uint64_t written = 0;
  };

  FileSystem& inner_;
  /// Held while a failed read by position is noted: those come from several threads.
  std::mutex noting_;
  std::map<FileHandle, OpenFile> paths_;  // the files open beneath, by handle
  Failure failure_;
  /// The noted failure is a file not found to be read, which the caller may well take for
  /// "none yet" (KESTRO.DAT on a board's first night): a later failure replaces it.
  bool failure_may_pass_ = false;
  std::string last_path_;
};

/// The words for a kind of failure: "no such file", "permission denied", ...
const char* failure_reason(ErrorKind kind);

/// A directory as the file systems take it: "./" for the current one.
std::string directory_argument(const std::string& directory);

/// Why a file cannot be made in `directory` (as directory_argument gives it): it is not
/// there, or this process may not write it. A `replacement` is the new file of a file
/// that is replaced as a whole, written beside the old one.
std::string missing_directory_reason(const std::string& directory);
std::string unwritable_directory_reason(const std::string& directory, bool replacement);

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
