/*
 * Reads files front to back through a FileSystem handle that FileBytes owns; open_ records whether
 * that handle still has to be closed.
 */
#include "textio/byte_source.h"

#include <utility>

namespace kestro {

// Clearing the source's open_ leaves the closing to the new object alone.
FileBytes::FileBytes(FileBytes&& other) noexcept
    : fs_(other.fs_),
      file_(other.file_),
      path_(std::move(other.path_)),
      open_(std::exchange(other.open_, false)) {}

FileBytes::FileBytes(FileSystem& fs, FileHandle file, const std::string& path)
    : fs_(&fs), file_(file) {
  try {
    path_ = path;
  } catch (...) {
    // No memory to keep its name: the file is not left open behind the failure.
    close();
    throw;
  }
}

FileBytes::~FileBytes() {
  try {
    close();
  } catch (...) {
  }
}

std::size_t FileBytes::read(char* buffer, std::size_t size) {
  return fs_->read(file_, buffer, size);
}

std::optional<std::uint64_t> FileBytes::size() { return fs_->positional_size(file_); }

void FileBytes::close() {
  if (!open_) return;
  // Cleared before the call, so that if closing throws, the destructor does not try it a second
  // time.
  open_ = false;
  fs_->close(file_);
}

std::string read_file_bytes(FileSystem& fs, const std::string& path, std::size_t limit) {
  FileBytes file(fs, fs.open_read(path), path);
  std::string bytes;
  char buffer[4096];
  // With a limit of 5000, two full reads return 8192 bytes.
  while (bytes.size() < limit) {
    const std::size_t got = file.read(buffer, sizeof buffer);
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  file.close();
  return bytes;
}

}  // namespace kestro
