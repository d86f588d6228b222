#include "scan/log_pieces.h"

#include <algorithm>
#include <cstring>

namespace kestro {

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kCtrlZ = 26;

}  // namespace

LineStart line_start_from(FileSystem& fs, FileHandle file, std::uint64_t from, std::uint64_t end) {
  return line_start_within(fs, file, from, end, end).value_or(LineStart{end, false});
}

std::optional<LineStart> line_start_within(FileSystem& fs, FileHandle file, std::uint64_t from,
                                           std::uint64_t search_end, std::uint64_t end) {
  // The bytes are read a block at a time, by position; the CRs are looked for with memchr,
  // so that a long stretch without one costs little more than reading it. The blocks
  // grow from a small one: a line start is nearly always a few bytes on.
  constexpr std::size_t kFirstBlock = 256;
  constexpr std::size_t kBlock = std::size_t{1} << 14;
  char block[kBlock];
  std::size_t block_size = kFirstBlock;
  search_end = std::min(search_end, end);
  std::uint64_t at = from - 1;  // where the block's first byte lies in the log
  std::size_t filled = 0;
  std::size_t next = 1;  // the block's first byte is only the one before `from`
  char before = 0;       // the byte before the block's first, once there is one
  auto fill = [&](std::uint64_t limit) {
    at += filled;
    if (at >= limit) return filled = 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, limit - at));
    block_size = std::min(kBlock, 2 * block_size);
    // A read by position may give fewer bytes than asked for; only none is the file's end.
    filled = 0;
    while (filled < want) {
      const std::size_t got = fs.read_at(file, at + filled, block + filled, want - filled);
      if (got == 0) break;
      filled += got;
    }
    return filled;
  };

  // The first CR whose previous byte is no LF, unless a Ctrl-Z comes first.
  fill(search_end);
  for (;;) {
    if (filled <= next) {
      // The stretch ends here: no CR in it, or the file is shorter than it was.
      if (at + filled < search_end) return LineStart{at + filled, false};
      return std::nullopt;
    }
    const char* const bytes = block + next;
    const std::size_t count = filled - next;
    const char* const z = static_cast<const char*>(std::memchr(bytes, kCtrlZ, count));
    const std::size_t upto = z ? static_cast<std::size_t>(z - bytes) : count;
    const char* cr = static_cast<const char*>(std::memchr(bytes, kCr, upto));
    while (cr != nullptr && (cr > block ? cr[-1] : before) == kLf) {
      cr = static_cast<const char*>(std::memchr(cr + 1, kCr, bytes + upto - (cr + 1)));
    }
    if (cr != nullptr) {
      next = static_cast<std::size_t>(cr - block) + 1;
      break;
    }
    if (z != nullptr) return LineStart{at + static_cast<std::uint64_t>(z - block), true};
    before = block[filled - 1];
    fill(search_end);
    next = 0;
  }

  // Past the LFs that follow it, which may run on beyond `search_end`.
  for (;;) {
    for (; next < filled; ++next) {
      if (block[next] == kCtrlZ) return LineStart{at + next, true};
      if (block[next] != kLf) return LineStart{at + next, false};
    }
    if (fill(end) == 0) return LineStart{at, false};
    next = 0;
  }
}

PieceLayout::PieceLayout(std::uint64_t begin, std::uint64_t end, std::size_t piece_size,
                         unsigned threads)
    : begin_(begin), large_(piece_size), small_(piece_size) {
  constexpr std::uint64_t kTailDivisor = 4;
  const std::uint64_t bytes = end - begin;
  std::uint64_t tail = 0;
  if (threads > 1) {
    tail = std::uint64_t{threads} * large_;
    small_ = std::max<std::uint64_t>(1, large_ / kTailDivisor);
  }
  large_pieces_ = bytes > tail ? (bytes - tail) / large_ : 0;
  tail_begin_ = begin_ + large_pieces_ * large_;
  pieces_ = static_cast<std::size_t>(large_pieces_ + (end - tail_begin_ + small_ - 1) / small_);
}

std::size_t LogPiece::read(char* buffer, std::size_t size) {
  if (pos_ >= end_) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - pos_));
  const std::size_t got = fs_.read_at(log_, pos_, buffer, want);
  if (got == 0) end_ = pos_;  // the file is shorter than it was
  if (digest_) digest_->add(buffer, got);
  pos_ += got;
  return got;
}

}  // namespace kestro
