#include "textio/text_writer.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "files/run_error.h"
#include "textio/number_text.h"
#include "textio/text_reader.h"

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
      len_(std::exchange(other.len_, 0)),
      written_(other.written_),
      digest_(other.digest_) {}

TextWriter::~TextWriter() {
  if (!open_) return;
  // What was written stays written even when the run ends on a failure; a failure here
  // has already ended the run, and a completed write is checked through close().
  try {
    close();
  } catch (...) {
  }
}

unsigned long long digest_bytes(std::string_view bytes, unsigned long long from) {
  std::uint64_t hash = from;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ull;
  }
  return hash;
}

void TextWriter::write(std::string_view bytes) {
  written_ += bytes.size();
  digest_ = digest_bytes(bytes, digest_);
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

TextWriter open_for_writing(FileSystem& fs, const std::string& path,
                            std::span<const RefusedFile> refused) {
  return TextWriter(fs, fs.open_write(path, refused));
}

void close_file(TextWriter& writer) { writer.close(); }

void write_number(TextWriter& writer, double value) { writer.write(number_text(value)); }

void write_text(TextWriter& writer, std::string_view text) { writer.write(text); }

std::optional<std::string> stored_text_field(std::string_view text) {
  if (text.size() > kStoredTextLimit || text.find(kCtrlZ) != std::string_view::npos) {
    return std::nullopt;
  }
  // A plain field skips the blanks before it, opens a quoted field with a quote, and ends
  // at a comma or a line end; a quoted field ends at the next quote.
  const bool reads_back_plain = text.find_first_of(",\r\n") == std::string_view::npos &&
                                !text.starts_with(' ') && !text.starts_with('"');
  if (reads_back_plain) return std::string(text);
  if (text.find('"') != std::string_view::npos) return std::nullopt;
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

void write_text_field(TextWriter& writer, std::string_view text) {
  const std::optional<std::string> stored = stored_text_field(text);
  if (!stored) throw RunError(ErrorKind::unstorable_text);
  writer.write(*stored);
}

void end_line(TextWriter& writer) { writer.write("\r\n"); }

}  // namespace kestro
