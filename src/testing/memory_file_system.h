#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "textio/file_system.h"

namespace kestro {

/// A file system held in memory, for tests and for runs over inputs that never touch a
/// disk. Paths are plain strings; a path's directory is what precedes its last "/".
/// The root "" (the current directory) always exists; other directories exist once
/// added or once a file has been put below them.
class MemoryFileSystem : public FileSystem {
 public:
  /// Puts a file with these bytes (creating its directories).
  void put(const std::string& path, std::string bytes);
  void add_directory(const std::string& directory);
  /// Makes a path read-only (opening it for writing, or replacing it, is denied).
  void set_read_only(const std::string& path, bool read_only = true);
  bool exists(const std::string& path) const;
  /// The bytes of a file; empty when there is none.
  std::string contents(const std::string& path) const;
  /// The paths of every file, sorted.
  std::vector<std::string> file_paths() const;
  /// Handles still open.
  int open_count() const { return static_cast<int>(open_.size()); }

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
  struct Open {
    std::string path;
    std::size_t pos = 0;
    bool writing = false;
  };
  bool directory_exists(const std::string& directory) const;
  void check_parent(const std::string& path) const;
  const Open& handle(FileHandle file) const;

  std::map<std::string, std::string> files_;
  std::map<std::string, unsigned> modes_;
  std::set<std::string> directories_;
  std::set<std::string> read_only_;
  std::map<FileHandle, Open> open_;
  FileHandle next_handle_ = 1;
};

}  // namespace kestro
