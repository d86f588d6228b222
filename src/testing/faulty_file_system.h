#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/run_error.h"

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
  link,
  remove,
  sync_directory,
  open_directory,
  lock_file,
  unlock_file,
  positional_size,
  read_at,
};

const char* file_operation_name(FileOperation operation);

/// The kinds of failure a real file system can give for the operation. Empty for the
/// ones that answer with a value and never fail (inspect, resolve_links, can_write) and
/// for unlock_file, which runs while the run is being left and must not fail.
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
    failing_on_ = false;
  }
  /// Makes call number `call` fail as well, with the kind given to fail_call: a second
  /// failure, in the clean-up of the first, say.
  void also_fail_call(int call) { also_failing_.insert(call); }
  /// Makes call number `call` and every later call that can fail throw RunError(kind), as
  /// a disk that went away does: the clean-up on the failure's way out fails too.
  void fail_every_call_from(int call, ErrorKind kind) {
    fail_call(call, kind);
    failing_on_ = true;
  }
  /// Makes call number `call`, whatever its operation, throw std::bad_alloc instead of
  /// being handed on, as running out of memory anywhere in it would.
  void run_out_of_memory_at(int call) { out_of_memory_call_ = call; }
  /// Every call so far, the failed one included, in order.
  const std::vector<Call>& calls() const { return calls_; }

  /// Keeps account, from here on, of what a power cut would leave on the disk. Every file
  /// now in `on_disk` (path and bytes) is there for good. After that, a file's bytes are
  /// there for good once the file is synced, and a name made, moved or removed by a
  /// creation, a rename or a removal once its directory is synced; until then a cut throws
  /// them away (a name whose file was never synced comes back as an empty file).
  void keep_durable_state(const std::map<std::string, std::string>& on_disk);
  /// Cuts the power as call `call` (the first call is 1) begins: neither it nor any later
  /// call reaches the disk for good. The calls are still handed on, so the run goes on
  /// unaware; durable_files() then tells what a reboot would find.
  void cut_power_at(int call) { power_cut_at_ = call; }
  /// The files the disk holds for good: what is left after a power cut.
  std::map<std::string, std::string> durable_files() const;

  FileHandle open_read(const std::string& path) override;
  std::size_t read(FileHandle file, char* buffer, std::size_t size) override;
  /// Counted, and failed, as any call; read_at may be called from several threads at once.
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
  bool link(const std::string& existing, const std::string& name) override;
  void remove(const std::string& path) override;
  /// A sync of a handle open_directory gave is counted, failed and kept account of as a
  /// sync_directory of its directory.
  void sync_directory(const std::string& directory) override;
  FileHandle open_directory(const std::string& directory) override;
  /// Told as the file system beneath tells them; never failed.
  std::optional<std::uint64_t> file_size_limit() override { return inner_.file_size_limit(); }
  std::optional<FreeSpace> free_space(const std::string& directory) override {
    return inner_.free_space(directory);
  }
  std::string current_directory() override { return inner_.current_directory(); }
  LockAttempt lock_file(const std::string& path, LockAccess access) override;
  void unlock_file(FileHandle lock) override;

 private:
  /// Counts the call; true when it is to fail.
  bool count(FileOperation operation, const std::string& path);
  /// Throws the failure of a call that count() said is to fail, about `path` (as the
  /// host's call names it: a rename's new name, a link's).
  [[noreturn]] void raise(FileOperation operation, const std::string& path);
  /// Counts the call and throws when it is to fail.
  void enter(FileOperation operation, const std::string& path);
  void enter(FileOperation operation, const std::string& path, const std::string& about);
  FileHandle opened(FileHandle file, const std::string& path);
  std::string path_of(FileHandle file) const;

  /// What the disk holds, as the calls made it (`names`, `bytes`) and as far as syncs made
  /// it durable (`durable_names`, `durable_bytes`). A file is known by a number of its own,
  /// so that a rename moves the file and not its bytes.
  struct Disk {
    bool kept = false;
    std::map<std::string, int> names;
    std::map<std::string, int> durable_names;
    std::map<int, std::string> bytes;
    std::map<int, std::string> durable_bytes;
    std::map<FileHandle, int> open;
    int files = 0;
  };
  /// Whether the call being made still reaches the disk for good.
  bool powered() const;
  void note_opened(FileHandle file, const std::string& path, bool create_new);
  /// Every name in `directory`, as the calls left it, is now there for good.
  void note_directory_synced(const std::string& directory);

  FileSystem& inner_;
  /// Held while a call is counted: reads by position come from several threads.
  std::mutex counting_;
  Disk disk_;
  int power_cut_at_ = 0;
  std::vector<Call> calls_;
  std::map<FileHandle, std::string> paths_;
  /// The handles open_directory gave, still open.
  std::set<FileHandle> directories_;
  int failing_call_ = 0;
  ErrorKind failing_kind_ = ErrorKind::file_failure;
  bool failing_on_ = false;
  std::set<int> also_failing_;
  int out_of_memory_call_ = 0;
};

}  // namespace kestro
