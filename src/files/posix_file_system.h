#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "files/file_system.h"

namespace kestro {

/// The host's real file system.
class PosixFileSystem : public FileSystem {
 public:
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
  /// One statx: the mount, and the attributes where the file system reports them there;
  /// elsewhere they are asked by FS_IOC_GETFLAGS of the file opened to ask.
  PathInfo inspect_fully(const std::string& path) override;
  PathInfo inspect_entry(const std::string& path) override;
  std::string resolve_links(const std::string& path) override;
  bool can_write(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  bool link(const std::string& existing, const std::string& name) override;
  void remove(const std::string& path) override;
  void sync_directory(const std::string& directory) override;
  FileHandle open_directory(const std::string& directory) override;
  /// RLIMIT_FSIZE, as this process has it now.
  std::optional<std::uint64_t> file_size_limit() override;
  /// What statvfs gives an unprivileged writer (f_bavail blocks of f_frsize bytes).
  std::optional<FreeSpace> free_space(const std::string& directory) override;
  std::string current_directory() override;
  /// flock(2) on the lock file, opened read-only.
  LockAttempt lock_file(const std::string& path, LockAccess access) override;
  void unlock_file(FileHandle lock) override;

 private:
  /// Keeps the path `fd` was opened with, for the failures of later calls on it, and the
  /// size of a file opened for reading as its opening found it.
  FileHandle opened(int fd, const std::string& path,
                    std::optional<std::uint64_t> size = std::nullopt);
  const std::string& path_of(FileHandle file) const;

  std::map<FileHandle, std::string> paths_;  // the files open, by handle
  /// A file opened for reading: its size as its opening found it, and how much of it the
  /// reads front to back have given.
  struct Reading {
    std::uint64_t size = 0;
    std::uint64_t read = 0;
  };
  std::map<FileHandle, Reading> readings_;
};

}  // namespace kestro
