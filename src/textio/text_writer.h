#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/file_system.h"

namespace kestro {

/// A 64-bit digest of bytes (FNV-1a), carried on from `from`, the digest of the bytes before
/// them: enough to tell one version of a file from another, which no one contrives to collide.
inline constexpr unsigned long long kNoBytesDigest = 14695981039346656037ull;
unsigned long long digest_bytes(std::string_view bytes, unsigned long long from = kNoBytesDigest);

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

  /// How many bytes were written, and their digest_bytes.
  std::size_t written() const { return written_; }
  unsigned long long digest() const { return digest_; }

 private:
  static constexpr std::size_t kBufferSize = 1 << 14;
  void flush();

  FileSystem* fs_;
  FileHandle file_;
  bool open_ = true;
  std::unique_ptr<char[]> buffer_;
  std::size_t len_ = 0;
  std::size_t written_ = 0;
  unsigned long long digest_ = kNoBytesDigest;
};

/// Creates the file, or empties it when it exists, unless it turns out at its opening to be
/// one of `refused` (see FileSystem::open_write).
TextWriter open_for_writing(FileSystem& fs, const std::string& path,
                            std::span<const RefusedFile> refused = {});
void close_file(TextWriter& writer);

/// Appends the number's `number_text`.
void write_number(TextWriter& writer, double value);
/// Appends the text's bytes exactly.
void write_text(TextWriter& writer, std::string_view text);

/// The most characters a text field can hold and still be read back whole: a field read
/// that reaches 255 characters stops there and leaves its separator (or closing quote)
/// for the next read.
inline constexpr std::size_t kStoredTextLimit = 254;

/// How a text is stored as a field of a settings or totals file so that `read_text_field`
/// gives it back: as it is, or between double quotes when as it is it would read back as
/// something else. Empty when no field can hold it.
///
///   'EXAMPLE BOARD '  -> 'EXAMPLE BOARD '    trailing blanks, tabs and inner quotes stay
///   'Nest, Est. 1989' -> '"Nest, Est. 1989"' a comma, CR or LF would end a plain field
///   '  indented'      -> '"  indented"'      the blanks before a field are skipped
///   '"quoted"'        -> none                a quote at the front opens a quoted field,
///   'a, "b"'          -> none                and a quoted field ends at the next quote
///   255 characters    -> none
///   a Ctrl-Z anywhere -> none                it ends the file for every reader
std::optional<std::string> stored_text_field(std::string_view text);

/// Appends the text as `stored_text_field` stores it. A text no field can hold throws
/// RunError(unstorable_text) with nothing appended, so that a save ends before it
/// replaces a file with one that does not read back.
void write_text_field(TextWriter& writer, std::string_view text);
/// Appends CR LF.
void end_line(TextWriter& writer);

}  // namespace kestro
