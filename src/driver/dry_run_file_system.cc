#include "driver/dry_run_file_system.h"

#include <algorithm>
#include <cstring>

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
    case ErrorKind::file_failure:
      break;
  }
  return "the file system refused it";
}

namespace {

/// A directory as the file systems take it: "./" for the current one.
std::string directory_argument(const std::string& directory) {
  return directory.empty() ? std::string("./") : directory;
}

}  // namespace

void DryRunFileSystem::refuse(ErrorKind kind, const std::string& path, const std::string& reason) {
  failure_ = {true, path, reason};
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

FileHandle DryRunFileSystem::open_memory(const std::string& path, bool writing, bool replacement) {
  const FileHandle handle = next_memory_handle_++;
  memory_[handle] = MemoryFile{path, 0, writing, replacement};
  if (writing) {
    contents_[path].clear();
    if (!moved_.empty()) moved_.erase(real_.resolve_links(path));
  }
  return handle;
}

std::optional<std::string> DryRunFileSystem::real_path(const std::string& path) {
  if (moved_.empty()) return path;
  auto moved = moved_.find(real_.resolve_links(path));
  if (moved == moved_.end()) return path;
  return moved->second;
}

FileHandle DryRunFileSystem::open_read(const std::string& path) {
  touch(path);
  if (contents_.count(path)) return open_memory(path, false, false);
  const std::optional<std::string> real = real_path(path);
  if (!real) refuse(ErrorKind::file_not_found, path, failure_reason(ErrorKind::file_not_found));
  const FileHandle handle = pass_on(path, [&] { return real_.open_read(*real); });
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

FileHandle DryRunFileSystem::open_write(const std::string& path) {
  touch(path);
  if (guard_) {
    const std::string reason = guard_(path);
    if (!reason.empty()) refuse(ErrorKind::access_denied, path, reason);
  }
  const PathInfo info = real_.inspect(path);
  if (info.exists) {
    if (info.is_directory) refuse(ErrorKind::access_denied, path, "is a directory");
    // A report may go to a device such as /dev/null; a FIFO takes it only while something
    // reads it, which cannot be told without opening it.
    if (info.is_fifo) {
      refuse(ErrorKind::file_failure, path,
             "not a regular file but a FIFO, which a run writes only while something reads it");
    }
    if (!real_.can_write(path)) refuse(ErrorKind::access_denied, path, "permission denied");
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
  const std::optional<std::string> real = real_path(path);
  return real ? real_.inspect(*real) : PathInfo{};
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
  auto written = contents_.find(from);
  if (written == contents_.end()) {
    // A real file: from here on it is seen under its new name only.
    const std::optional<std::string> real = real_path(from);
    if (!real || !real_.inspect(*real).exists) return;
    moved_[real_.resolve_links(from)] = std::nullopt;
    moved_[real_.resolve_links(to)] = real;
    contents_.erase(to);
    return;
  }
  if (!moved_.empty()) moved_.erase(real_.resolve_links(to));
  written_.push_back({to, written->second.size()});
  contents_[to] = std::move(written->second);
  contents_.erase(from);
}

void DryRunFileSystem::remove(const std::string& path) {
  if (contents_.erase(path) > 0) return;
  const std::optional<std::string> real = real_path(path);
  if (real && real_.inspect(*real).exists) moved_[real_.resolve_links(path)] = std::nullopt;
}

void DryRunFileSystem::sync_directory(const std::string& /*directory*/) {}

FileHandle DryRunFileSystem::lock_directory(const std::string& directory) {
  last_path_ = directory_argument(directory);
  return pass_on(last_path_, [&] { return real_.lock_directory(directory); });
}

void DryRunFileSystem::unlock_directory(FileHandle lock) { real_.unlock_directory(lock); }

}  // namespace kestro
