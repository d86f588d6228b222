#include "testing/memory_file_system.h"

#include <algorithm>
#include <cstring>

#include "textio/run_error.h"

namespace kestro {

namespace {
std::string as_directory(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}
}  // namespace

bool MemoryFileSystem::directory_exists(const std::string& directory) const {
  return directory.empty() || directory == "./" || directories_.count(directory) > 0;
}

void MemoryFileSystem::add_directory(const std::string& directory) {
  std::string dir = as_directory(directory);
  for (std::size_t i = 0; i < dir.size(); ++i) {
    if (dir[i] == '/') directories_.insert(dir.substr(0, i + 1));
  }
}

void MemoryFileSystem::put(const std::string& path, std::string bytes) {
  add_directory(directory_of(path));
  files_[path] = std::move(bytes);
}

void MemoryFileSystem::set_read_only(const std::string& path, bool read_only) {
  if (read_only) {
    read_only_.insert(path);
  } else {
    read_only_.erase(path);
  }
}

bool MemoryFileSystem::exists(const std::string& path) const { return files_.count(path) > 0; }

std::string MemoryFileSystem::contents(const std::string& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? std::string() : it->second;
}

std::vector<std::string> MemoryFileSystem::file_paths() const {
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : files_) paths.push_back(path);
  return paths;
}

void MemoryFileSystem::check_parent(const std::string& path) const {
  if (!directory_exists(directory_of(path))) throw RunError(ErrorKind::path_not_found);
}

const MemoryFileSystem::Open& MemoryFileSystem::handle(FileHandle file) const {
  auto it = open_.find(file);
  if (it == open_.end()) throw RunError(ErrorKind::file_failure);
  return it->second;
}

FileHandle MemoryFileSystem::open_read(const std::string& path) {
  check_parent(path);
  if (directories_.count(as_directory(path))) throw RunError(ErrorKind::access_denied);
  if (!files_.count(path)) throw RunError(ErrorKind::file_not_found);
  FileHandle h = next_handle_++;
  open_[h] = Open{path, 0, false};
  return h;
}

std::size_t MemoryFileSystem::read(FileHandle file, char* buffer, std::size_t size) {
  auto it = open_.find(file);
  if (it == open_.end() || it->second.writing) throw RunError(ErrorKind::file_failure);
  Open& open = it->second;
  const std::string& bytes = files_[open.path];
  std::size_t n = std::min(size, bytes.size() - std::min(open.pos, bytes.size()));
  std::memcpy(buffer, bytes.data() + open.pos, n);
  open.pos += n;
  return n;
}

std::optional<std::uint64_t> MemoryFileSystem::positional_size(FileHandle file) {
  const Open& open = handle(file);
  if (open.writing) throw RunError(ErrorKind::file_failure);
  auto it = files_.find(open.path);
  return it == files_.end() ? 0 : it->second.size();
}

std::size_t MemoryFileSystem::read_at(FileHandle file, std::uint64_t offset, char* buffer,
                                      std::size_t size) {
  // Only looks things up, so that several threads may read at once.
  const Open& open = handle(file);
  auto it = files_.find(open.path);
  if (open.writing || it == files_.end()) throw RunError(ErrorKind::file_failure);
  const std::string& bytes = it->second;
  if (offset >= bytes.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, n);
  return n;
}

FileHandle MemoryFileSystem::open_write(const std::string& path) {
  check_parent(path);
  if (directories_.count(as_directory(path)) || read_only_.count(path)) {
    throw RunError(ErrorKind::access_denied);
  }
  if (read_only_.count(directory_of(path)) && !files_.count(path)) {
    throw RunError(ErrorKind::access_denied);
  }
  files_[path].clear();
  FileHandle h = next_handle_++;
  open_[h] = Open{path, 0, true};
  return h;
}

FileHandle MemoryFileSystem::create_new(const std::string& path, const PathInfo* like) {
  check_parent(path);
  if (files_.count(path) || directories_.count(as_directory(path))) {
    throw RunError(ErrorKind::file_failure);
  }
  if (read_only_.count(directory_of(path))) throw RunError(ErrorKind::access_denied);
  files_[path].clear();
  modes_[path] = like ? like->mode : 0644u;
  FileHandle h = next_handle_++;
  open_[h] = Open{path, 0, true};
  return h;
}

void MemoryFileSystem::write(FileHandle file, const char* data, std::size_t size) {
  const Open& open = handle(file);
  if (!open.writing) throw RunError(ErrorKind::access_denied);
  files_[open.path].append(data, size);
}

void MemoryFileSystem::sync(FileHandle file) { handle(file); }

void MemoryFileSystem::close(FileHandle file) {
  handle(file);
  open_.erase(file);
}

PathInfo MemoryFileSystem::inspect(const std::string& path) {
  PathInfo info;
  auto it = files_.find(path);
  if (it != files_.end()) {
    info.exists = true;
    auto mode = modes_.find(path);
    info.mode = mode == modes_.end() ? 0644u : mode->second;
    info.inode = std::hash<std::string>{}(path);
  } else if (directory_exists(as_directory(path))) {
    info.exists = true;
    info.is_directory = true;
    info.mode = 0755;
    info.inode = std::hash<std::string>{}(as_directory(path));
  }
  return info;
}

std::string MemoryFileSystem::resolve_links(const std::string& path) { return path; }

bool MemoryFileSystem::can_write(const std::string& path) { return !read_only_.count(path); }

void MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  check_parent(to);
  auto it = files_.find(from);
  if (it == files_.end()) throw RunError(ErrorKind::file_not_found);
  if (read_only_.count(directory_of(to))) throw RunError(ErrorKind::access_denied);
  files_[to] = std::move(it->second);
  files_.erase(from);
  auto mode = modes_.find(from);
  if (mode != modes_.end()) {
    modes_[to] = mode->second;
    modes_.erase(mode);
  }
}

void MemoryFileSystem::remove(const std::string& path) {
  files_.erase(path);
  modes_.erase(path);
}

void MemoryFileSystem::sync_directory(const std::string& directory) {
  if (!directory_exists(as_directory(directory))) throw RunError(ErrorKind::path_not_found);
}

FileHandle MemoryFileSystem::lock_directory(const std::string& directory) {
  if (!directory_exists(as_directory(directory))) throw RunError(ErrorKind::path_not_found);
  FileHandle h = next_handle_++;
  open_[h] = Open{as_directory(directory), 0, false};
  return h;
}

void MemoryFileSystem::unlock_directory(FileHandle lock) { open_.erase(lock); }

}  // namespace kestro
