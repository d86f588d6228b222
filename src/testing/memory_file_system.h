#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/file_system.h"
#include "files/run_error.h"

namespace kestro {

/// A file system held in memory, for tests and for runs over inputs that never touch a
/// disk. Paths are plain strings; a path's directory is what precedes its last "/".
/// The root "" (the current directory) always exists; other directories exist once
/// added or once a file has been put below them. Every file and directory gets an inode
/// number when it is made, in that order (the root has 1), and a rename keeps it.
class MemoryFileSystem : public FileSystem {
 public:
  /// What a special file stands for.
  enum class Special {
    fifo,    // nobody at the other end: reads give nothing, opening to write fails
    device,  // like /dev/null: reads give nothing, writes are taken and dropped
  };

  /// Puts a file with these bytes (creating its directories).
  void put(const std::string& path, std::string bytes);
  void add_directory(const std::string& directory);
  /// Puts a symbolic link to a file; `target` is taken from the link's own directory
  /// unless it starts with "/". Links to directories are not modelled.
  void put_link(const std::string& path, const std::string& target);
  /// Puts a FIFO or a device (creating its directories).
  void put_special(const std::string& path, Special special);
  bool is_link(const std::string& path) const { return links_.count(path) > 0; }
  /// Gives a file or a directory another inode number, so that a test can choose the
  /// order in which a run's locks fall.
  void set_inode(const std::string& path, unsigned long long inode);
  /// Makes every lock_file give kNoLock, as a file system that cannot lock does.
  void set_cannot_lock(bool cannot_lock = true) { cannot_lock_ = cannot_lock; }
  /// Makes every try at the lock file `path` find `state` (busy: another process holds
  /// it, and the file is made where there is none), until it is set back to taken.
  void set_lock_state(const std::string& path, LockState state);
  /// Calls `while_waiting` with the lock file's path each time its lock is asked for,
  /// before it is given: what another run holding that lock does meanwhile.
  void set_while_waiting(std::function<void(const std::string& path)> while_waiting) {
    while_waiting_ = std::move(while_waiting);
  }
  /// Calls `after_lock` with the lock file's path each time its lock has been taken,
  /// before lock_file returns: what another process does to the name at that moment.
  void set_after_lock(std::function<void(const std::string& path)> after_lock) {
    after_lock_ = std::move(after_lock);
  }
  /// The lock files made by lock_file, sorted; file_paths() leaves them out.
  std::vector<std::string> lock_file_paths() const;
  /// Whether a lock taken through this file system and not given back holds the file the
  /// name `path` leads to now.
  bool holds_lock(const std::string& path) const;
  /// Calls `at_open` with the path each time a file is opened for writing, before it is
  /// opened: what another process does to that path at the very moment of the open.
  void set_at_open_write(std::function<void(const std::string& path)> at_open) {
    at_open_write_ = std::move(at_open);
  }
  /// Makes a path read-only (opening it for writing, or replacing it, is denied).
  void set_read_only(const std::string& path, bool read_only = true);
  /// What the host's attributes and mounts make of an entry (a file, or a directory
  /// given with its trailing "/"), as inspect_fully shows them (inspect leaves them out, as
  /// the host's does) and the calls obey them.
  struct Attributes {
    /// No rename over it or removal of it; for a directory no rename or removal in it,
    /// though a file can be made there.
    bool append_only = false;
    /// As append-only, and nothing is made in such a directory nor written to such a file.
    bool immutable = false;
    /// A file mounted over the entry (its mount, other than its directory's 0): renaming
    /// over it or removing it is refused as busy.
    unsigned long long mount = 0;
  };
  void set_attributes(const std::string& path, Attributes attributes);
  /// Sets the limit on a file's size: a write past it takes what fits and fails as a full
  /// disk, as the host's does (a device takes anything).
  void set_file_size_limit(std::optional<std::uint64_t> limit) { file_size_limit_ = limit; }
  /// What free_space tells of `directory` (a prefix, "" for the root); nothing where unset.
  void set_free_space(const std::string& directory, FreeSpace space) {
    free_space_[directory] = space;
  }
  /// What current_directory tells; empty (it cannot be told) where unset.
  void set_current_directory(std::string directory) { current_directory_ = std::move(directory); }
  /// Makes every link give false, as a file system without hard links does.
  void set_refuses_links(bool refuses = true) { refuses_links_ = refuses; }
  bool exists(const std::string& path) const;
  /// The bytes of a file; empty when there is none.
  std::string contents(const std::string& path) const;
  /// The paths of every file but the lock files, sorted.
  std::vector<std::string> file_paths() const;
  /// Handles still open.
  int open_count() const { return static_cast<int>(open_.size()); }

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
  std::string resolve_links(const std::string& path) override;
  bool can_write(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  /// The new name gets the file's bytes, permission bits and inode number; later writes
  /// to one name are not seen at the other, which no caller does to a linked file. See
  /// set_refuses_links.
  bool link(const std::string& existing, const std::string& name) override;
  void remove(const std::string& path) override;
  void sync_directory(const std::string& directory) override;
  FileHandle open_directory(const std::string& directory) override;
  std::optional<std::uint64_t> file_size_limit() override { return file_size_limit_; }
  std::optional<FreeSpace> free_space(const std::string& directory) override;
  std::string current_directory() override { return current_directory_; }
  /// Locks between handles of this file system are kept as the host keeps flock locks:
  /// any number shared, or one exclusive.
  LockAttempt lock_file(const std::string& path, LockAccess access) override;
  void unlock_file(FileHandle lock) override;

 private:
  struct Open {
    std::string path;
    std::size_t pos = 0;
    bool writing = false;
    /// A device opened for writing: what is written goes nowhere.
    bool discarding = false;
    /// The path it was opened with (`path` with its links followed).
    std::string named;
  };
  /// The call being made, for its failures: what it is and the path it is about (kept
  /// for the call only, and taking no memory: a close still closes when there is none).
  void about(FileCall call, const std::string& path) const {
    call_ = call;
    about_ = &path;
  }
  [[noreturn]] void fail(ErrorKind kind, int host_error = 0) const {
    throw RunError(kind, call_, about_ ? *about_ : std::string(), host_error);
  }
  /// The handle's file, the call on it being about it.
  const Open& handle(FileHandle file) const;
  bool directory_exists(const std::string& directory) const;
  /// The path that `path` finally names, links followed.
  std::string follow(const std::string& path) const;
  void give_inode(const std::string& key);
  void check_parent(const std::string& path) const;
  Attributes attributes_of(const std::string& key) const;
  /// Throws as the host would when the entry at `path` may not be renamed over or removed.
  void check_name_change(const std::string& path) const;

  std::map<std::string, std::string> files_;
  std::map<std::string, unsigned> modes_;
  std::set<std::string> directories_;
  std::set<std::string> read_only_;
  std::map<std::string, Attributes> attributes_;
  std::map<std::string, std::string> links_;
  std::map<std::string, Special> specials_;
  /// By file path, or by directory path with its trailing "/".
  std::map<std::string, unsigned long long> inodes_{{"", 1}};
  unsigned long long next_inode_ = 2;
  bool cannot_lock_ = false;
  bool refuses_links_ = false;
  /// Lock files made by lock_file: regular files of no bytes.
  std::set<std::string> lock_files_;
  /// By lock file path; a lock file not here is free but for the locks held below.
  std::map<std::string, LockState> lock_states_;
  /// The locks held, by handle: the inode locked and whether exclusively.
  std::map<FileHandle, std::pair<unsigned long long, bool>> locks_;
  std::function<void(const std::string&)> while_waiting_;
  std::function<void(const std::string&)> after_lock_;
  std::function<void(const std::string&)> at_open_write_;
  std::map<FileHandle, Open> open_;
  FileHandle next_handle_ = 1;
  std::optional<std::uint64_t> file_size_limit_;
  std::map<std::string, FreeSpace> free_space_;
  std::string current_directory_;
  mutable FileCall call_ = FileCall::none;
  mutable const std::string* about_ = nullptr;
};

}  // namespace kestro
