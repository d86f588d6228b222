#include "scan/log_pieces.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "textio/text_reader.h"

namespace kestro {

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;

/// Every state a reader may be in as the bytes go by, as far as where its lines end goes,
/// from a point before which nothing is known. A reader is in the LFs after a line's CR
/// (or just after that CR), or has n characters of a line so far, 0 to 254 (0 just after
/// a line was cut off at 255 characters). A CR ends the line unless the line's last
/// character is an LF; and the last character is the same for every state of 1 character
/// or more: the byte before. So a CR after a byte that is no LF ends a line in every
/// state; a CR after an LF ends only the line of a state of 0 characters and is one more
/// character of every other. Each byte adds one character to every state's line, so the
/// states are kept as a ring of 255 slots that turns with the bytes: state n is slot
/// (t - n) mod 255 after t bytes, and a stretch of bytes without a CR costs one step.
/// Once a CR leaves no state but the LFs after a line's end, that CR ends a line whatever
/// came before it; in a log of LF CR pairs that is so within 255 pairs.
class LineStates {
 public:
  /// Every state, after a byte that is an LF or not.
  explicit LineStates(bool after_lf) : after_lf_(after_lf) { slots_.set(); }

  /// Takes `count` bytes that hold no CR.
  void take_stretch(const char* bytes, std::size_t count) {
    if (count == 0) return;
    if (in_line_feeds_) {
      // The LFs after a line's CR are its end; the first other byte begins a line.
      std::size_t k = 0;
      while (k < count && bytes[k] == kLf) ++k;
      if (k == count) {
        turn(count);
        after_lf_ = true;
        return;
      }
      turn(k + 1);
      add_state_of_one();
      in_line_feeds_ = false;
      turn(count - k - 1);
    } else {
      turn(count);
    }
    after_lf_ = bytes[count - 1] == kLf;
  }

  /// Takes a CR; true when it ends a line in every state.
  bool take_cr() {
    if (!after_lf_) {
      slots_.reset();
      in_line_feeds_ = true;
      return true;
    }
    if (slots_.test(t_)) {  // the state of 0 characters
      slots_.reset(t_);
      in_line_feeds_ = true;
    }
    turn(1);
    after_lf_ = false;  // the CR is the line's last character now
    return slots_.none();
  }

 private:
  static constexpr std::size_t kSlots = kFieldLimit;

  void turn(std::size_t bytes) { t_ = (t_ + bytes) % kSlots; }
  void add_state_of_one() {
    const std::size_t slot = (t_ + kSlots - 1) % kSlots;
    slots_.set(slot);
  }

  std::bitset<kSlots> slots_;  // slot (t - n) mod 255: a state of n characters
  std::size_t t_ = 0;
  bool in_line_feeds_ = true;
  bool after_lf_;
};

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
  LineStates states(filled > 0 && block[0] == kLf);
  for (;;) {
    if (filled <= next) {
      // The stretch ends here: no CR in it, or the file is shorter than it was.
      if (at + filled < search_end) return LineStart{at + filled, false};
      return std::nullopt;
    }
    // The block's bytes up to its first Ctrl-Z, looked for once a block.
    const char* const z =
        static_cast<const char*>(std::memchr(block + next, kCtrlZ, filled - next));
    const char* const upto = z ? z : block + filled;
    const char* bytes = block + next;
    const char* cr = nullptr;
    for (;;) {
      cr =
          static_cast<const char*>(std::memchr(bytes, kCr, static_cast<std::size_t>(upto - bytes)));
      states.take_stretch(bytes, static_cast<std::size_t>((cr ? cr : upto) - bytes));
      if (cr == nullptr || states.take_cr()) break;
      bytes = cr + 1;
    }
    if (cr != nullptr) {
      next = static_cast<std::size_t>(cr - block) + 1;
      break;
    }
    if (z != nullptr) return LineStart{at + static_cast<std::uint64_t>(z - block), true};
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
  // Rounded down, so the tail also takes what fills no large piece. For 530 bytes, pieces of 100
  // and 2 threads: (530 - 200) / 100 = 3 large pieces, which leaves 230 bytes for the tail.
  large_pieces_ = bytes > tail ? (bytes - tail) / large_ : 0;
  tail_begin_ = begin_ + large_pieces_ * large_;
  // Rounded up, so a short last piece counts: 230 bytes in pieces of 25 make 10, the last of 5
  // bytes. On one thread `small_` equals `large_`, and the same sum counts the one short piece at
  // the end.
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
