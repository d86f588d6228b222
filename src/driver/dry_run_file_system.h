#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/forwarding_file_system.h"
#include "files/run_error.h"

namespace kestro {

/// A file system that reads for real and writes nowhere, for a check of a board: every
/// read goes to the file system beneath; an opening for writing, a creation, a rename and a
/// removal are checked as far as that can be done without changing anything, and fail
/// where the real call would: the directory must exist and may be written (a link's
/// target's directory, for a link to a file not there yet), the name must not be too long
/// for the file system, an existing file must be one this process may write, and no FIFO;
/// a directory in the way is never removed, and in a directory with the sticky bit an
/// entry of another user may be removed or renamed over only by its owner, the
/// directory's owner or the administrator. The bytes go to memory; syncs do nothing. A file
/// written during the check is read back from memory; a real file renamed or removed during
/// the check is afterwards seen under its new name or not at all, so that a check goes
/// through the rollback of an unfinished commit as the run would and reads the files it
/// would leave. A lock file that is there is locked for real, shared, as a reader locks it;
/// one that is not is never made, only checked as a new file would be.
///
/// What cannot be told without writing (whether a device takes a report) is kept as a
/// doubt. It keeps what a run through it would have written. A call it refuses throws its
/// RunError with the words a real run's failure would have (failure_words).
class DryRunFileSystem : public ForwardingFileSystem {
 public:
  explicit DryRunFileSystem(FileSystem& real) : ForwardingFileSystem(real) {}

  /// A file a run would have written, under its final name (a replacement under the name
  /// it replaces), in the order the writes were completed.
  struct Written {
    std::string path;
    std::size_t size = 0;
  };
  const std::vector<Written>& written() const { return written_; }

  /// What a run would meet that no check without writing can tell, one sentence each
  /// (with its path), in the order met.
  const std::vector<std::string>& doubts() const { return doubts_; }
  /// Weighs what a run through this file system wrote (its files in place, the new
  /// versions it made beside old ones, the copies and the journal of its commit, all of
  /// them at once) against the room left on each file system they are on, and keeps a
  /// doubt for each where they would not fit. Called once the run is through.
  void weigh_free_space();

  FileHandle open_read(const std::string& path) override;
  std::size_t read(FileHandle file, char* buffer, std::size_t size) override;
  std::optional<std::uint64_t> positional_size(FileHandle file) override;
  FileHandle open_write(const std::string& path, std::span<const RefusedFile> refused) override;
  FileHandle create_new(const std::string& path, const PathInfo* like) override;
  void write(FileHandle file, const char* data, std::size_t size) override;
  void sync(FileHandle /*file*/) override {}
  void close(FileHandle file) override;
  void rename(const std::string& from, const std::string& to) override;
  /// Never a hard link: the run's copy in its place is what the check makes in memory.
  bool link(const std::string& /*existing*/, const std::string& /*name*/) override { return false; }
  void remove(const std::string& path) override;
  void sync_directory(const std::string& /*directory*/) override {}
  FileHandle open_directory(const std::string& directory) override;
  PathInfo inspect(const std::string& path) override;
  PathInfo inspect_fully(const std::string& path) override;
  /// The entry as the run would find it: one removed or renamed away during the check is
  /// gone, and a real file renamed to `path` is described as it is.
  PathInfo inspect_entry(const std::string& path) override;
  /// Whatever the access asked, a shared lock where the lock file is there.
  LockAttempt lock_file(const std::string& path, LockAccess access) override;

 private:
  /// Refuses a call on `path` with `kind`, in the words `reason`.
  [[noreturn]] static void refuse(ErrorKind kind, const std::string& path,
                                  const std::string& reason, bool as_named = false) {
    throw RunError(kind, FileCall::other, path).because(reason, as_named);
  }
  /// A file held in memory: one being written, or one written and being read back.
  struct MemoryFile {
    std::string path;
    std::size_t pos = 0;
    bool writing = false;
    bool replacement = false;  // made by create_new: it counts once renamed
    /// A regular file (not a device or a FIFO): the host's limit on a file's size holds.
    bool regular = true;
    /// Where the bytes go (links followed), and the size of the file they take the place of
    /// there (written in place: emptied first).
    std::string lies_at;
    std::uint64_t old_size = 0;
    /// A write to it was refused: the run fails with it unfinished, and it is no file the
    /// run would write.
    bool refused = false;
  };
  /// A file a run would make or write, as the room it takes is weighed.
  struct Made {
    std::string lies_at;
    std::uint64_t size = 0;
    std::uint64_t old_size = 0;
  };

  /// A new file at `path` needs its directory, and the right to write there; a
  /// `replacement` is the new file that is renamed over an old one when it is complete.
  /// Gives what is at the directory.
  PathInfo check_directory_writable(const std::string& path, bool replacement);
  /// The entry `entry` at `path` may be removed, or renamed away or over, by this process.
  void check_removable(const std::string& path, const PathInfo& entry);
  /// A file made under `path` (a temporary when `replacement`) needs a name the file system
  /// takes.
  void check_name_length(const std::string& path, const PathInfo& entry, bool replacement);
  /// Whether the real entry at `path` is still there for a run through this file system:
  /// not removed or renamed away by it.
  bool still_there(const std::string& path, const PathInfo& entry) const;
  FileHandle open_memory(const std::string& path, bool writing, bool replacement,
                         bool regular = true, std::uint64_t old_size = 0);
  /// Keeps a doubt once.
  void add_doubt(const std::string& doubt);
  /// The real path to read for `path`: where a real file renamed to it during the check
  /// lies; none when it was removed during the check; `path` itself otherwise.
  std::optional<std::string> real_path(const std::string& path);

  std::map<std::string, std::string> contents_;  // files written, by final name
  /// Real files renamed or removed during the check, by the path (links followed) they
  /// are now seen at: the real path they lie at, or none for one removed.
  std::map<std::string, std::optional<std::string>> moved_;
  std::map<FileHandle, MemoryFile> memory_;
  FileHandle next_memory_handle_ = 1 << 30;
  std::set<std::string> gone_;  // real entries a run would have removed or renamed away
  std::vector<Written> written_;
  std::vector<std::string> doubts_;
  std::vector<Made> made_;  // every regular file written, in the order closed
  /// The host's limit on a file's size, once asked.
  std::optional<std::optional<std::uint64_t>> file_size_limit_;
};

}  // namespace kestro
