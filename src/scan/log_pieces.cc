#include "scan/log_pieces.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "textio/text_reader.h"

namespace kestro {

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kCtrlZ = 26;

/// Every state a reader may be in before a byte, as far as where its lines end goes,
/// followed byte by byte from a point before which nothing is known. A reader is in the
/// LFs after a line's CR, or has n characters of a line so far (0 to 254; 0 also just
/// after a line was cut off at 255), the last of them an LF or not. A CR ends the line
/// unless the line's last character is an LF, so a CR after an LF is part of a line or
/// not as the bytes before decide; yet the states a reader may be in shrink as bytes go
/// by, and once a CR leaves it in one state alone, in the LFs after a line's end, that CR
/// ends a line whatever came before it. In a log of LF CR pairs the states come down to
/// that one within three lines' most characters.
class ReaderStates {
 public:
  ReaderStates() {
    plain_.set();
    plain_.reset(kMost);
    after_lf_.set();
    after_lf_.reset(0);
    after_lf_.reset(kMost);
  }

  /// Takes the next byte; true when it is a CR that ends a line in every state.
  bool take(char c) {
    if (c == kCr) {
      // A line whose last character is no LF ends; after an LF the CR is one more.
      in_line_feeds_ = in_line_feeds_ || plain_.any();
      plain_ = cut(after_lf_ << 1);
      after_lf_.reset();
      return plain_.none();
    }
    std::bitset<kMost + 1> more = (plain_ | after_lf_) << 1;
    if (c == kLf) {
      // The LFs after a line's CR stay its end.
      after_lf_ = more;
      after_lf_.reset(kMost);
      plain_.reset();
      if (more.test(kMost)) plain_.set(0);
      return false;
    }
    if (in_line_feeds_) more.set(1);
    in_line_feeds_ = false;
    plain_ = cut(more);
    after_lf_.reset();
    return false;
  }

 private:
  /// The most characters a line holds: the reader cuts it off there.
  static constexpr std::size_t kMost = kFieldLimit;
  /// A line that has just reached the most characters is cut off: none so far.
  static std::bitset<kMost + 1> cut(std::bitset<kMost + 1> states) {
    if (states.test(kMost)) {
      states.reset(kMost);
      states.set(0);
    }
    return states;
  }

  std::bitset<kMost + 1> plain_;     // bit n: n characters, the last no LF
  std::bitset<kMost + 1> after_lf_;  // bit n: n characters, the last an LF
  bool in_line_feeds_ = true;        // in the LFs after a line's CR
};

/// How far a CR after an LF is followed, byte by byte, for a CR that ends a line in every
/// state: a few lines' most characters.
constexpr std::size_t kFollowed = 4 * kFieldLimit;

/// What following the bytes from a CR after an LF found.
struct Followed {
  /// How many bytes were followed: up to and with the CR or the Ctrl-Z found, else all.
  std::size_t bytes = 0;
  /// The last of them is a CR that ends a line in every state.
  bool line_end = false;
  /// The last of them is a Ctrl-Z: the log ends there.
  bool ctrl_z = false;
  /// The last byte followed.
  char last = 0;
};

/// Follows the bytes from the CR at `cr`, which comes after an LF, to the first CR below
/// `limit` that ends a line whatever came before, or a Ctrl-Z, for kFollowed bytes at most.
Followed follow_from(FileSystem& fs, FileHandle file, std::uint64_t cr, std::uint64_t limit) {
  char bytes[kFollowed];
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kFollowed, limit - cr));
  std::size_t filled = 0;
  while (filled < want) {
    const std::size_t got = fs.read_at(file, cr + filled, bytes + filled, want - filled);
    if (got == 0) break;
    filled += got;
  }
  Followed followed;
  ReaderStates states;
  for (std::size_t i = 0; i < filled; ++i) {
    followed.bytes = i + 1;
    followed.last = bytes[i];
    if (bytes[i] == kCtrlZ) {
      followed.ctrl_z = true;
      break;
    }
    if (states.take(bytes[i])) {
      followed.line_end = true;
      break;
    }
  }
  return followed;
}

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

  // The first CR that ends a line whatever came before, unless a Ctrl-Z comes first.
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
    if (cr != nullptr && (cr > block ? cr[-1] : before) == kLf) {
      // A CR after an LF: followed on until a CR ends a line in every state, or no
      // further than kFollowed bytes, then looked for again past them.
      const std::uint64_t cr_at = at + static_cast<std::uint64_t>(cr - block);
      const Followed followed = follow_from(fs, file, cr_at, search_end);
      // None at all: the file is shorter than it was.
      if (followed.bytes == 0) return LineStart{cr_at, false};
      const std::uint64_t past = cr_at + followed.bytes;
      if (followed.ctrl_z) return LineStart{past - 1, true};
      // Read again from there.
      at = past;
      filled = 0;
      next = 0;
      before = followed.last;
      if (followed.line_end) {
        fill(end);
        break;
      }
      fill(search_end);
      continue;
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
