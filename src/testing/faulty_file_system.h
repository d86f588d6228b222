#pragma once

#include <map>
#include <string>
#include <vector>

#include "textio/file_system.h"
#include "textio/run_error.h"

namespace kestro {

/// The methods of a FileSystem, one value each, so that a call can be named.
enum class FileOperation {
  open_read,
  read,
  open_write,
  create_new,
  write,
  sync,
  close,
  inspect,
  resolve_links,
  can_write,
  rename,
  remove,
  sync_directory,
  lock_directory,
  unlock_directory,
};

const char* file_operation_name(FileOperation operation);

/// The kinds of failure a real file system can give for the operation. Empty for the
/// ones that answer with a value and never fail (inspect, resolve_links, can_write) and
/// for unlock_directory, which runs while the run is being left and must not fail.
std::vector<ErrorKind> plausible_failures(FileOperation operation);

/// A FileSystem that hands every call on to another one and counts the calls, so that a
/// test can make any single call fail with any kind and look at what the run left
/// behind: whether each failure reaches the run's handler, and whether the board's files
/// survive it.
class FaultyFileSystem : public FileSystem {
 public:
  /// One call as it was made: the operation and the path it was about (for a call on an
  /// open file or a lock, the path it was opened with; for rename, the old name).
  struct Call {
    FileOperation operation;
    std::string path;
  };

  explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}

  /// Makes call number `call` (the first call is 1) throw RunError(kind) instead of
  /// being handed on. A failing close still releases the handle, as a real close does.
  /// A call that cannot fail (see plausible_failures) is handed on all the same.
  void fail_call(int call, ErrorKind kind) {
    failing_call_ = call;
    failing_kind_ = kind;
  }
  /// Every call so far, the failed one included, in order.
  const std::vector<Call>& calls() const { return calls_; }

  FileHandle open_read(const std::string& path) override;
  std::size_t read(FileHandle file, char* buffer, std::size_t size) override;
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
  /// Counts the call; true when it is the one to fail.
  bool count(FileOperation operation, const std::string& path);
  /// Counts the call and throws when it is the one to fail.
  void enter(FileOperation operation, const std::string& path);
  FileHandle opened(FileHandle file, const std::string& path);
  std::string path_of(FileHandle file) const;

  FileSystem& inner_;
  std::vector<Call> calls_;
  std::map<FileHandle, std::string> paths_;
  int failing_call_ = 0;
  ErrorKind failing_kind_ = ErrorKind::file_failure;
};

}  // namespace kestro
