#include "driver/dry_run_file_system.h"

#include <algorithm>
#include <cstring>

#include "textio/file_replacement.h"

namespace kestro {

const char* failure_reason(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::file_not_found:
      return "no such file";
    case ErrorKind::path_not_found:
      return "no such directory";
    case ErrorKind::access_denied:
      return "permission denied";
    case ErrorKind::read_past_end:
      return "ends too early";
    case ErrorKind::disk_full:
      return "disk full";
    case ErrorKind::overflow:
      return "a number too large for its text form";
    case ErrorKind::unstorable_text:
      return "a text that would not read back: more than 254 characters, or needing quotes "
             "and holding a double quote";
    case ErrorKind::illegal_function_call:
      return "a report template that cannot be filled";
    case ErrorKind::lock_held:
      return "its lock is held by another process";
    case ErrorKind::file_failure:
      break;
  }
  return "the file system refused it";
}

namespace {

/// Why the host refuses a path with ENAMETOOLONG.
constexpr const char* kTooLong =
    "too long for the file system (a name of more than it takes, or a path as a whole)";

/// A directory as the file systems take it: "./" for the current one.
std::string directory_argument(const std::string& directory) {
  return directory.empty() ? std::string("./") : directory;
}

}  // namespace

void DryRunFileSystem::refuse(ErrorKind kind, const std::string& path, const std::string& reason,
                              bool as_named) {
  failure_ = {true, path, reason, as_named};
  throw RunError(kind);
}

void DryRunFileSystem::touch(const std::string& path) {
  last_path_ = path;
  failure_ = {};
}

template <typename Call>
auto DryRunFileSystem::pass_on(const std::string& path, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const RunError& error) {
    std::string reason = failure_reason(error.kind());
    // The host says the same for a directory or a device in a file's place as for a file
    // it may not read; the operator is better told which.
    const PathInfo info = real_.inspect(path);
    if (info.exists && info.is_directory) {
      reason = "is a directory";
    } else if (info.exists && !info.is_regular) {
      reason = "not a regular file";
    }
    failure_ = {true, path, reason};
    throw;
  }
}

void DryRunFileSystem::check_directory_writable(const std::string& path, bool replacement) {
  const std::string directory = directory_argument(directory_of(path));
  const PathInfo info = real_.inspect(directory);
  if (!info.exists || !info.is_directory) {
    refuse(ErrorKind::path_not_found, replacement ? directory : path,
           "no such directory " + directory);
  }
  if (!real_.can_write(directory)) {
    // A replacement is a new file of its own in the directory: the operator is told of the
    // directory, not of the passing name of that file.
    if (replacement) {
      refuse(ErrorKind::access_denied, directory,
             "permission denied: a file here is replaced by a new one written beside it");
    }
    refuse(ErrorKind::access_denied, path,
           "permission denied: the directory " + directory + " may not be written");
  }
}

void DryRunFileSystem::check_removable(const std::string& path, const PathInfo& entry) {
  check_directory_writable(path, true);
  const std::string directory = directory_argument(directory_of(path));
  const PathInfo info = real_.inspect(directory);
  if ((info.mode & 01000) != 0 && !info.ours && !entry.ours) {
    refuse(ErrorKind::access_denied, path,
           "belongs to another user, in " + directory +
               " with the sticky bit, where only the owner of a file, the directory's owner or "
               "the administrator may remove it or put another file in its place",
           true);
  }
}

void DryRunFileSystem::check_name_length(const std::string& path, const PathInfo& entry,
                                         bool replacement) {
  if (!entry.name_too_long) return;
  if (replacement) {
    refuse(ErrorKind::path_not_found, path,
           std::string(kTooLong) + ": " + replaced_path(path) +
               " is replaced by a new file written beside it under this name, 16 characters "
               "longer than its own; a shorter name or path for it mends that",
           true);
  }
  refuse(ErrorKind::path_not_found, path, kTooLong);
}

bool DryRunFileSystem::still_there(const std::string& path, const PathInfo& entry) const {
  return entry.exists && !gone_.count(path);
}

FileHandle DryRunFileSystem::open_memory(const std::string& path, bool writing, bool replacement) {
  const FileHandle handle = next_memory_handle_++;
  memory_[handle] = MemoryFile{path, 0, writing, replacement};
  if (writing) contents_[path].clear();
  return handle;
}

FileHandle DryRunFileSystem::open_read(const std::string& path) {
  touch(path);
  if (contents_.count(path)) return open_memory(path, false, false);
  const FileHandle handle = pass_on(path, [&] { return real_.open_read(path); });
  real_paths_[handle] = path;
  return handle;
}

std::size_t DryRunFileSystem::read(FileHandle file, char* buffer, std::size_t size) {
  auto memory = memory_.find(file);
  if (memory != memory_.end()) {
    MemoryFile& open = memory->second;
    touch(open.path);
    if (open.writing) refuse(ErrorKind::file_failure, open.path, "read while being written");
    const std::string& bytes = contents_[open.path];
    const std::size_t n = std::min(size, bytes.size() - std::min(open.pos, bytes.size()));
    std::memcpy(buffer, bytes.data() + open.pos, n);
    open.pos += n;
    return n;
  }
  const std::string path = real_paths_.count(file) ? real_paths_[file] : std::string();
  touch(path);
  return pass_on(path, [&] { return real_.read(file, buffer, size); });
}

std::optional<std::uint64_t> DryRunFileSystem::positional_size(FileHandle file) {
  // A file written during the check is read front to back; a real one as the real file
  // system allows, so that a check of a large log takes no longer than the run.
  if (memory_.count(file)) return std::nullopt;
  return real_.positional_size(file);
}

std::size_t DryRunFileSystem::read_at(FileHandle file, std::uint64_t offset, char* buffer,
                                      std::size_t size) {
  // Called from several threads at once: nothing of this file system's own is touched.
  return real_.read_at(file, offset, buffer, size);
}

FileHandle DryRunFileSystem::open_write(const std::string& path,
                                        std::span<const std::string> refused) {
  touch(path);
  if (guard_) {
    const std::string reason = guard_(path);
    if (!reason.empty()) refuse(ErrorKind::access_denied, path, reason);
  }
  const PathInfo info = real_.inspect(path);
  check_name_length(path, info, false);
  if (info.exists) {
    if (info.is_directory) refuse(ErrorKind::access_denied, path, "is a directory");
    // A report may go to a device such as /dev/null; a FIFO takes it only while something
    // reads it, which cannot be told without opening it.
    if (info.is_fifo) {
      refuse(ErrorKind::file_failure, path,
             "not a regular file but a FIFO, which a run writes only while something reads it");
    }
    if (!real_.can_write(path)) refuse(ErrorKind::access_denied, path, "permission denied");
    for (const std::string& other : refused) {
      const PathInfo kept = real_.inspect(other);
      if (info.is_regular && kept.exists && kept.device == info.device &&
          kept.inode == info.inode) {
        refuse(ErrorKind::access_denied, path, "is a file that must not be overwritten");
      }
    }
    // The null device takes anything; any other device may refuse what is written to it
    // (a full one does), which only writing would show.
    if (info.is_device && !info.is_null_device) {
      const std::string doubt = path +
                                ": a device, not a file: whether it takes the report is known "
                                "only by writing to it";
      if (std::find(doubts_.begin(), doubts_.end(), doubt) == doubts_.end()) {
        doubts_.push_back(doubt);
      }
    }
    return open_memory(path, true, false);
  }
  // A link to a file not there yet: the run makes the file where the link points.
  const std::string target = real_.resolve_links(path);
  const PathInfo end = real_.inspect_entry(target);
  if (target == path && !end.is_link) {
    check_directory_writable(path, false);
    return open_memory(path, true, false);
  }
  if (end.name_too_long) {
    refuse(ErrorKind::path_not_found, path, "a link to " + target + ", " + kTooLong);
  }
  if (end.is_link) {
    refuse(ErrorKind::path_not_found, path, "a chain of symbolic links that does not end");
  }
  const std::string directory = directory_argument(directory_of(target));
  const PathInfo directory_info = real_.inspect(directory);
  if (!directory_info.exists || !directory_info.is_directory) {
    refuse(ErrorKind::path_not_found, path,
           "a link to " + target + ", in a directory that does not exist: " + directory);
  }
  if (!real_.can_write(directory)) {
    refuse(ErrorKind::access_denied, path,
           "a link to " + target + ", in a directory that may not be written: " + directory);
  }
  return open_memory(path, true, false);
}

FileHandle DryRunFileSystem::create_new(const std::string& path, const PathInfo* /*like*/) {
  touch(path);
  const PathInfo entry = real_.inspect_entry(path);
  check_name_length(path, entry, true);
  // The new file is made in the directory and renamed over the old one.
  check_directory_writable(path, true);
  // A leftover of a killed run in its place is removed by the run first; one still there
  // is in the way of a file that must be new.
  if (still_there(path, entry)) refuse(ErrorKind::file_failure, path, "is in the way", true);
  return open_memory(path, true, true);
}

void DryRunFileSystem::write(FileHandle file, const char* data, std::size_t size) {
  auto memory = memory_.find(file);
  if (memory == memory_.end() || !memory->second.writing) {
    refuse(ErrorKind::file_failure, last_path_, "written without being opened for writing");
  }
  touch(memory->second.path);
  contents_[memory->second.path].append(data, size);
}

void DryRunFileSystem::sync(FileHandle /*file*/) {}

void DryRunFileSystem::close(FileHandle file) {
  auto memory = memory_.find(file);
  if (memory != memory_.end()) {
    const MemoryFile& open = memory->second;
    if (open.writing && !open.replacement) {
      written_.push_back({open.path, contents_[open.path].size()});
    }
    memory_.erase(memory);
    return;
  }
  const std::string path = real_paths_.count(file) ? real_paths_[file] : std::string();
  real_paths_.erase(file);
  pass_on(path, [&] { real_.close(file); });
}

PathInfo DryRunFileSystem::inspect(const std::string& path) {
  last_path_ = path;
  return real_.inspect(path);
}

PathInfo DryRunFileSystem::inspect_entry(const std::string& path) {
  last_path_ = path;
  return real_.inspect_entry(path);
}

std::string DryRunFileSystem::resolve_links(const std::string& path) {
  last_path_ = path;
  return real_.resolve_links(path);
}

bool DryRunFileSystem::can_write(const std::string& path) {
  last_path_ = path;
  return real_.can_write(path);
}

void DryRunFileSystem::rename(const std::string& from, const std::string& to) {
  last_path_ = to;
  const PathInfo target = real_.inspect_entry(to);
  check_name_length(to, target, false);
  auto written = contents_.find(from);
  if (written == contents_.end()) {
    // A real file renamed, which moves its entry out of its directory.
    const PathInfo source = real_.inspect_entry(from);
    check_name_length(from, source, false);
    if (!still_there(from, source)) refuse(ErrorKind::file_not_found, from, "no such file", true);
    check_removable(from, source);
  }
  // The entry the rename puts in place of an old one.
  if (still_there(to, target)) {
    if (target.is_directory) refuse(ErrorKind::access_denied, to, "is a directory", true);
    check_removable(to, target);
  } else {
    check_directory_writable(to, true);
  }
  if (written == contents_.end()) {
    gone_.insert(from);
    gone_.erase(to);
    return;
  }
  written_.push_back({to, written->second.size()});
  contents_[to] = std::move(written->second);
  contents_.erase(from);
}

void DryRunFileSystem::remove(const std::string& path) {
  // A file this check made exists in memory only.
  if (contents_.erase(path)) return;
  const PathInfo entry = real_.inspect_entry(path);
  check_name_length(path, entry, replaced_path(path) != path);
  if (!still_there(path, entry)) return;
  if (entry.is_directory) {
    refuse(ErrorKind::access_denied, path,
           "is a directory, which a run never removes: remove it, and the run can go on", true);
  }
  check_removable(path, entry);
  gone_.insert(path);
}

void DryRunFileSystem::sync_directory(const std::string& /*directory*/) {}

LockAttempt DryRunFileSystem::lock_directory(const std::string& directory) {
  last_path_ = directory_argument(directory);
  const LockAttempt attempt = pass_on(last_path_, [&] { return real_.lock_directory(directory); });
  // A lock not taken is not yet a failure: the run tries again, and may give up.
  if (attempt.state == LockState::busy) {
    failure_ = {true, last_path_, "its lock is held by another process"};
  } else if (attempt.state == LockState::shared_by_ancestor) {
    failure_ = {true, last_path_, "its lock is held shared by a process this check runs under"};
  } else if (failure_.happened && failure_.path == last_path_) {
    failure_ = {};
  }
  return attempt;
}

void DryRunFileSystem::unlock_directory(FileHandle lock) { real_.unlock_directory(lock); }

}  // namespace kestro
