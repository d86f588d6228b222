#include "driver/dry_run_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "commit/file_replacement.h"
#include "driver/file_failure_words.h"

namespace kestro {

PathInfo DryRunFileSystem::check_directory_writable(const std::string& path, bool replacement) {
  const std::string directory = directory_argument(directory_of(path));
  const PathInfo info = inner().inspect(directory);
  if (!info.exists || !info.is_directory) {
    refuse(ErrorKind::path_not_found, replacement ? directory : path,
           missing_directory_reason(directory));
  }
  if (!inner().can_write(directory)) {
    refuse(ErrorKind::access_denied, replacement ? directory : path,
           on_read_only(inner(), directory) ? kReadOnlyReason
                                            : unwritable_directory_reason(directory, replacement));
  }
  return info;
}

void DryRunFileSystem::check_removable(const std::string& path, const PathInfo& entry) {
  if (sticky_refuses(check_directory_writable(path, true), entry)) {
    refuse(ErrorKind::access_denied, path, sticky_reason(directory_argument(directory_of(path))),
           true);
  }
}

void DryRunFileSystem::check_name_length(const std::string& path, const PathInfo& entry,
                                         bool replacement) {
  if (!entry.name_too_long) return;
  if (replacement) {
    refuse(ErrorKind::path_not_found, path, temporary_too_long_reason(path), true);
  }
  refuse(ErrorKind::path_not_found, path, kTooLongReason);
}

bool DryRunFileSystem::still_there(const std::string& path, const PathInfo& entry) const {
  return entry.exists && !gone_.count(path);
}

void DryRunFileSystem::add_doubt(const std::string& doubt) {
  if (std::find(doubts_.begin(), doubts_.end(), doubt) == doubts_.end()) doubts_.push_back(doubt);
}

FileHandle DryRunFileSystem::open_memory(const std::string& path, bool writing, bool replacement,
                                         bool regular, std::uint64_t old_size) {
  const FileHandle handle = next_memory_handle_++;
  memory_[handle] =
      MemoryFile{path,        0,       writing,
                 replacement, regular, writing ? inner().resolve_links(path) : std::string(),
                 old_size};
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
  if (contents_.count(path)) return open_memory(path, false, false);
  const std::optional<std::string> real = real_path(path);
  if (!real) refuse(ErrorKind::file_not_found, path, failure_reason(ErrorKind::file_not_found));
  return ForwardingFileSystem::open_read(*real);
}

std::size_t DryRunFileSystem::read(FileHandle file, char* buffer, std::size_t size) {
  auto memory = memory_.find(file);
  if (memory != memory_.end()) {
    MemoryFile& open = memory->second;
    if (open.writing) refuse(ErrorKind::file_failure, open.path, "read while being written");
    const std::string& bytes = contents_[open.path];
    const std::size_t n = std::min(size, bytes.size() - std::min(open.pos, bytes.size()));
    std::memcpy(buffer, bytes.data() + open.pos, n);
    open.pos += n;
    return n;
  }
  return ForwardingFileSystem::read(file, buffer, size);
}

std::optional<std::uint64_t> DryRunFileSystem::positional_size(FileHandle file) {
  // A file written during the check is read front to back; a real one as the real file
  // system allows, so that a check of a large log takes no longer than the run.
  if (memory_.count(file)) return std::nullopt;
  return ForwardingFileSystem::positional_size(file);
}

FileHandle DryRunFileSystem::open_write(const std::string& path,
                                        std::span<const RefusedFile> refused) {
  const PathInfo info = inner().inspect_fully(path);
  check_name_length(path, info, false);
  if (info.exists) {
    if (info.is_directory) refuse(ErrorKind::access_denied, path, "is a directory");
    // A report may go to a device such as /dev/null. A FIFO takes it only while something
    // reads it, which cannot be told without opening it, and opening it would disturb
    // that reader.
    if (info.is_fifo) {
      add_doubt(path + ": a FIFO: a run writes it only while something reads it");
      return open_memory(path, true, false, false);
    }
    // A socket, say: the host opens nothing else for writing.
    if (!info.is_regular && !info.is_device) {
      refuse(ErrorKind::file_failure, path, "not a regular file");
    }
    if (!inner().can_write(path)) {
      refuse(ErrorKind::access_denied, path,
             on_read_only(inner(), path) ? kReadOnlyReason : "permission denied");
    }
    // The host opens such a file for appending only, never to be written from its start.
    if (info.append_only || info.immutable) {
      refuse(ErrorKind::access_denied, path, marked_file_reason(info.immutable));
    }
    for (const RefusedFile& other : refused) {
      const PathInfo kept = inner().inspect(other.path);
      if (info.is_regular && kept.exists && kept.device == info.device &&
          kept.inode == info.inode) {
        refuse(ErrorKind::access_denied, path, "is a file that must not be overwritten");
      }
    }
    // The null device takes anything; any other device may refuse what is written to it
    // (a full one does), which only writing would show.
    if (info.is_device && !info.is_null_device) add_doubt(path + ": " + kDeviceDoubt);
    return open_memory(path, true, false, info.is_regular, info.size);
  }
  // A link to a file not there yet: the run makes the file where the link points.
  const std::string target = inner().resolve_links(path);
  const PathInfo end = inner().inspect_entry(target);
  if (target == path && !end.is_link) {
    check_directory_writable(path, false);
    return open_memory(path, true, false);
  }
  if (end.name_too_long) {
    refuse(ErrorKind::path_not_found, path, link_too_long_reason(target));
  }
  if (end.is_link) refuse(ErrorKind::path_not_found, path, kLinkLoopReason);
  const std::string directory = directory_argument(directory_of(target));
  const PathInfo directory_info = inner().inspect(directory);
  if (!directory_info.exists || !directory_info.is_directory) {
    refuse(ErrorKind::path_not_found, path, link_into_missing_directory_reason(target, directory));
  }
  if (!inner().can_write(directory)) {
    refuse(ErrorKind::access_denied, path,
           link_into_unwritable_directory_reason(target, directory));
  }
  return open_memory(path, true, false);
}

FileHandle DryRunFileSystem::create_new(const std::string& path, const PathInfo* /*like*/) {
  const PathInfo entry = inner().inspect_entry(path);
  check_name_length(path, entry, true);
  // The new file is made in the directory and renamed over the old one.
  check_directory_writable(path, true);
  // A leftover of a killed run in its place is in the way of a file that must be new: the
  // run removes it when told so (EEXIST, as the host tells it) and makes the file again.
  if (still_there(path, entry)) {
    throw RunError(ErrorKind::file_failure, FileCall::create_new, path, EEXIST)
        .because("is in the way", true);
  }
  return open_memory(path, true, true);
}

void DryRunFileSystem::write(FileHandle file, const char* data, std::size_t size) {
  auto memory = memory_.find(file);
  if (memory == memory_.end() || !memory->second.writing) {
    refuse(ErrorKind::file_failure, "", "written without being opened for writing");
  }
  MemoryFile& open = memory->second;
  std::string& bytes = contents_[open.path];
  // The host lets a regular file grow only up to its limit: the write that would pass it
  // fails the run at this very step.
  if (open.regular) {
    if (!file_size_limit_) file_size_limit_ = inner().file_size_limit();
    if (*file_size_limit_ && bytes.size() + size > **file_size_limit_) {
      open.refused = true;
      refuse(ErrorKind::disk_full, open.path, file_size_limit_reason(**file_size_limit_));
    }
  }
  bytes.append(data, size);
}

void DryRunFileSystem::close(FileHandle file) {
  auto memory = memory_.find(file);
  if (memory != memory_.end()) {
    const MemoryFile& open = memory->second;
    if (open.writing && !open.replacement && !open.refused) {
      written_.push_back({open.path, contents_[open.path].size()});
    }
    if (open.writing && open.regular && !open.refused) {
      made_.push_back({open.lies_at, contents_[open.path].size(), open.old_size});
    }
    memory_.erase(memory);
    return;
  }
  ForwardingFileSystem::close(file);
}

void DryRunFileSystem::rename(const std::string& from, const std::string& to) {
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
    if (!target.is_link && own_mount(inner().inspect_fully(to),
                                     inner().inspect_fully(directory_argument(directory_of(to))))) {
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
  // A file this check made exists in memory only; one renamed into place and removed again
  // (a commit's journal) is no file the run leaves written.
  if (contents_.erase(path)) {
    std::erase_if(written_, [&path](const Written& file) { return file.path == path; });
    return;
  }
  const PathInfo entry = inner().inspect_entry(path);
  check_name_length(path, entry, replaced_path(path) != path);
  if (!still_there(path, entry)) return;
  if (entry.is_directory) {
    refuse(ErrorKind::access_denied, path, kDirectoryNeverRemovedReason, true);
  }
  check_removable(path, entry);
  gone_.insert(path);
  // A link goes, never what it points to.
  if (!entry.is_link) moved_[inner().resolve_links(path)] = std::nullopt;
}

PathInfo DryRunFileSystem::inspect(const std::string& path) {
  const std::optional<std::string> real = real_path(path);
  return real ? inner().inspect(*real) : PathInfo{};
}

PathInfo DryRunFileSystem::inspect_fully(const std::string& path) {
  const std::optional<std::string> real = real_path(path);
  return real ? inner().inspect_fully(*real) : PathInfo{};
}

PathInfo DryRunFileSystem::inspect_entry(const std::string& path) {
  if (gone_.count(path)) return {};
  const auto moved = moved_.find(path);
  if (moved == moved_.end()) return inner().inspect_entry(path);
  return moved->second ? inner().inspect_entry(*moved->second) : PathInfo{};
}

FileHandle DryRunFileSystem::open_directory(const std::string& directory) {
  // Only synced, which a check does not: a handle of its own, given back by close.
  return open_memory(directory, false, false, false);
}

LockAttempt DryRunFileSystem::lock_file(const std::string& path, LockAccess /*access*/) {
  const PathInfo entry = inner().inspect_entry(path);
  if (!entry.exists) {
    // The run would make it here.
    const std::string directory = directory_argument(directory_of(path));
    const PathInfo holder = inner().inspect(directory);
    if (!holder.exists || !holder.is_directory) {
      refuse(ErrorKind::path_not_found, directory, failure_reason(ErrorKind::path_not_found));
    }
    check_name_length(path, entry, false);
    check_directory_writable(path, false);
  }
  return ForwardingFileSystem::lock_file(path, LockAccess::shared);
}

void DryRunFileSystem::weigh_free_space() {
  struct Room {
    std::vector<std::string> directories;  // as first met
    std::optional<FreeSpace> free;
    std::uint64_t needed = 0;
  };
  std::map<unsigned long long, Room> rooms;  // by the device number of the file system
  std::vector<unsigned long long> order;
  for (const Made& file : made_) {
    const std::string directory = directory_argument(directory_of(file.lies_at));
    const PathInfo holder = inner().inspect(directory);
    if (!holder.exists) continue;
    auto [found, is_new] = rooms.try_emplace(holder.device);
    Room& room = found->second;
    if (is_new) {
      order.push_back(holder.device);
      room.free = inner().free_space(directory_of(file.lies_at));
    }
    if (std::find(room.directories.begin(), room.directories.end(), directory) ==
        room.directories.end()) {
      room.directories.push_back(directory);
    }
    if (!room.free) continue;
    // Each file takes whole blocks; one written in place is emptied first, giving back
    // what it held.
    const std::uint64_t block = std::max<std::uint64_t>(room.free->block, 1);
    const auto blocks = [block](std::uint64_t size) { return (size + block - 1) / block * block; };
    const std::uint64_t takes = blocks(file.size);
    const std::uint64_t gives = blocks(file.old_size);
    room.needed += takes > gives ? takes - gives : 0;
  }
  for (const unsigned long long device : order) {
    const Room& room = rooms[device];
    if (!room.free || room.needed <= room.free->available) continue;
    std::string others;
    for (std::size_t i = 1; i < room.directories.size(); ++i) {
      others += (i == 1                             ? " (with "
                 : i + 1 == room.directories.size() ? " and "
                                                    : ", ") +
                room.directories[i];
    }
    if (!others.empty()) others += ")";
    add_doubt(room.directories.front() + ": the file system it is on" + others + " has " +
              std::to_string(room.free->available) + " bytes free, and a run would write " +
              std::to_string(room.needed) +
              " there at once (its reports, the new versions of its files beside the old "
              "ones, their copies and its journal): it may not fit");
  }
}

}  // namespace kestro
