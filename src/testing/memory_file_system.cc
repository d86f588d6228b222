/*
 * Keeps files, directories, links, special files and lock files in maps keyed by path strings, and
 * answers file-system calls from them, throwing RunError where a call is refused. A call that can
 * fail through fail() first records itself and its path with about(), which keeps only a pointer
 * to the path. Handles are numbers into open_, whose entries hold a path and not bytes, so reads
 * and writes look the bytes up in files_ at each call. Inode numbers give a file its identity
 * apart from its name: locks and the refused files of open_write are compared by them.
 */
#include "testing/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/run_error.h"

namespace kestro {

namespace {
// Directory keys carry a trailing "/", so "rep" as a file and "rep/" as a directory stay apart in
// maps that hold both, such as inodes_. The root stays "".
std::string as_directory(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}
}  // namespace

// Expects a key already in as_directory form: "rep" without its slash is not found. The root is
// not kept in directories_, hence the two spellings tested here.
bool MemoryFileSystem::directory_exists(const std::string& directory) const {
  return directory.empty() || directory == "./" || directories_.count(directory) > 0;
}

namespace {

/// The path without "." and "dir/.." steps, so that the target of a link such as
/// "../data/ACT.LOG" from "rep/" is the file "data/ACT.LOG".
std::string plain_path(const std::string& path) {
  // For "rep/../data/ACT.LOG" the parts are "rep", then ".." which takes "rep" back, then "data"
  // and "ACT.LOG", joined as "data/ACT.LOG".
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
    // A ".." with nothing to take back is kept as a part: at the start, after another kept "..",
    // or after the empty part that a leading "/" gives. So "../x" and "/../x" come out unchanged.
    if (part == ".." && !parts.empty() && parts.back() != ".." && !parts.back().empty()) {
      parts.pop_back();
    } else if (part != "." || slash == std::string::npos) {
      // The last part is kept even when it is "." or empty, so a trailing "/" survives the joining
      // below.
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string plain;
  for (std::size_t i = 0; i < parts.size(); ++i) plain += (i ? "/" : "") + parts[i];
  return plain;
}

}  // namespace

// Only the whole path is looked up as a link; a link standing for one of its directories is not
// noticed. A path that is no link comes back exactly as given, without plain_path.
std::string MemoryFileSystem::follow(const std::string& path) const {
  std::string current = path;
  // As the host does, a chain of links ends somewhere: a loop names nothing after a while.
  for (int depth = 0; depth < 40; ++depth) {
    auto link = links_.find(current);
    if (link == links_.end()) return current;
    const std::string& target = link->second;
    current = !target.empty() && target.front() == '/' ? target
                                                       : plain_path(directory_of(current) + target);
  }
  return current;
}

// A key that has a number keeps it, so writing over a file does not change its identity.
void MemoryFileSystem::give_inode(const std::string& key) {
  if (!inodes_.count(key)) inodes_[key] = next_inode_++;
}

// Adds the parents too, outermost first: "a/b" gives "a/" and then "a/b/", numbered in that order.
// For "" the loop does nothing, as the root has its number from the start.
void MemoryFileSystem::add_directory(const std::string& directory) {
  std::string dir = as_directory(directory);
  for (std::size_t i = 0; i < dir.size(); ++i) {
    if (dir[i] == '/') {
      directories_.insert(dir.substr(0, i + 1));
      give_inode(dir.substr(0, i + 1));
    }
  }
}

// Replaces the entry at `path` itself: a link there gives way to the file, and its target is left
// alone.
void MemoryFileSystem::put(const std::string& path, std::string bytes) {
  add_directory(directory_of(path));
  links_.erase(path);
  specials_.erase(path);
  files_[path] = std::move(bytes);
  give_inode(path);
}

// The target is not checked, so a link may lead nowhere. The link gets no inode number, since
// inspect follows it and shows the target's.
void MemoryFileSystem::put_link(const std::string& path, const std::string& target) {
  add_directory(directory_of(path));
  files_.erase(path);
  specials_.erase(path);
  lock_files_.erase(path);
  links_[path] = target;
}

void MemoryFileSystem::put_special(const std::string& path, Special special) {
  add_directory(directory_of(path));
  files_.erase(path);
  links_.erase(path);
  lock_files_.erase(path);
  specials_[path] = special;
  give_inode(path);
}

// Call it after the file has been put: a name not yet known is taken for a directory and its
// number stored with a trailing "/". The number is not held against those in use, and two paths
// with the same one count as one file for locks.
void MemoryFileSystem::set_inode(const std::string& path, unsigned long long inode) {
  inodes_[files_.count(path) || specials_.count(path) ? path : as_directory(path)] = inode;
}

void MemoryFileSystem::set_read_only(const std::string& path, bool read_only) {
  if (read_only) {
    read_only_.insert(path);
  } else {
    read_only_.erase(path);
  }
}

// Replaces what was set before as a whole. Attributes belong to the path and not to the file:
// rename and remove neither move nor clear them.
void MemoryFileSystem::set_attributes(const std::string& path, Attributes attributes) {
  attributes_[path] = attributes;
}

MemoryFileSystem::Attributes MemoryFileSystem::attributes_of(const std::string& key) const {
  auto it = attributes_.find(key);
  return it == attributes_.end() ? Attributes{} : it->second;
}

// Looks at the entry itself without following links. The error names whatever call was last given
// to about(), so the caller must set that first.
void MemoryFileSystem::check_name_change(const std::string& path) const {
  // The host looks the name up first: a name that is not there is no refusal.
  if (!files_.count(path) && !links_.count(path) && !specials_.count(path)) return;
  const Attributes directory = attributes_of(directory_of(path));
  if (directory.append_only || directory.immutable) fail(ErrorKind::access_denied);
  const Attributes entry = attributes_of(path);
  if (entry.append_only || entry.immutable) fail(ErrorKind::access_denied);
  if (entry.mount != 0) fail(ErrorKind::file_failure);
}

bool MemoryFileSystem::exists(const std::string& path) const { return files_.count(path) > 0; }

// Does not follow links: the path of a link gives the empty string.
std::string MemoryFileSystem::contents(const std::string& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? std::string() : it->second;
}

std::vector<std::string> MemoryFileSystem::file_paths() const {
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : files_) paths.push_back(path);
  return paths;
}

// A bare file name has the root "" as its directory, which passes.
void MemoryFileSystem::check_parent(const std::string& path) const {
  if (!directory_exists(directory_of(path))) fail(ErrorKind::path_not_found);
}

// Also makes the path the handle was opened with the subject of the next failure, so callers need
// no about() of their own.
const MemoryFileSystem::Open& MemoryFileSystem::handle(FileHandle file) const {
  auto it = open_.find(file);
  // Static because about() keeps its address after this function has returned.
  static const std::string unknown;
  about(FileCall::other, it == open_.end() ? unknown : it->second.named);
  if (it == open_.end()) fail(ErrorKind::file_failure);
  return it->second;
}

// The handle keeps both paths: the followed one finds the bytes, the given one is what errors
// report.
FileHandle MemoryFileSystem::open_read(const std::string& link) {
  about(FileCall::open_read, link);
  const std::string path = follow(link);
  check_parent(path);
  if (directories_.count(as_directory(path)) || specials_.count(path)) {
    fail(ErrorKind::access_denied);
  }
  if (!files_.count(path)) {
    // A link whose target is missing is an entry all the same.
    fail(path == link ? ErrorKind::file_not_found : ErrorKind::path_not_found);
  }
  FileHandle h = next_handle_++;
  open_[h] = Open{path, 0, false, false, link};
  return h;
}

std::size_t MemoryFileSystem::read(FileHandle file, char* buffer, std::size_t size) {
  // Called for its check and its about(); the entry is then found again because the position has
  // to be changed and handle() gives it const.
  handle(file);
  auto it = open_.find(file);
  if (it->second.writing) fail(ErrorKind::file_failure);
  Open& open = it->second;
  const std::string& bytes = files_[open.path];
  // At position 6 of 10 bytes a request for 8 gives 4. The inner min matters when the file has
  // shrunk below the position: 4 bytes at position 10 gives 4 - 4 = 0 and not a wrapped huge
  // number.
  std::size_t n = std::min(size, bytes.size() - std::min(open.pos, bytes.size()));
  std::memcpy(buffer, bytes.data() + open.pos, n);
  open.pos += n;
  return n;
}

// The size as it is now, not as it was at the open; a path that no longer has a file counts as 0
// bytes.
std::optional<std::uint64_t> MemoryFileSystem::positional_size(FileHandle file) {
  const Open& open = handle(file);
  if (open.writing) fail(ErrorKind::file_failure);
  auto it = files_.find(open.path);
  return it == files_.end() ? 0 : it->second.size();
}

std::size_t MemoryFileSystem::read_at(FileHandle file, std::uint64_t offset, char* buffer,
                                      std::size_t size) {
  // Only looks things up, so that several threads may read at once.
  const auto found = open_.find(file);
  // Thrown directly because about() writes call_ and about_, which threads reading at once would
  // share.
  if (found == open_.end()) throw RunError(ErrorKind::file_failure, FileCall::other, "");
  const Open& open = found->second;
  auto it = files_.find(open.path);
  if (open.writing || it == files_.end()) {
    throw RunError(ErrorKind::file_failure, FileCall::other, open.named);
  }
  const std::string& bytes = it->second;
  // This test also keeps the subtraction below from wrapping. With 10 bytes, offset 8 and size 4
  // the read gives 2.
  if (offset >= bytes.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, n);
  return n;
}

FileHandle MemoryFileSystem::open_write(const std::string& link,
                                        std::span<const RefusedFile> refused) {
  // Runs before links are followed, so what the hook does to the path decides which file is
  // opened. about() comes after it because the hook may itself call this file system and overwrite
  // the recorded call.
  if (at_open_write_) at_open_write_(link);
  about(FileCall::open_write, link);
  const std::string path = follow(link);
  check_parent(path);
  if (directories_.count(as_directory(path)) || read_only_.count(path) ||
      attributes_of(path).append_only || attributes_of(path).immutable) {
    fail(ErrorKind::access_denied);
  }
  auto special = specials_.find(path);
  if (special != specials_.end()) {
    if (special->second == Special::fifo) fail(ErrorKind::file_failure);
    // A device is opened as discarding and returns before the refused files are looked at; there
    // are no bytes to empty.
    FileHandle h = next_handle_++;
    open_[h] = Open{path, 0, true, true, link};
    return h;
  }
  // A read-only directory stops only the making of a file; one already in it can still be opened.
  if (read_only_.count(directory_of(path)) && !files_.count(path)) {
    fail(ErrorKind::access_denied);
  }
  // As the host's: opened first, held against the refused files as they are now, and only
  // then emptied.
  const bool created = !files_.count(path);
  // Makes an empty file where there is none and leaves the bytes of an existing one alone. The
  // number given next is what the comparison with the refused files relies on.
  files_[path];
  give_inode(path);
  // As the host's: a file that was there against the files looked at, a file made now
  // against the refused paths of its last name that led to no file.
  const PathInfo opened = inspect(path);
  const std::string made_name = path.substr(directory_of(path).size());
  for (const RefusedFile& other : refused) {
    bool same = false;
    if (!created) {
      same = other.existed && other.device == opened.device && other.inode == opened.inode;
    } else if (!other.existed && other.name == made_name) {
      // Looked up afresh, since the path led to no file when it was recorded. If "rep/A" was
      // refused while absent and this call has just made it, the path now shows the new inode.
      const PathInfo kept = inspect(other.path);
      same = kept.exists && kept.is_regular && kept.inode == opened.inode;
    }
    if (same) {
      // Takes back the file made above. remove() records itself as the current call, so about()
      // must be set again for the failure to name the open.
      if (created) remove(path);
      about(FileCall::open_write, link);
      fail(ErrorKind::access_denied);
    }
  }
  // Emptied only after the loop, so a refused file that existed keeps its bytes.
  files_[path].clear();
  FileHandle h = next_handle_++;
  open_[h] = Open{path, 0, true, false, link};
  return h;
}

// Links are not followed: a link at `path`, even one leading nowhere, counts as an existing name
// and fails with EEXIST.
FileHandle MemoryFileSystem::create_new(const std::string& path, const PathInfo* like) {
  about(FileCall::create_new, path);
  check_parent(path);
  if (files_.count(path) || links_.count(path) || specials_.count(path) ||
      directories_.count(as_directory(path))) {
    fail(ErrorKind::file_failure, EEXIST);
  }
  // Append-only is not asked for here, because a file may be made in such a directory; only
  // renames and removals in it are refused.
  if (read_only_.count(directory_of(path)) || attributes_of(directory_of(path)).immutable) {
    fail(ErrorKind::access_denied);
  }
  files_[path].clear();
  give_inode(path);
  modes_[path] = like ? like->mode : 0644u;
  FileHandle h = next_handle_++;
  open_[h] = Open{path, 0, true, false, path};
  return h;
}

// Bytes go to the end of the file as it is now; the handle's position plays no part. A discarding
// handle returns before the size limit is looked at.
void MemoryFileSystem::write(FileHandle file, const char* data, std::size_t size) {
  const Open& open = handle(file);
  if (!open.writing) fail(ErrorKind::access_denied);
  if (open.discarding) return;
  std::string& bytes = files_[open.path];
  // With a limit of 10 and 8 bytes there, a write of 5 adds 2 and then fails. A file already over
  // a limit set later gets nothing, as the min brings the difference to 0.
  if (file_size_limit_ && bytes.size() + size > *file_size_limit_) {
    bytes.append(data,
                 *file_size_limit_ - std::min<std::uint64_t>(bytes.size(), *file_size_limit_));
    fail(ErrorKind::disk_full, EFBIG);
  }
  bytes.append(data, size);
}

// Matches the string exactly as set: "rep" and "rep/" are different keys.
std::optional<FreeSpace> MemoryFileSystem::free_space(const std::string& directory) {
  const auto found = free_space_.find(directory);
  if (found == free_space_.end()) return std::nullopt;
  return found->second;
}

// Checks only that the handle is open.
void MemoryFileSystem::sync(FileHandle file) { handle(file); }

// A second close of the same handle throws. Locks are given back through unlock_file, which clears
// locks_ as well.
void MemoryFileSystem::close(FileHandle file) {
  handle(file);
  open_.erase(file);
}

// Shows the link's target, and a default PathInfo when nothing is there. A lock file shows as a
// regular file whose size is left at its default.
PathInfo MemoryFileSystem::inspect(const std::string& link) {
  const std::string path = follow(link);
  PathInfo info;
  if (files_.count(path) || specials_.count(path) || lock_files_.count(path)) {
    info.exists = true;
    info.is_regular = !specials_.count(path);
    if (auto file = files_.find(path); file != files_.end()) info.size = file->second.size();
    auto special = specials_.find(path);
    info.is_fifo = special != specials_.end() && special->second == Special::fifo;
    // The only device modelled takes every write, as the null device does.
    info.is_device = info.is_null_device =
        special != specials_.end() && special->second == Special::device;
    auto mode = modes_.find(path);
    info.mode = mode == modes_.end() ? 0644u : mode->second;
    info.inode = inodes_[path];
  } else if (directory_exists(as_directory(path))) {
    info.exists = true;
    info.is_directory = true;
    info.mode = 0755;
    // The root's number is stored under "", so "./" is turned into that key.
    info.inode = inodes_[as_directory(path) == "./" ? "" : as_directory(path)];
  }
  return info;
}

PathInfo MemoryFileSystem::inspect_fully(const std::string& link) {
  PathInfo info = inspect(link);
  if (info.exists) {
    const std::string path = follow(link);
    // Directories have their attributes under the key with the trailing "/", files under the plain
    // path.
    const Attributes attributes = attributes_of(info.is_directory ? as_directory(path) : path);
    info.append_only = attributes.append_only;
    info.immutable = attributes.immutable;
    // Every entry is on the one mount of the file system but those mounted over.
    info.mount = attributes.mount != 0 ? attributes.mount : 1;
  }
  return info;
}

std::string MemoryFileSystem::resolve_links(const std::string& path) { return follow(path); }

bool MemoryFileSystem::can_write(const std::string& path) {
  return !read_only_.count(follow(path));
}

// Unsuitable names throw; false is kept for a file or file system that takes no second name, so a
// caller can fall back on another way.
bool MemoryFileSystem::link(const std::string& existing, const std::string& name) {
  about(FileCall::create_new, name);
  check_parent(name);
  if (!files_.count(existing) || links_.count(existing)) {
    fail(ErrorKind::file_not_found);
  }
  if (files_.count(name) || links_.count(name) || specials_.count(name) ||
      directory_exists(as_directory(name))) {
    fail(ErrorKind::file_failure, EEXIST);
  }
  if (read_only_.count(directory_of(name))) fail(ErrorKind::access_denied);
  const Attributes file = attributes_of(existing);
  // The host refuses a second name for an append-only or immutable file (EPERM), which a
  // caller takes as no hard links.
  if (refuses_links_ || file.append_only || file.immutable) return false;
  files_[name] = files_[existing];
  if (auto mode = modes_.find(existing); mode != modes_.end()) modes_[name] = mode->second;
  // The shared number makes both names one file to lock_file and to the refused files of
  // open_write.
  inodes_[name] = inodes_[existing];
  return true;
}

void MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  about(FileCall::rename, to);
  check_parent(to);
  if (read_only_.count(directory_of(to))) fail(ErrorKind::access_denied);
  if (!links_.count(from) && !files_.count(from)) fail(ErrorKind::file_not_found);
  check_name_change(from);
  check_name_change(to);
  // check_name_change passes a `to` that does not exist, so its directory is asked here as well: a
  // new name is refused there too.
  const Attributes to_directory = attributes_of(directory_of(to));
  if (to_directory.append_only || to_directory.immutable) fail(ErrorKind::access_denied);
  // Like the host's, a rename moves the entry itself: a link is moved, not its target. And
  // like the host's it needs no memory, so it is whole or not at all: the new names are
  // made first, and the entries then move under them.
  std::string names[4] = {to, to, to, to};
  // Moves the map node itself under its new key, which allocates nothing. A map without an entry
  // for `from` is skipped, as modes_ often is.
  auto move_entry = [&](auto& entries, std::string& name) {
    auto entry = entries.extract(from);
    if (entry.empty()) return;
    entry.key() = std::move(name);
    entries.insert(std::move(entry));
  };
  const bool is_link = links_.count(from) > 0;
  // Everything under `to` must go first, because inserting a node does not replace an existing
  // key. If `from` has inode 5 and `to` had 3, `to` ends with 5.
  links_.erase(to);
  specials_.erase(to);
  files_.erase(to);
  modes_.erase(to);
  inodes_.erase(to);
  if (is_link) {
    // A link has neither mode nor inode number to bring along.
    move_entry(links_, names[0]);
    return;
  }
  move_entry(files_, names[1]);
  move_entry(modes_, names[2]);
  move_entry(inodes_, names[3]);
}

// Removing a name that is not there does nothing and throws nothing.
void MemoryFileSystem::remove(const std::string& path) {
  about(FileCall::remove, path);
  check_name_change(path);
  if (links_.erase(path)) return;
  files_.erase(path);
  specials_.erase(path);
  lock_files_.erase(path);
  modes_.erase(path);
  // A file made here later gets a new number, so a lock still held on the removed file does not
  // block it.
  inodes_.erase(path);
}

void MemoryFileSystem::sync_directory(const std::string& directory) {
  // Static for the same reason as in handle(): about() keeps only the address.
  static const std::string current = "./";
  about(FileCall::other, directory.empty() ? current : directory);
  if (!directory_exists(as_directory(directory))) fail(ErrorKind::path_not_found);
}

FileHandle MemoryFileSystem::open_directory(const std::string& directory) {
  static const std::string current = "./";
  const std::string& named = directory.empty() ? current : directory;
  about(FileCall::other, named);
  if (!directory_exists(as_directory(directory))) fail(ErrorKind::path_not_found);
  // Neither read nor written: only synced, which asks nothing of a file system in memory.
  FileHandle h = next_handle_++;
  open_[h] = Open{named, 0, false, false, named};
  return h;
}

void MemoryFileSystem::set_lock_state(const std::string& path, LockState state) {
  // Drops the forced state only; a lock file made for it stays.
  if (state == LockState::taken) {
    lock_states_.erase(path);
    return;
  }
  lock_states_[path] = state;
  // Whoever holds it has the file.
  if (!files_.count(path)) {
    lock_files_.insert(path);
    give_inode(path);
  }
}

LockAttempt MemoryFileSystem::lock_file(const std::string& path, LockAccess access) {
  about(FileCall::lock, path);
  check_parent(path);
  if (while_waiting_) while_waiting_(path);
  // Set again because the hook may have made calls of its own.
  about(FileCall::lock, path);
  if (links_.count(path) || specials_.count(path) || directories_.count(as_directory(path))) {
    fail(ErrorKind::access_denied);
  }
  const bool exclusive = access == LockAccess::exclusive;
  if (!files_.count(path) && !lock_files_.count(path)) {
    // A shared lock does not make the file; the caller gets the same empty attempt as where
    // locking is not possible.
    if (!exclusive) return {};
    if (read_only_.count(directory_of(path)) || attributes_of(directory_of(path)).immutable) {
      fail(ErrorKind::access_denied);
    }
    lock_files_.insert(path);
    give_inode(path);
  }
  // A state set by a test wins over both cannot_lock_ and the locks really held.
  if (auto held = lock_states_.find(path); held != lock_states_.end()) return {held->second};
  if (cannot_lock_) return {};
  const unsigned long long inode = inodes_[path];
  for (const auto& [other, lock] : locks_) {
    // Two shared locks on one inode go together; if either side is exclusive the answer is busy.
    // Comparing inodes makes this hold across hard-linked names.
    if (lock.first == inode && (exclusive || lock.second)) return {LockState::busy};
  }
  // Memory that runs out leaves no half-held lock.
  FileHandle h = next_handle_++;
  locks_[h] = {inode, exclusive};
  try {
    open_[h] = Open{path, 0, false, false, path};
  } catch (...) {
    locks_.erase(h);
    throw;
  }
  // The lock is already held here. The inode returned was read before the hook, so it stays that
  // of the locked file even if the hook moves the name.
  if (after_lock_) after_lock_(path);
  return {LockState::taken, h, 0, inode};
}

// An unknown handle is ignored. The lock file itself remains.
void MemoryFileSystem::unlock_file(FileHandle lock) {
  open_.erase(lock);
  locks_.erase(lock);
}

std::vector<std::string> MemoryFileSystem::lock_file_paths() const {
  return {lock_files_.begin(), lock_files_.end()};
}

// Goes by the inode the name has now: once the name has been given to another file this is false,
// though the old lock is still held.
bool MemoryFileSystem::holds_lock(const std::string& path) const {
  if (!files_.count(path) && !lock_files_.count(path)) return false;
  const unsigned long long inode = inodes_.at(path);
  return std::any_of(locks_.begin(), locks_.end(),
                     [inode](const auto& lock) { return lock.second.first == inode; });
}

}  // namespace kestro
