#include "textio/byte_source.h"

#include <utility>

namespace kestro {

FileBytes::FileBytes(FileBytes&& other) noexcept
    : fs_(other.fs_), file_(other.file_), open_(std::exchange(other.open_, false)) {}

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
  open_ = false;
  fs_->close(file_);
}

std::string read_file_bytes(FileSystem& fs, const std::string& path, std::size_t limit) {
  FileBytes file(fs, fs.open_read(path));
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < limit) {
    const std::size_t got = file.read(buffer, sizeof buffer);
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  file.close();
  return bytes;
}

}  // namespace kestro
