/*
 * Hands file calls on to an inner file system, numbers them, and turns chosen numbers into thrown
 * errors. Most calls pass through enter(), which records the call and throws before the inner one
 * is made; close() instead releases its handle first and throws afterwards. A table from handle to
 * path lets calls on an open file be recorded by name. Once keep_durable_state() has been called,
 * a model of the disk runs alongside with two views, the state the calls left and the state the
 * syncs made durable. Its names and bytes change only after the inner call has returned, and only
 * while powered() holds.
 */
#include "testing/faulty_file_system.h"

#include <new>
#include <set>

namespace kestro {

// There is no default label, so a compiler that warns of unhandled enumerators can point out a new
// operation. The last return serves values outside the enum.
const char* file_operation_name(FileOperation operation) {
  switch (operation) {
    case FileOperation::open_read:
      return "open_read";
    case FileOperation::read:
      return "read";
    case FileOperation::open_write:
      return "open_write";
    case FileOperation::create_new:
      return "create_new";
    case FileOperation::write:
      return "write";
    case FileOperation::sync:
      return "sync";
    case FileOperation::close:
      return "close";
    case FileOperation::inspect:
      return "inspect";
    case FileOperation::resolve_links:
      return "resolve_links";
    case FileOperation::can_write:
      return "can_write";
    case FileOperation::rename:
      return "rename";
    case FileOperation::link:
      return "link";
    case FileOperation::remove:
      return "remove";
    case FileOperation::sync_directory:
      return "sync_directory";
    case FileOperation::open_directory:
      return "open_directory";
    case FileOperation::lock_file:
      return "lock_file";
    case FileOperation::unlock_file:
      return "unlock_file";
    case FileOperation::positional_size:
      return "positional_size";
    case FileOperation::read_at:
      return "read_at";
  }
  return "unknown";
}

// count() asks this list only whether it is empty: if so, a chosen call is handed on, though
// running out of memory can still strike it. The kind given to fail_call() is not checked against
// the list.
std::vector<ErrorKind> plausible_failures(FileOperation operation) {
  using K = ErrorKind;
  switch (operation) {
    case FileOperation::open_read:
      return {K::file_not_found, K::path_not_found, K::access_denied, K::file_failure};
    case FileOperation::read:
      return {K::file_failure};
    // fstat(2) and pread(2): an I/O error, or a file the caller may no longer read.
    case FileOperation::positional_size:
    case FileOperation::read_at:
      return {K::access_denied, K::file_failure};
    case FileOperation::open_write:
    case FileOperation::create_new:
      return {K::path_not_found, K::access_denied, K::disk_full, K::file_failure};
    case FileOperation::write:
    case FileOperation::sync:
    case FileOperation::close:
      return {K::disk_full, K::file_failure};
    case FileOperation::rename:
    case FileOperation::link:
      return {K::access_denied, K::disk_full, K::file_failure};
    case FileOperation::remove:
      return {K::access_denied, K::file_failure};
    case FileOperation::sync_directory:
      return {K::file_failure};
    case FileOperation::open_directory:
      return {K::access_denied, K::file_failure};
    case FileOperation::lock_file:
      // Made where there is none: as a creation can fail.
      return {K::path_not_found, K::access_denied, K::disk_full, K::file_failure};
    case FileOperation::inspect:
    case FileOperation::resolve_links:
    case FileOperation::can_write:
    case FileOperation::unlock_file:
      return {};
  }
  return {};
}

namespace {

/// A directory as the one key it has, whatever way a path names it ("" and "./" alike).
std::string directory_key(const std::string& directory) {
  // The empty case must be settled first, as back() needs at least one character. Otherwise only
  // the final slash is evened out: "logs" and "logs/" both give "logs/", while "./logs" stays a
  // different key.
  if (directory.empty() || directory == "./" || directory == ".") return "";
  return directory.back() == '/' ? directory : directory + "/";
}

}  // namespace

void FaultyFileSystem::keep_durable_state(const std::map<std::string, std::string>& on_disk) {
  // Starts the account afresh, open handles included: a file opened before this point has no
  // number, so later writes to it are not tracked.
  disk_ = Disk{};
  disk_.kept = true;
  for (const auto& [path, bytes] : on_disk) {
    // Numbers start at 1 and are not reused within an account, so a replaced file keeps its own
    // bytes.
    const int file = ++disk_.files;
    disk_.names[path] = disk_.durable_names[path] = file;
    disk_.bytes[file] = disk_.durable_bytes[file] = bytes;
  }
}

std::map<std::string, std::string> FaultyFileSystem::durable_files() const {
  std::map<std::string, std::string> files;
  for (const auto& [path, file] : disk_.durable_names) {
    auto bytes = disk_.durable_bytes.find(file);
    // A durable name may point to a file that was never synced, which has no entry here and so
    // comes back empty.
    files[path] = bytes == disk_.durable_bytes.end() ? std::string() : bytes->second;
  }
  return files;
}

bool FaultyFileSystem::powered() const {
  // The current call is already in calls_, so the size is its number. With a cut at 3, calls 1 and
  // 2 still count (1 < 3, 2 < 3) and call 3 does not. It must therefore be asked after the call
  // has been counted.
  return disk_.kept && (power_cut_at_ == 0 || static_cast<int>(calls_.size()) < power_cut_at_);
}

void FaultyFileSystem::note_opened(FileHandle file, const std::string& path, bool create_new) {
  if (!powered()) return;
  auto known = disk_.names.find(path);
  int id;
  // An exclusive creation gets a new number even for a known name, so that the earlier file's
  // bytes are not touched.
  if (known != disk_.names.end() && !create_new) {
    id = known->second;  // emptied in place: the same file
  } else {
    id = ++disk_.files;
    disk_.names[path] = id;
  }
  // Only the current bytes are emptied. The durable ones stay until the next sync, so a cut before
  // it brings the old contents back.
  disk_.bytes[id].clear();
  disk_.open[file] = id;
}

bool FaultyFileSystem::count(FileOperation operation, const std::string& path) {
  calls_.push_back(Call{operation, path});
  const int call = static_cast<int>(calls_.size());
  // Tested before the list of plausible failures, so it also strikes operations that otherwise
  // never fail.
  if (call == out_of_memory_call_) return true;
  // With no failing_call_ set, the numbers in also_failing_ have no effect. After fail_call(5) and
  // also_fail_call(7), calls 5 and 7 fail and 6 goes through.
  if (failing_call_ == 0 || plausible_failures(operation).empty()) return false;
  return call == failing_call_ || (failing_on_ && call > failing_call_) ||
         also_failing_.count(call) > 0;
}

void FaultyFileSystem::raise(FileOperation operation, const std::string& path) {
  // Compares with the number of the latest call, so nothing may be counted between count() and
  // this.
  if (static_cast<int>(calls_.size()) == out_of_memory_call_) throw std::bad_alloc();
  switch (operation) {
    case FileOperation::open_read:
      throw RunError(failing_kind_, FileCall::open_read, path);
    case FileOperation::open_write:
      throw RunError(failing_kind_, FileCall::open_write, path);
    case FileOperation::create_new:
    // A link makes a new name, so its failure is reported as that of a creation.
    case FileOperation::link:
      throw RunError(failing_kind_, FileCall::create_new, path);
    case FileOperation::rename:
      throw RunError(failing_kind_, FileCall::rename, path);
    case FileOperation::remove:
      throw RunError(failing_kind_, FileCall::remove, path);
    case FileOperation::lock_file:
      throw RunError(failing_kind_, FileCall::lock, path);
    case FileOperation::sync_directory:
    case FileOperation::open_directory:
      throw RunError(failing_kind_, FileCall::other, directory_argument(path));
    // Reads, writes, syncs and closes all end up here with the same FileCall; calls() still tells
    // them apart.
    default:
      throw RunError(failing_kind_, FileCall::other, path);
  }
}

void FaultyFileSystem::enter(FileOperation operation, const std::string& path,
                             const std::string& about) {
  // Held over both steps so that another thread's call cannot change the count before raise()
  // looks at it. It is released before the inner call, which lets reads by position overlap.
  const std::lock_guard<std::mutex> hold(counting_);
  if (count(operation, path)) raise(operation, about);
}

void FaultyFileSystem::enter(FileOperation operation, const std::string& path) {
  enter(operation, path, path);
}

FileHandle FaultyFileSystem::opened(FileHandle file, const std::string& path) {
  // Assignment replaces any older entry, so a handle value that is given out again gets its new
  // path.
  paths_[file] = path;
  return file;
}

std::string FaultyFileSystem::path_of(FileHandle file) const {
  auto it = paths_.find(file);
  return it == paths_.end() ? std::string() : it->second;
}

FileHandle FaultyFileSystem::open_read(const std::string& path) {
  enter(FileOperation::open_read, path);
  return opened(inner_.open_read(path), path);
}

std::size_t FaultyFileSystem::read(FileHandle file, char* buffer, std::size_t size) {
  enter(FileOperation::read, path_of(file));
  return inner_.read(file, buffer, size);
}

std::optional<std::uint64_t> FaultyFileSystem::positional_size(FileHandle file) {
  enter(FileOperation::positional_size, path_of(file));
  return inner_.positional_size(file);
}

std::size_t FaultyFileSystem::read_at(FileHandle file, std::uint64_t offset, char* buffer,
                                      std::size_t size) {
  enter(FileOperation::read_at, path_of(file));
  return inner_.read_at(file, offset, buffer, size);
}

FileHandle FaultyFileSystem::open_write(const std::string& path,
                                        std::span<const RefusedFile> refused) {
  enter(FileOperation::open_write, path);
  FileHandle file = opened(inner_.open_write(path, refused), path);
  // Reached only if the inner open succeeded; a throw there leaves the disk account as it was.
  note_opened(file, path, false);
  return file;
}

FileHandle FaultyFileSystem::create_new(const std::string& path, const PathInfo* like) {
  enter(FileOperation::create_new, path);
  FileHandle file = opened(inner_.create_new(path, like), path);
  note_opened(file, path, true);
  return file;
}

void FaultyFileSystem::write(FileHandle file, const char* data, std::size_t size) {
  enter(FileOperation::write, path_of(file));
  inner_.write(file, data, size);
  auto open = disk_.open.find(file);
  // Bytes are added at the end, in the order of the calls. A handle opened before the account
  // began or after the cut is not in the table and is passed over.
  if (powered() && open != disk_.open.end()) disk_.bytes[open->second].append(data, size);
}

void FaultyFileSystem::sync(FileHandle file) {
  // Directory handles are sorted out first, because syncing one makes names durable and not bytes.
  if (directories_.count(file)) {
    const std::string directory = path_of(file);
    enter(FileOperation::sync_directory, directory);
    inner_.sync(file);
    note_directory_synced(directory);
    return;
  }
  enter(FileOperation::sync, path_of(file));
  inner_.sync(file);
  auto open = disk_.open.find(file);
  if (powered() && open != disk_.open.end()) {
    // Copies the whole contents as they are now. If "AB" is synced and "C" written after it, a cut
    // leaves "AB".
    disk_.durable_bytes[open->second] = disk_.bytes[open->second];
  }
}

void FaultyFileSystem::close(FileHandle file) {
  const std::string path = path_of(file);
  // Calls count() directly because enter() would throw before the handle is released. The path is
  // fetched beforehand, as the table entry is gone by the time raise() needs it.
  const bool fail = count(FileOperation::close, path);
  paths_.erase(file);
  directories_.erase(file);
  disk_.open.erase(file);
  // A close that fails has released its handle all the same.
  inner_.close(file);
  if (fail) raise(FileOperation::close, path);
}

PathInfo FaultyFileSystem::inspect(const std::string& path) {
  enter(FileOperation::inspect, path);
  return inner_.inspect(path);
}

PathInfo FaultyFileSystem::inspect_fully(const std::string& path) {
  // Recorded as a plain inspect, so calls() does not tell the two apart.
  enter(FileOperation::inspect, path);
  return inner_.inspect_fully(path);
}

std::string FaultyFileSystem::resolve_links(const std::string& path) {
  enter(FileOperation::resolve_links, path);
  return inner_.resolve_links(path);
}

bool FaultyFileSystem::can_write(const std::string& path) {
  enter(FileOperation::can_write, path);
  return inner_.can_write(path);
}

void FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  // Renaming a to b is recorded under a, but its error names b.
  enter(FileOperation::rename, from, to);
  inner_.rename(from, to);
  auto moved = disk_.names.find(from);
  if (powered() && moved != disk_.names.end()) {
    // The number is copied first, since erasing the entry invalidates the iterator.
    const int file = moved->second;
    disk_.names.erase(moved);
    // Takes over the target's name if there was one. With T as file 2 and B as file 1, B now means
    // 2, but the durable B stays 1 until the directory is synced, so a cut before that gives back
    // the old B.
    disk_.names[to] = file;
  }
}

bool FaultyFileSystem::link(const std::string& existing, const std::string& name) {
  enter(FileOperation::link, existing, name);
  // A false answer is passed on and adds no name.
  if (!inner_.link(existing, name)) return false;
  // The same file under a second name, there for good once its directory is synced.
  auto linked = disk_.names.find(existing);
  if (powered() && linked != disk_.names.end()) disk_.names[name] = linked->second;
  return true;
}

void FaultyFileSystem::remove(const std::string& path) {
  enter(FileOperation::remove, path);
  inner_.remove(path);
  // Only the name goes. The bytes stay under their number for other links and for the durable
  // name, which lasts until its directory is synced.
  if (powered()) disk_.names.erase(path);
}

void FaultyFileSystem::sync_directory(const std::string& directory) {
  enter(FileOperation::sync_directory, directory);
  inner_.sync_directory(directory);
  note_directory_synced(directory);
}

FileHandle FaultyFileSystem::open_directory(const std::string& directory) {
  enter(FileOperation::open_directory, directory);
  const FileHandle handle = opened(inner_.open_directory(directory), directory);
  // This entry is what makes sync() treat the handle as a directory.
  directories_.insert(handle);
  return handle;
}

void FaultyFileSystem::note_directory_synced(const std::string& directory) {
  if (!powered()) return;
  const std::string key = directory_key(directory);
  std::set<std::string> paths;
  // Names are gathered from both views, since a removed one is found only among the durable names
  // and a new one only among the current. Gathering them first also lets the loop below change
  // durable_names.
  for (const auto& [path, file] : disk_.names) paths.insert(path);
  for (const auto& [path, file] : disk_.durable_names) paths.insert(path);
  for (const std::string& path : paths) {
    // Names in other directories keep their durable state, so a move between two directories needs
    // both synced. With only the old one synced, the old name is gone and the new one is not yet
    // there for good.
    if (directory_key(directory_of(path)) != key) continue;
    auto now = disk_.names.find(path);
    if (now == disk_.names.end()) {
      disk_.durable_names.erase(path);
    } else {
      disk_.durable_names[path] = now->second;
    }
  }
}

LockAttempt FaultyFileSystem::lock_file(const std::string& path, LockAccess access) {
  enter(FileOperation::lock_file, path);
  LockAttempt attempt = inner_.lock_file(path, access);
  // A lock can count as taken and still carry no handle; then there is nothing to record a path
  // for.
  if (attempt.state == LockState::taken && attempt.lock != kNoLock) {
    attempt.lock = opened(attempt.lock, path);
  }
  return attempt;
}

void FaultyFileSystem::unlock_file(FileHandle lock) {
  enter(FileOperation::unlock_file, path_of(lock));
  // The path is dropped before the handle is given back, so that no stale name remains for a later
  // handle of the same value.
  paths_.erase(lock);
  inner_.unlock_file(lock);
}

}  // namespace kestro
