#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "textio/file_system.h"
#include "textio/run_error.h"

namespace kestro {

/// A file system that reads for real and writes nowhere, for a check of a board: every
/// read goes to the file system beneath; an opening for writing is checked as far as that
/// can be done without creating anything (its directory exists and may be written, an
/// existing file is one this process may write, and no FIFO) and its bytes go to memory;
/// renames, syncs and removals do nothing. A file written during the check is read back
/// from memory; a real file renamed or removed during the check is afterwards seen under
/// its new name or not at all, so that a check goes through the rollback of an unfinished
/// commit as the run would and reads the files it would leave. Locks are taken for real
/// (they leave nothing behind).
///
/// It keeps what a run through it would have written, and why the last call failed.
class DryRunFileSystem : public FileSystem {
 public:
  explicit DryRunFileSystem(FileSystem& real) : real_(real) {}

  /// A file a run would have written, under its final name (a replacement under the name
  /// it replaces), in the order the writes were completed.
  struct Written {
    std::string path;
    std::size_t size = 0;
  };
  const std::vector<Written>& written() const { return written_; }

  /// The last failure of a call, in words: the path it concerned and why. It is forgotten
  /// when a later call opens, reads or writes a file, so that it is only there while it
  /// is the latest thing that went wrong.
  struct Failure {
    bool happened = false;
    std::string path;
    std::string reason;
  };
  const Failure& failure() const { return failure_; }
  /// The path of the latest call that named a file, for a failure found by a caller (a
  /// file that ends too early).
  const std::string& last_path() const { return last_path_; }

  /// Asked before each opening for writing: a reason to refuse it, or "" to let it pass.
  void set_write_guard(std::function<std::string(const std::string& path)> guard) {
    guard_ = std::move(guard);
  }

  FileHandle open_read(const std::string& path) override;
  std::size_t read(FileHandle file, char* buffer, std::size_t size) override;
  std::optional<std::uint64_t> positional_size(FileHandle file) override;
  std::size_t read_at(FileHandle file, std::uint64_t offset, char* buffer,
                      std::size_t size) override;
  FileHandle open_write(const std::string& path) override;
  FileHandle create_new(const std::string& path, const PathInfo* like) override;
  void write(FileHandle file, const char* data, std::size_t size) override;
  void sync(FileHandle file) override;
  void close(FileHandle file) override;
  PathInfo inspect(const std::string& path) override;
  std::string resolve_links(const std::string& path) override;
  bool can_write(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override;
  void sync_directory(const std::string& directory) override;
  FileHandle lock_directory(const std::string& directory) override;
  void unlock_directory(FileHandle lock) override;

 private:
  /// A file held in memory: one being written, or one written and being read back.
  struct MemoryFile {
    std::string path;
    std::size_t pos = 0;
    bool writing = false;
    bool replacement = false;  // made by create_new: it counts once renamed
  };

  [[noreturn]] void refuse(ErrorKind kind, const std::string& path, const std::string& reason);
  /// Notes the path of a call and forgets an earlier failure.
  void touch(const std::string& path);
  /// Runs a call of the real file system, noting its failure in words.
  template <typename Call>
  auto pass_on(const std::string& path, Call&& call) -> decltype(call());
  /// A new file at `path` needs its directory, and the right to write there; a
  /// `replacement` is the new file that is renamed over an old one when it is complete.
  void check_directory_writable(const std::string& path, bool replacement);
  FileHandle open_memory(const std::string& path, bool writing, bool replacement);
  /// The real path to read for `path`: where a real file renamed to it during the check
  /// lies; none when it was removed during the check; `path` itself otherwise.
  std::optional<std::string> real_path(const std::string& path);

  FileSystem& real_;
  std::function<std::string(const std::string&)> guard_;
  std::map<std::string, std::string> contents_;  // files written, by final name
  /// Real files renamed or removed during the check, by the path (links followed) they
  /// are now seen at: the real path they lie at, or none for one removed.
  std::map<std::string, std::optional<std::string>> moved_;
  std::map<FileHandle, MemoryFile> memory_;
  std::map<FileHandle, std::string> real_paths_;  // the real files open for reading
  FileHandle next_memory_handle_ = 1 << 30;
  std::vector<Written> written_;
  Failure failure_;
  std::string last_path_;
};

/// The words for a kind of failure: "no such file", "permission denied", ...
const char* failure_reason(ErrorKind kind);

}  // namespace kestro
