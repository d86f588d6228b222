#include "testing/faulty_file_system.h"

namespace kestro {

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
    case FileOperation::remove:
      return "remove";
    case FileOperation::sync_directory:
      return "sync_directory";
    case FileOperation::lock_directory:
      return "lock_directory";
    case FileOperation::unlock_directory:
      return "unlock_directory";
  }
  return "unknown";
}

std::vector<ErrorKind> plausible_failures(FileOperation operation) {
  using K = ErrorKind;
  switch (operation) {
    case FileOperation::open_read:
      return {K::file_not_found, K::path_not_found, K::access_denied, K::file_failure};
    case FileOperation::read:
      return {K::file_failure};
    case FileOperation::open_write:
    case FileOperation::create_new:
      return {K::path_not_found, K::access_denied, K::disk_full, K::file_failure};
    case FileOperation::write:
    case FileOperation::sync:
    case FileOperation::close:
      return {K::disk_full, K::file_failure};
    case FileOperation::rename:
      return {K::access_denied, K::disk_full, K::file_failure};
    case FileOperation::remove:
      return {K::access_denied, K::file_failure};
    case FileOperation::sync_directory:
      return {K::file_failure};
    case FileOperation::lock_directory:
      return {K::access_denied, K::file_failure};
    case FileOperation::inspect:
    case FileOperation::resolve_links:
    case FileOperation::can_write:
    case FileOperation::unlock_directory:
      return {};
  }
  return {};
}

bool FaultyFileSystem::count(FileOperation operation, const std::string& path) {
  calls_.push_back(Call{operation, path});
  return static_cast<int>(calls_.size()) == failing_call_ && !plausible_failures(operation).empty();
}

void FaultyFileSystem::enter(FileOperation operation, const std::string& path) {
  if (count(operation, path)) throw RunError(failing_kind_);
}

FileHandle FaultyFileSystem::opened(FileHandle file, const std::string& path) {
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

FileHandle FaultyFileSystem::open_write(const std::string& path) {
  enter(FileOperation::open_write, path);
  return opened(inner_.open_write(path), path);
}

FileHandle FaultyFileSystem::create_new(const std::string& path, const PathInfo* like) {
  enter(FileOperation::create_new, path);
  return opened(inner_.create_new(path, like), path);
}

void FaultyFileSystem::write(FileHandle file, const char* data, std::size_t size) {
  enter(FileOperation::write, path_of(file));
  inner_.write(file, data, size);
}

void FaultyFileSystem::sync(FileHandle file) {
  enter(FileOperation::sync, path_of(file));
  inner_.sync(file);
}

void FaultyFileSystem::close(FileHandle file) {
  const bool fail = count(FileOperation::close, path_of(file));
  paths_.erase(file);
  // A close that fails has released its handle all the same.
  inner_.close(file);
  if (fail) throw RunError(failing_kind_);
}

PathInfo FaultyFileSystem::inspect(const std::string& path) {
  enter(FileOperation::inspect, path);
  return inner_.inspect(path);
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
  enter(FileOperation::rename, from);
  inner_.rename(from, to);
}

void FaultyFileSystem::remove(const std::string& path) {
  enter(FileOperation::remove, path);
  inner_.remove(path);
}

void FaultyFileSystem::sync_directory(const std::string& directory) {
  enter(FileOperation::sync_directory, directory);
  inner_.sync_directory(directory);
}

FileHandle FaultyFileSystem::lock_directory(const std::string& directory) {
  enter(FileOperation::lock_directory, directory);
  return opened(inner_.lock_directory(directory), directory);
}

void FaultyFileSystem::unlock_directory(FileHandle lock) {
  enter(FileOperation::unlock_directory, path_of(lock));
  paths_.erase(lock);
  inner_.unlock_directory(lock);
}

}  // namespace kestro
