#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/noting_file_system.h"
#include "textio/file_system.h"
#include "textio/run_error.h"

namespace kestro {

/// A file system that reads for real and writes nowhere, for a check of a board: every
/// read goes to the file system beneath; an opening for writing is checked as far as that
/// can be done without creating anything (its directory exists and may be written, an
/// existing file is one this process may write, and no FIFO) and its bytes go to memory;
/// renames, syncs and removals do nothing. A file written during the check is read back
/// from memory. Locks are taken for real (they leave nothing behind).
///
/// It keeps what a run through it would have written, and why the last call failed, in
/// the words a real run's NotingFileSystem gives.
class DryRunFileSystem : public NotingFileSystem {
 public:
  explicit DryRunFileSystem(FileSystem& real) : NotingFileSystem(real) {}

  /// A file a run would have written, under its final name (a replacement under the name
  /// it replaces), in the order the writes were completed.
  struct Written {
    std::string path;
    std::size_t size = 0;
  };
  const std::vector<Written>& written() const { return written_; }

  /// Asked before each opening for writing: a reason to refuse it, or "" to let it pass.
  void set_write_guard(std::function<std::string(const std::string& path)> guard) {
    guard_ = std::move(guard);
  }

  FileHandle open_read(const std::string& path) override;
  std::size_t read(FileHandle file, char* buffer, std::size_t size) override;
  std::optional<std::uint64_t> positional_size(FileHandle file) override;
  FileHandle open_write(const std::string& path) override;
  FileHandle create_new(const std::string& path, const PathInfo* like) override;
  void write(FileHandle file, const char* data, std::size_t size) override;
  void sync(FileHandle file) override;
  void close(FileHandle file) override;
  void rename(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override;
  void sync_directory(const std::string& directory) override;

 private:
  /// A file held in memory: one being written, or one written and being read back.
  struct MemoryFile {
    std::string path;
    std::size_t pos = 0;
    bool writing = false;
    bool replacement = false;  // made by create_new: it counts once renamed
  };

  /// A new file at `path` needs its directory, and the right to write there; a
  /// `replacement` is the new file that is renamed over an old one when it is complete.
  void check_directory_writable(const std::string& path, bool replacement);
  FileHandle open_memory(const std::string& path, bool writing, bool replacement);

  std::function<std::string(const std::string&)> guard_;
  std::map<std::string, std::string> contents_;  // files written, by final name
  std::map<FileHandle, MemoryFile> memory_;
  FileHandle next_memory_handle_ = 1 << 30;
  std::vector<Written> written_;
};

}  // namespace kestro
