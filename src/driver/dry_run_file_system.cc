#include "driver/dry_run_file_system.h"

#include <algorithm>
#include <cstring>

#include "textio/file_replacement.h"

namespace kestro {

namespace {

/// Why the host refuses a path with ENAMETOOLONG.
constexpr const char* kTooLong =
    "too long for the file system (a name of more than it takes, or a path as a whole)";

}  // namespace

void DryRunFileSystem::check_directory_writable(const std::string& path, bool replacement) {
  const std::string directory = directory_argument(directory_of(path));
  const PathInfo info = inner().inspect(directory);
  if (!info.exists || !info.is_directory) {
    refuse(ErrorKind::path_not_found, replacement ? directory : path,
           missing_directory_reason(directory));
  }
  if (!inner().can_write(directory)) {
    refuse(ErrorKind::access_denied, replacement ? directory : path,
           unwritable_directory_reason(directory, replacement));
  }
}

void DryRunFileSystem::check_removable(const std::string& path, const PathInfo& entry) {
  check_directory_writable(path, true);
  const std::string directory = directory_argument(directory_of(path));
  const PathInfo info = inner().inspect(directory);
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
  if (writing) {
    contents_[path].clear();
    if (!moved_.empty()) moved_.erase(inner().resolve_links(path));
  }
  return handle;
}

std::optional<std::string> DryRunFileSystem::real_path(const std::string& path) {
  if (moved_.empty()) return path;
  auto moved = moved_.find(inner().resolve_links(path));
  if (moved == moved_.end()) return path;
  return moved->second;
}

FileHandle DryRunFileSystem::open_read(const std::string& path) {
  touch(path);
  if (contents_.count(path)) return open_memory(path, false, false);
  const std::optional<std::string> real = real_path(path);
  if (!real) refuse(ErrorKind::file_not_found, path, failure_reason(ErrorKind::file_not_found));
  return NotingFileSystem::open_read(*real);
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
  return NotingFileSystem::read(file, buffer, size);
}

std::optional<std::uint64_t> DryRunFileSystem::positional_size(FileHandle file) {
  // A file written during the check is read front to back; a real one as the real file
  // system allows, so that a check of a large log takes no longer than the run.
  if (memory_.count(file)) return std::nullopt;
  return NotingFileSystem::positional_size(file);
}

FileHandle DryRunFileSystem::open_write(const std::string& path,
                                        std::span<const std::string> refused) {
  touch(path);
  if (guard_) {
    const std::string reason = guard_(path);
    if (!reason.empty()) refuse(ErrorKind::access_denied, path, reason);
  }
  const PathInfo info = inner().inspect(path);
  check_name_length(path, info, false);
  if (info.exists) {
    if (info.is_directory) refuse(ErrorKind::access_denied, path, "is a directory");
    // A report may go to a device such as /dev/null; a FIFO takes it only while something
    // reads it, which cannot be told without opening it.
    if (info.is_fifo) {
      refuse(ErrorKind::file_failure, path, kFifoReason);
    }
    if (!inner().can_write(path)) refuse(ErrorKind::access_denied, path, "permission denied");
    // The host opens such a file for appending only, never to be written from its start.
    if (info.append_only || info.immutable) {
      refuse(ErrorKind::access_denied, path,
             std::string("permission denied: the file is marked ") +
                 (info.immutable ? "immutable (chattr +i)" : "append-only (chattr +a)"));
    }
    for (const std::string& other : refused) {
      const PathInfo kept = inner().inspect(other);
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
  const std::string target = inner().resolve_links(path);
  const PathInfo end = inner().inspect_entry(target);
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
  const PathInfo directory_info = inner().inspect(directory);
  if (!directory_info.exists || !directory_info.is_directory) {
    refuse(ErrorKind::path_not_found, path,
           "a link to " + target + ", in a directory that does not exist: " + directory);
  }
  if (!inner().can_write(directory)) {
    refuse(ErrorKind::access_denied, path,
           "a link to " + target + ", in a directory that may not be written: " + directory);
  }
  return open_memory(path, true, false);
}

FileHandle DryRunFileSystem::create_new(const std::string& path, const PathInfo* /*like*/) {
  touch(path);
  const PathInfo entry = inner().inspect_entry(path);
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
    refuse(ErrorKind::file_failure, last_path(), "written without being opened for writing");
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
  NotingFileSystem::close(file);
}

void DryRunFileSystem::rename(const std::string& from, const std::string& to) {
  note_path(to);
  const PathInfo target = inner().inspect_entry(to);
  check_name_length(to, target, false);
  auto written = contents_.find(from);
  if (written == contents_.end()) {
    // A real file renamed, which moves its entry out of its directory.
    const PathInfo source = inner().inspect_entry(from);
    check_name_length(from, source, false);
    if (!still_there(from, source)) refuse(ErrorKind::file_not_found, from, "no such file", true);
    check_removable(from, source);
  }
  // The entry the rename puts in place of an old one.
  if (still_there(to, target)) {
    if (target.is_directory) refuse(ErrorKind::access_denied, to, "is a directory", true);
    check_removable(to, target);
    // Nothing is renamed over a file mounted there (bind-mounted over the old one).
    if (!target.is_link &&
        own_mount(inner().inspect(to), inner().inspect(directory_argument(directory_of(to))))) {
      refuse(ErrorKind::file_failure, to, kOwnMountReason);
    }
  } else {
    check_directory_writable(to, true);
  }
  if (written == contents_.end()) {
    // A real file: from here on it is seen under its new name only.
    const std::optional<std::string> real = real_path(from);
    gone_.insert(from);
    gone_.erase(to);
    moved_[inner().resolve_links(from)] = std::nullopt;
    moved_[inner().resolve_links(to)] = real;
    contents_.erase(to);
    return;
  }
  if (!moved_.empty()) moved_.erase(inner().resolve_links(to));
  written_.push_back({to, written->second.size()});
  contents_[to] = std::move(written->second);
  contents_.erase(from);
}

void DryRunFileSystem::remove(const std::string& path) {
  // A file this check made exists in memory only.
  if (contents_.erase(path)) return;
  const PathInfo entry = inner().inspect_entry(path);
  check_name_length(path, entry, replaced_path(path) != path);
  if (!still_there(path, entry)) return;
  if (entry.is_directory) {
    refuse(ErrorKind::access_denied, path,
           "is a directory, which a run never removes: remove it, and the run can go on", true);
  }
  check_removable(path, entry);
  gone_.insert(path);
  // A link goes, never what it points to.
  if (!entry.is_link) moved_[inner().resolve_links(path)] = std::nullopt;
}

PathInfo DryRunFileSystem::inspect(const std::string& path) {
  note_path(path);
  const std::optional<std::string> real = real_path(path);
  return real ? inner().inspect(*real) : PathInfo{};
}

PathInfo DryRunFileSystem::inspect_entry(const std::string& path) {
  note_path(path);
  if (gone_.count(path)) return {};
  const auto moved = moved_.find(path);
  if (moved == moved_.end()) return inner().inspect_entry(path);
  return moved->second ? inner().inspect_entry(*moved->second) : PathInfo{};
}

void DryRunFileSystem::sync_directory(const std::string& /*directory*/) {}

}  // namespace kestro
