/*
 * Passes each FileSystem operation unchanged to another file system, so that a derived class
 * overrides just the calls it wants to alter. Handles, results and exceptions come straight from
 * the inner file system, and no state is kept here beyond the reference to it. Calls that the
 * inner file system makes on itself do not come back through this object, so an override here
 * affects only callers of this object.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "files/file_system.h"

namespace kestro {

/// A file system that hands every call on to another one: the base of one that changes
/// only some of them.
class ForwardingFileSystem : public FileSystem {
 public:
  // Keeps a reference and takes no ownership: the inner file system must outlive this object.
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  FileHandle open_read(const std::string& path) override { return inner_.open_read(path); }
  std::size_t read(FileHandle file, char* buffer, std::size_t size) override {
    return inner_.read(file, buffer, size);
  }
  // Forwarded together with read_at, since a size given here promises that reading by position
  // works on the same handle.
  std::optional<std::uint64_t> positional_size(FileHandle file) override {
    return inner_.positional_size(file);
  }
  std::size_t read_at(FileHandle file, std::uint64_t offset, char* buffer,
                      std::size_t size) override {
    return inner_.read_at(file, offset, buffer, size);
  }
  FileHandle open_write(const std::string& path, std::span<const RefusedFile> refused) override {
    return inner_.open_write(path, refused);
  }
  FileHandle create_new(const std::string& path, const PathInfo* like) override {
    return inner_.create_new(path, like);
  }
  void write(FileHandle file, const char* data, std::size_t size) override {
    inner_.write(file, data, size);
  }
  void sync(FileHandle file) override { inner_.sync(file); }
  void close(FileHandle file) override { inner_.close(file); }
  PathInfo inspect(const std::string& path) override { return inner_.inspect(path); }
  // Forwarded although the base class has an answer: that one is plain inspect, which would lose
  // the mount and the attributes the inner file system can tell. A derived class that changes
  // inspect must change this as well to keep the two in agreement.
  PathInfo inspect_fully(const std::string& path) override { return inner_.inspect_fully(path); }
  PathInfo inspect_entry(const std::string& path) override { return inner_.inspect_entry(path); }
  std::string resolve_links(const std::string& path) override { return inner_.resolve_links(path); }
  bool can_write(const std::string& path) override { return inner_.can_write(path); }
  void rename(const std::string& from, const std::string& to) override { inner_.rename(from, to); }
  // The inherited answer, false, would make callers copy even where the inner file system can
  // link.
  bool link(const std::string& existing, const std::string& name) override {
    return inner_.link(existing, name);
  }
  void remove(const std::string& path) override { inner_.remove(path); }
  void sync_directory(const std::string& directory) override { inner_.sync_directory(directory); }
  FileHandle open_directory(const std::string& directory) override {
    return inner_.open_directory(directory);
  }
  std::optional<std::uint64_t> file_size_limit() override { return inner_.file_size_limit(); }
  std::optional<FreeSpace> free_space(const std::string& directory) override {
    return inner_.free_space(directory);
  }
  std::string current_directory() override { return inner_.current_directory(); }
  LockAttempt lock_file(const std::string& path, LockAccess access) override {
    return inner_.lock_file(path, access);
  }
  void unlock_file(FileHandle lock) override { inner_.unlock_file(lock); }

 protected:
  // Lets an override reach the wrapped file system directly, without passing through its own
  // overrides again.
  FileSystem& inner() { return inner_; }

 private:
  FileSystem& inner_;
};

}  // namespace kestro
