#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "files/file_system.h"
#include "textio/byte_source.h"

namespace kestro {

/// Ctrl-Z: it ends a text file for every reader, wherever it stands.
inline constexpr char kCtrlZ = 26;

/// The most characters a field or a line that is read can hold.
inline constexpr std::size_t kFieldLimit = 255;

/// Every line a TextReader hands out lies in memory the reader owns and has given values
/// from this many bytes before its first character to this many past its last: a scan
/// may load whole words around a short line with no test of its length, as long as what
/// it decides depends only on the line's own characters.
inline constexpr std::size_t kLineRoomBefore = 32;
inline constexpr std::size_t kLineRoomAfter = 64;

/// A text file opened for reading, or any other source of bytes. Bytes are taken front
/// to back through a large buffer; the reader can give back the one byte it took last. A
/// Ctrl-Z (byte 26) ends the file just as its physical end does.
class TextReader {
 public:
  /// Reads the file `file` of `fs` (opened with `path`), which is the reader's from here on.
  TextReader(FileSystem& fs, FileHandle file, const std::string& path = {});
  /// Reads `source`, which stays the caller's and must outlive the reader.
  explicit TextReader(ByteSource& source);
  TextReader(TextReader&& other) noexcept;
  TextReader& operator=(TextReader&& other) = delete;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  /// Closes the file if it is still open, ignoring any failure.
  ~TextReader();

  /// True when no byte is left: the next one is a Ctrl-Z, or there is none.
  bool at_end_of_file() { return pos_ == len_ && !refill(); }

  /// Reads a number field: leading spaces skipped, ended by a comma, space, CR or LF.
  double read_number_field();
  /// The text of a number field, read as read_number_field reads it, before it is taken
  /// as a number.
  std::string read_number_text();
  /// Reads a text field, plain or in double quotes.
  std::string read_text_field();

  /// How the field read last ended, which says where the next one begins.
  enum class FieldEnd {
    /// At a comma or a line end, which the read took (with the line feeds after it).
    separator,
    /// On its own line: the next field begins there, after the blanks (or the closing
    /// quote) that ended this one.
    same_line,
    /// At the most characters a field holds: the next field begins with the character
    /// after them.
    limit,
    /// At the end of the file.
    end_of_file,
  };
  FieldEnd last_field_end() const { return field_end_; }
  /// Reads a line up to its CR (the LFs right after it are consumed), at most 255
  /// characters. The view stays valid until the next read.
  std::string_view read_line();

  /// Hands `take_line` every line left in the file, in order: the lines that read_line
  /// gives while at_end_of_file is false. A view stays valid during its own call only.
  /// Each line is looked for before the one ahead of it is handed on, so that finding it
  /// does not wait on that line's work. `take_line` must not use the reader; when it
  /// throws, the reader can only be closed.
  template <typename TakeLine>
  void for_each_line(TakeLine&& take_line);

  /// Takes the empty lines from here on that read_line would give one by one and that lie
  /// whole in the buffer (a CR, at most one LF after it, then a byte that is no LF); gives
  /// their number, 0 when the next line is any other.
  std::size_t skip_empty_lines();

  /// Closes the file (a source of the caller's is only no longer read); closing a closed
  /// reader does nothing.
  void close();
  /// Reads the caller's source again, from the byte it now gives on, as a new file, in
  /// the buffer this reader already has: a reader that goes through many stretches of a
  /// log one after the other asks for memory once.
  void restart();

  /// How many bytes of the file have been taken so far (a byte given back is not
  /// counted): where the next read begins.
  std::uint64_t position() const { return buffer_offset_ + pos_; }
  /// The file of a reader made with one, for reading it by position beside this reader.
  FileHandle file() const { return own_file_->file(); }
  /// How many bytes the file or source has in all, when it can be read by position too.
  std::optional<std::uint64_t> size() { return source_->size(); }
  /// Whether a Ctrl-Z has ended the file (rather than its physical end).
  bool met_end_mark() const { return met_end_mark_; }
  /// Where that Ctrl-Z stands, from the first byte of the file or source, once met.
  std::uint64_t end_mark_position() const { return buffer_offset_ + len_; }

 private:
  static constexpr std::size_t kBufferSize = 1 << 16;
  /// The buffer is searched for a CR in blocks of this many bytes; it has room for one
  /// more block past its end, whose bytes are loaded and ignored.
  static constexpr std::size_t kBlockSize = 64;
  /// The buffer starts on a page boundary, as the host's page-cache pages do. The host
  /// copies a read into it page by page; with a buffer a few bytes past a boundary, each
  /// load of that copy matches the low address bits of a store made just before it, the
  /// processor holds the load back until it knows the two do not overlap, and the copy
  /// runs several times slower.
  static constexpr std::size_t kBufferAlignment = 4096;
  /// The buffer's bytes begin this far into its memory, so that the first line has room
  /// before it too; it keeps them on a page boundary.
  static constexpr std::size_t kFrontRoom = kBufferAlignment;
  static_assert(kFrontRoom >= kLineRoomBefore && kBlockSize >= kLineRoomAfter);
  static constexpr int kEnd = -1;
  static constexpr std::size_t kNoCommonLine = ~std::size_t{0};

  struct AlignedDelete {
    void operator()(char* buffer) const {
      ::operator delete[](buffer, std::align_val_t{kBufferAlignment});
    }
  };

  /// Every this many stretches of common lines (each up to the next refill or line of
  /// another kind), one is searched half a block at a time, to learn whether the lines
  /// are short; they are, while fewer than a quarter of a stretch's lines are longer.
  /// (The benchmark's variant without_short_line_search builds the reader without it,
  /// to time what it gains: bench/RESULTS.md.)
#if defined(KESTRO_WITHOUT_SHORT_LINE_SEARCH)
  static constexpr bool kShortLineSearch = false;
#else
  static constexpr bool kShortLineSearch = true;
#endif
  static constexpr unsigned kSampleEvery = 16;
  /// A stretch of fewer lines than this teaches nothing.
  static constexpr std::size_t kSampleLines = 64;

  /// One bit for each of the `kBytes` bytes from `block` that is a CR, bit i for byte i.
  template <std::size_t kBytes>
  static std::uint64_t carriage_returns(const char* block);
  /// The length of the line at `start` when it is a common one: 1 to kBlockSize - 2
  /// characters of which the last is no LF, then CR and one LF, then a byte that is no
  /// LF, all within the `avail` bytes. kNoCommonLine for any other.
  static std::size_t common_line_length(const char* start, std::size_t avail);
  /// The same, for a log of short lines: the CR of a line of at most kBlockSize / 2 - 1
  /// characters is in the first half of the block from its start, and the second half is
  /// looked at only when it is not; `long_lines` counts the lines that needed it.
  static std::size_t common_line_length(const char* start, std::size_t avail,
                                        std::size_t& long_lines);
  /// The bytes of the empty line at `start` when it is a plain one: a CR, then at most one
  /// LF, then a byte that is no LF, all within the `avail` bytes; 0 for any other line.
  /// A log of CRs alone, or of CR LF alone, is nothing but such lines.
  static std::size_t empty_line_bytes(const char* start, std::size_t avail) {
    if (avail < 3 || start[0] != '\r') return 0;
    const std::size_t bytes = start[1] == '\n' ? 2 : 1;
    return start[bytes] == '\n' ? 0 : bytes;
  }
  /// Hands on the plain empty lines from pos_ on, as for_each_line does; gives their
  /// number.
  template <typename TakeLine>
  std::size_t take_empty_lines(TakeLine& take_line);
  /// The length of the line at `start` from the CRs of its block (the top bit set), when
  /// it is a common one; kNoCommonLine for any other.
  static std::size_t common_length_from(std::uint64_t crs, const char* start, std::size_t avail);
  /// Hands on the common lines from pos_ on, each looked for by `find`, as for_each_line
  /// does; gives their number when kCount.
  template <bool kCount, typename Find, typename TakeLine>
  std::size_t take_common_lines(Find find, TakeLine& take_line);
  /// take_common_lines for a log of short lines. It is a function of its own: compiled
  /// into the same loop as the search of whole blocks, it made that one slower.
  template <typename TakeLine>
  [[gnu::noinline]] std::size_t take_short_lines(TakeLine& take_line, std::size_t& long_lines);

  void make_buffer();
  int take();        // next byte, or kEnd
  void give_back();  // the byte taken last is taken again by the next take()
  bool refill();
  void skip_spaces();
  void apply_separator_rule(int c);
  void consume_line_feeds();
  std::string_view read_any_line();

  /// The file of a reader made with one; the source is then this file.
  std::optional<FileBytes> own_file_;
  ByteSource* source_;
  bool open_ = true;
  bool ended_ = false;         // physical end or Ctrl-Z met; nothing more is delivered
  bool met_end_mark_ = false;  // a Ctrl-Z ended the file
  FieldEnd field_end_ = FieldEnd::end_of_file;
  std::unique_ptr<char[], AlignedDelete> memory_;
  char* buffer_ = nullptr;           // kFrontRoom bytes into memory_
  std::uint64_t buffer_offset_ = 0;  // where in the file the buffer's bytes begin
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  int last_ = kEnd;  // the byte taken last, kEnd when there is none to give back
  // A line that runs across a refill is put together in line_, which has the same room
  // around it as a line in the buffer.
  char line_room_[kLineRoomBefore + kFieldLimit + kLineRoomAfter] = {};
  char* const line_ = line_room_ + kLineRoomBefore;
};

// Nearly every line of a log is at most 62 characters long and ends with CR LF well
// inside the buffer: one look at the next 64 bytes finds its CR, and the line is handed
// out where it lies. In a log of short lines a look at the next 32 bytes nearly always
// does, in fewer steps. These run once a line, so they are defined here, to be compiled
// into the loop that reads the lines.

template <std::size_t kBytes>
inline std::uint64_t TextReader::carriage_returns(const char* block) {
  static_assert(kBytes == kBlockSize || kBytes == kBlockSize / 2);
  static_assert(kBlockSize == 64);
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const auto sixteen = [&](int at) -> std::uint64_t {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)));
  };
  if constexpr (kBytes == kBlockSize / 2) {
    return sixteen(0) | (sixteen(16) << 16);
  } else {
    return sixteen(0) | (sixteen(16) << 16) | (sixteen(32) << 32) | (sixteen(48) << 48);
  }
#else
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kBytes; ++i) {
    bits |= static_cast<std::uint64_t>(block[i] == '\r') << i;
  }
  return bits;
#endif
}

inline std::size_t TextReader::common_line_length(const char* start, std::size_t avail) {
  // A common line is one character, CR, LF and the byte that follows at the least.
  if (avail < 4) return kNoCommonLine;
  // The top bit stands in for a CR at the end of the block, so that no test for a block
  // without one is needed: it gives a length the next test turns away.
  return common_length_from(
      carriage_returns<kBlockSize>(start) | (std::uint64_t{1} << (kBlockSize - 1)), start, avail);
}

inline std::size_t TextReader::common_line_length(const char* start, std::size_t avail,
                                                  std::size_t& long_lines) {
  if (avail < 4) return kNoCommonLine;
  std::uint64_t crs = carriage_returns<kBlockSize / 2>(start);
  if (crs == 0) {
    ++long_lines;
    crs = (carriage_returns<kBlockSize / 2>(start + kBlockSize / 2) << (kBlockSize / 2)) |
          (std::uint64_t{1} << (kBlockSize - 1));
  }
  return common_length_from(crs, start, avail);
}

inline std::size_t TextReader::common_length_from(std::uint64_t crs, const char* start,
                                                  std::size_t avail) {
  const auto length = static_cast<std::size_t>(std::countr_zero(crs));
  if (length - 1 < kBlockSize - 2 && length + 2 < avail && start[length - 1] != '\n' &&
      start[length + 1] == '\n' && start[length + 2] != '\n') {
    return length;
  }
  return kNoCommonLine;
}

template <bool kCount, typename Find, typename TakeLine>
std::size_t TextReader::take_common_lines(Find find, TakeLine& take_line) {
  // Each line is found, then the one before it is handed on. All lie in the buffer, which
  // changes only at a refill.
  const char* at = buffer_ + pos_;
  const char* const limit = buffer_ + len_;
  std::size_t lines = 0;
  std::size_t length = find(at, static_cast<std::size_t>(limit - at));
  if (length != kNoCommonLine) {
    std::string_view ahead(at, length);
    at += length + 2;
    for (;;) {
      length = find(at, static_cast<std::size_t>(limit - at));
      if (length == kNoCommonLine) break;
      const std::string_view next(at, length);
      at += length + 2;
      take_line(ahead);
      ahead = next;
      if constexpr (kCount) ++lines;
    }
    pos_ = static_cast<std::size_t>(at - buffer_);
    last_ = kEnd;
    take_line(ahead);
    if constexpr (kCount) ++lines;
  }
  return lines;
}

template <typename TakeLine>
std::size_t TextReader::take_short_lines(TakeLine& take_line, std::size_t& long_lines) {
  return take_common_lines<true>(
      [&long_lines](const char* start, std::size_t avail) {
        return common_line_length(start, avail, long_lines);
      },
      take_line);
}

template <typename TakeLine>
std::size_t TextReader::take_empty_lines(TakeLine& take_line) {
  std::size_t lines = 0;
  const char* at = buffer_ + pos_;
  const char* const limit = buffer_ + len_;
  for (;;) {
    const std::size_t bytes = empty_line_bytes(at, static_cast<std::size_t>(limit - at));
    if (bytes == 0) break;
    take_line(std::string_view(at, at));  // empty, where it lies
    at += bytes;
    ++lines;
  }
  pos_ = static_cast<std::size_t>(at - buffer_);
  if (lines != 0) last_ = kEnd;
  return lines;
}

template <typename TakeLine>
void TextReader::for_each_line(TakeLine&& take_line) {
  // Whether the log's lines are short, as the last stretch searched by halves found.
  bool short_lines = false;
  unsigned stretch = 0;
  for (;;) {
    if (at_end_of_file()) return;
    // The common lines up to the next refill.
    if (kShortLineSearch && (short_lines || stretch++ % kSampleEvery == 0)) {
      std::size_t long_lines = 0;
      const std::size_t lines = take_short_lines(take_line, long_lines);
      if (lines >= kSampleLines) short_lines = long_lines * 4 < lines;
    } else {
      take_common_lines<false>(
          [](const char* start, std::size_t avail) { return common_line_length(start, avail); },
          take_line);
    }
    // Any other line, and the end of the file.
    if (at_end_of_file()) return;
    if (take_empty_lines(take_line) == 0) take_line(read_any_line());
  }
}

/// Opens an existing file for reading, its path used exactly as given.
TextReader open_for_reading(FileSystem& fs, const std::string& path);
void close_file(TextReader& reader);

inline bool at_end_of_file(TextReader& reader) { return reader.at_end_of_file(); }
inline double read_number_field(TextReader& reader) { return reader.read_number_field(); }
/// A number field kept as a single, as every number of the board's files is but the
/// minutes of use.
inline float read_single_field(TextReader& reader) {
  return static_cast<float>(reader.read_number_field());
}
inline std::string read_text_field(TextReader& reader) { return reader.read_text_field(); }
inline std::string_view read_line(TextReader& reader) { return reader.read_line(); }

}  // namespace kestro
