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

}  // namespace kestro
