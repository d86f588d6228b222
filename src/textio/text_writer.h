#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "textio/file_system.h"

namespace kestro {

/// A text file opened for writing. Items are appended in the order written, through a
/// buffer; a failure that surfaces only when the buffer is flushed or the file closed is
/// still reported, by the call that flushes or by close().
class TextWriter {
 public:
  TextWriter(FileSystem& fs, FileHandle file);
  TextWriter(TextWriter&& other) noexcept;
  TextWriter& operator=(TextWriter&& other) = delete;
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  /// Writes out what is buffered and closes, ignoring failures: a failure must be seen
  /// through close().
  ~TextWriter();

  void write(std::string_view bytes);
  /// Writes out the buffer and makes the file durable.
  void sync();
  /// Writes out the buffer and closes the file; closing a closed writer does nothing.
  void close();

 private:
  static constexpr std::size_t kBufferSize = 1 << 14;
  void flush();

  FileSystem* fs_;
  FileHandle file_;
  bool open_ = true;
  std::unique_ptr<char[]> buffer_;
  std::size_t len_ = 0;
};

/// Creates the file, or empties it when it exists.
TextWriter open_for_writing(FileSystem& fs, const std::string& path);
void close_file(TextWriter& writer);

/// Appends the number's `number_text`.
void write_number(TextWriter& writer, double value);
/// Appends the text's bytes exactly.
void write_text(TextWriter& writer, std::string_view text);
/// Appends CR LF.
void end_line(TextWriter& writer);

}  // namespace kestro
