#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "textio/file_system.h"

namespace kestro {

/// The most characters a field or a line that is read can hold.
inline constexpr std::size_t kFieldLimit = 255;

/// A text file opened for reading. Bytes are taken front to back through a large
/// buffer; the reader can give back the one byte it took last. A Ctrl-Z (byte 26) ends
/// the file just as its physical end does.
class TextReader {
 public:
  TextReader(FileSystem& fs, FileHandle file);
  TextReader(TextReader&& other) noexcept;
  TextReader& operator=(TextReader&& other) = delete;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  /// Closes the file if it is still open, ignoring any failure.
  ~TextReader();

  /// True when no byte is left: the next one is a Ctrl-Z, or there is none.
  bool at_end_of_file();

  /// Reads a number field: leading spaces skipped, ended by a comma, space, CR or LF.
  double read_number_field();
  /// Reads a text field, plain or in double quotes.
  std::string read_text_field();
  /// Reads a line up to its CR (the LFs right after it are consumed), at most 255
  /// characters. The view stays valid until the next read.
  std::string_view read_line();

  /// Closes the file; closing a closed reader does nothing.
  void close();
  bool is_open() const { return open_; }

 private:
  static constexpr std::size_t kBufferSize = 1 << 16;
  static constexpr int kEnd = -1;

  int take();        // next byte, or kEnd
  void give_back();  // the byte taken last is taken again by the next take()
  bool refill();
  void skip_spaces();
  void apply_separator_rule(int c);
  void consume_line_feeds();

  FileSystem* fs_;
  FileHandle file_;
  bool open_ = true;
  bool ended_ = false;  // physical end or Ctrl-Z met; nothing more is delivered
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  int last_ = kEnd;  // the byte taken last, kEnd when there is none to give back
  char line_[kFieldLimit];
};

/// Opens an existing file for reading, its path used exactly as given.
TextReader open_for_reading(FileSystem& fs, const std::string& path);
void close_file(TextReader& reader);

inline bool at_end_of_file(TextReader& reader) { return reader.at_end_of_file(); }
inline double read_number_field(TextReader& reader) { return reader.read_number_field(); }
inline std::string read_text_field(TextReader& reader) { return reader.read_text_field(); }
inline std::string_view read_line(TextReader& reader) { return reader.read_line(); }

}  // namespace kestro
