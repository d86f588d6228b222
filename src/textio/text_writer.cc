#include "textio/text_writer.h"

#include <cstring>
#include <utility>

#include "textio/number_text.h"

namespace kestro {

TextWriter::TextWriter(FileSystem& fs, FileHandle file) : fs_(&fs), file_(file) {
  // The file is the writer's from here on: with no memory for its buffer it is closed again,
  // not left open.
  try {
    buffer_.reset(new char[kBufferSize]);
  } catch (...) {
    try {
      fs.close(file);
    } catch (...) {
    }
    throw;
  }
}

TextWriter::TextWriter(TextWriter&& other) noexcept
    : fs_(other.fs_),
      file_(other.file_),
      open_(std::exchange(other.open_, false)),
      buffer_(std::move(other.buffer_)),
      len_(std::exchange(other.len_, 0)) {}

TextWriter::~TextWriter() {
  if (!open_) return;
  // What was written stays written even when the run ends on a failure; a failure here
  // has already ended the run, and a completed write is checked through close().
  try {
    close();
  } catch (...) {
  }
}

void TextWriter::write(std::string_view bytes) {
  if (bytes.size() > kBufferSize - len_) {
    flush();
    if (bytes.size() > kBufferSize) {
      fs_->write(file_, bytes.data(), bytes.size());
      return;
    }
  }
  std::memcpy(buffer_.get() + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
}

void TextWriter::flush() {
  if (len_ == 0) return;
  std::size_t n = std::exchange(len_, 0);
  fs_->write(file_, buffer_.get(), n);
}

void TextWriter::sync() {
  flush();
  fs_->sync(file_);
}

void TextWriter::close() {
  if (!open_) return;
  open_ = false;
  try {
    flush();
  } catch (...) {
    try {
      fs_->close(file_);
    } catch (...) {
    }
    throw;
  }
  fs_->close(file_);
}

TextWriter open_for_writing(FileSystem& fs, const std::string& path) {
  return TextWriter(fs, fs.open_write(path));
}

void close_file(TextWriter& writer) { writer.close(); }

void write_number(TextWriter& writer, double value) { writer.write(number_text(value)); }

void write_text(TextWriter& writer, std::string_view text) { writer.write(text); }

void end_line(TextWriter& writer) { writer.write("\r\n"); }

}  // namespace kestro
