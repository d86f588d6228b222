#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "files/file_system.h"
#include "scan/log_digest.h"
#include "textio/byte_source.h"

namespace kestro {

/// Where a line of the log begins whatever came before it: just after a CR that ends a
/// line in every state a reader may be in there, past the LFs that follow that CR. A CR
/// whose previous byte is no LF is one (the line's last character so far is no LF, or
/// the line is still empty, or a line of 255 characters has just been cut off before
/// it); a CR after an LF is one once the bytes before it leave a reader no other state
/// (log_pieces.cc). The LFs after it belong to that line's end; so a scan may start there
/// knowing nothing of the bytes before.
struct LineStart {
  /// The position of the line start; the end of the log when there is none.
  std::uint64_t at = 0;
  /// True when a Ctrl-Z was met on the way: the log ends at `at`.
  bool log_ends = false;
};

/// The first line start after a CR at `from` or later, looking no further than `end`.
/// Reads the log `file` by position, from `from` - 1 on (`from` must be 1 or more).
LineStart line_start_from(FileSystem& fs, FileHandle file, std::uint64_t from, std::uint64_t end);

/// The same, for a CR (or a Ctrl-Z) below `search_end` only: none when there is neither
/// from `from` to `search_end`. The LFs after such a CR are followed up to `end`, past
/// `search_end` if need be, so that a line start found is the one line_start_from finds.
/// A piece of a log asks this of its own bytes, so that the pieces of a long stretch
/// with no line start look through it once between them, not once each.
std::optional<LineStart> line_start_within(FileSystem& fs, FileHandle file, std::uint64_t from,
                                           std::uint64_t search_end, std::uint64_t end);

/// Where the pieces of the bytes `begin` to `end` of a log begin, for `threads` threads
/// to take one after the other: pieces of `piece_size` bytes; on more than one thread,
/// the last bytes (one such piece's worth for each thread) in pieces of a quarter of that
/// size. A thread that takes the last piece of all just as the others run out keeps them
/// waiting no longer than that small piece takes.
class PieceLayout {
 public:
  /// `piece_size` must be 1 or more and `begin` no more than `end`.
  PieceLayout(std::uint64_t begin, std::uint64_t end, std::size_t piece_size, unsigned threads);

  /// How many pieces there are (none for no bytes).
  std::size_t pieces() const { return pieces_; }
  /// The first byte of piece `k`, for `k` below `pieces()`; piece `k` ends where piece
  /// `k` + 1 begins, and the last one at `end`.
  std::uint64_t piece_begin(std::size_t k) const {
    if (k <= large_pieces_) return begin_ + std::uint64_t{k} * large_;
    return tail_begin_ + (std::uint64_t{k} - large_pieces_) * small_;
  }

 private:
  std::uint64_t begin_;
  std::uint64_t large_;
  std::uint64_t small_;
  std::uint64_t large_pieces_ = 0;
  std::uint64_t tail_begin_ = 0;
  std::size_t pieces_ = 0;
};

/// The bytes `begin` to `end` of an open log, read by position and seen as a source of
/// their own, so that a TextReader reads a piece of a log exactly as it reads a whole one
/// (and ends it at a Ctrl-Z). The log itself stays open in `fs`.
class LogPiece final : public ByteSource {
 public:
  LogPiece(FileSystem& fs, FileHandle log, std::uint64_t begin, std::uint64_t end)
      : fs_(fs), log_(log), pos_(begin), end_(end), size_(end - begin) {}

  /// Serves the bytes `begin` to `end` from now on, as a file read from its start.
  void set_range(std::uint64_t begin, std::uint64_t end) {
    pos_ = begin;
    end_ = end;
    size_ = end - begin;
    if (digest_) digest_->begin(begin);
  }
  /// Streams every byte served into `digest` too (none: no digest).
  void set_digest(PieceStream* digest) { digest_ = digest; }

  std::size_t read(char* buffer, std::size_t size) override;
  std::optional<std::uint64_t> size() override { return size_; }

 private:
  FileSystem& fs_;
  FileHandle log_;
  std::uint64_t pos_;
  std::uint64_t end_;
  std::uint64_t size_;
  PieceStream* digest_ = nullptr;
};

}  // namespace kestro
