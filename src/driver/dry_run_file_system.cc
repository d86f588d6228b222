#include "driver/dry_run_file_system.h"

#include <algorithm>
#include <cstring>

namespace kestro {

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

FileHandle DryRunFileSystem::open_memory(const std::string& path, bool writing, bool replacement) {
  const FileHandle handle = next_memory_handle_++;
  memory_[handle] = MemoryFile{path, 0, writing, replacement};
  if (writing) contents_[path].clear();
  return handle;
}

FileHandle DryRunFileSystem::open_read(const std::string& path) {
  touch(path);
  if (contents_.count(path)) return open_memory(path, false, false);
  return NotingFileSystem::open_read(path);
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

FileHandle DryRunFileSystem::open_write(const std::string& path) {
  touch(path);
  if (guard_) {
    const std::string reason = guard_(path);
    if (!reason.empty()) refuse(ErrorKind::access_denied, path, reason);
  }
  const PathInfo info = inner().inspect(path);
  if (info.exists) {
    if (info.is_directory) refuse(ErrorKind::access_denied, path, "is a directory");
    // A report may go to a device such as /dev/null; a FIFO takes it only while something
    // reads it, which cannot be told without opening it.
    if (info.is_fifo) refuse(ErrorKind::file_failure, path, kFifoReason);
    if (!inner().can_write(path)) refuse(ErrorKind::access_denied, path, "permission denied");
  } else {
    check_directory_writable(path, false);
  }
  return open_memory(path, true, false);
}

FileHandle DryRunFileSystem::create_new(const std::string& path, const PathInfo* /*like*/) {
  touch(path);
  // A leftover of a killed run in its place would be removed by the run first, so only
  // the directory matters: the new file is made there and renamed over the old one.
  check_directory_writable(path, true);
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
  auto written = contents_.find(from);
  if (written == contents_.end()) return;
  written_.push_back({to, written->second.size()});
  contents_[to] = std::move(written->second);
  contents_.erase(from);
}

void DryRunFileSystem::remove(const std::string& path) { contents_.erase(path); }

void DryRunFileSystem::sync_directory(const std::string& /*directory*/) {}

}  // namespace kestro
