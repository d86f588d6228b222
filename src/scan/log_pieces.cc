#include "scan/log_pieces.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kestro {

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kCtrlZ = 26;

/// Bytes of the log read by position, a block at a time, for a search front to back.
class ByteCursor {
 public:
  ByteCursor(FileSystem& fs, FileHandle file, std::uint64_t at, std::uint64_t end)
      : fs_(fs), file_(file), at_(at), end_(end) {}

  /// The byte at the cursor, or -1 at the end.
  int peek() {
    if (next_ == filled_ && !fill()) return -1;
    return static_cast<unsigned char>(block_[next_]);
  }
  void advance() {
    ++next_;
    ++at_;
  }
  std::uint64_t at() const { return at_; }

 private:
  bool fill() {
    if (at_ >= end_) return false;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block_, end_ - at_));
    filled_ = fs_.read_at(file_, at_, block_, want);
    next_ = 0;
    if (filled_ == 0) end_ = at_;  // the file is shorter than it was
    return filled_ > 0;
  }

  FileSystem& fs_;
  FileHandle file_;
  std::uint64_t at_;
  std::uint64_t end_;
  char block_[4096];
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
};

[[noreturn]] void not_served() { throw std::logic_error("a log piece is only read"); }

}  // namespace

LineStart line_start_from(FileSystem& fs, FileHandle file, std::uint64_t from, std::uint64_t end) {
  ByteCursor bytes(fs, file, from - 1, end);
  int before = bytes.peek();
  if (before < 0) return {bytes.at(), false};
  bytes.advance();
  for (;;) {
    const int c = bytes.peek();
    if (c < 0) return {bytes.at(), false};
    if (c == kCtrlZ) return {bytes.at(), true};
    bytes.advance();
    if (c == kCr && before != kLf) break;
    before = c;
  }
  for (;;) {
    const int c = bytes.peek();
    if (c == kCtrlZ) return {bytes.at(), true};
    if (c != kLf) return {bytes.at(), false};
    bytes.advance();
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

std::size_t LogPiece::read(FileHandle, char* buffer, std::size_t size) {
  if (pos_ >= end_) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - pos_));
  const std::size_t got = fs_.read_at(log_, pos_, buffer, want);
  if (got == 0) end_ = pos_;  // the file is shorter than it was
  pos_ += got;
  return got;
}

FileHandle LogPiece::open_read(const std::string&) { not_served(); }
FileHandle LogPiece::open_write(const std::string&, std::span<const std::string>) { not_served(); }
FileHandle LogPiece::create_new(const std::string&, const PathInfo*) { not_served(); }
void LogPiece::write(FileHandle, const char*, std::size_t) { not_served(); }
void LogPiece::sync(FileHandle) { not_served(); }
PathInfo LogPiece::inspect(const std::string&) { not_served(); }
std::string LogPiece::resolve_links(const std::string&) { not_served(); }
bool LogPiece::can_write(const std::string&) { not_served(); }
void LogPiece::rename(const std::string&, const std::string&) { not_served(); }
void LogPiece::remove(const std::string&) { not_served(); }
void LogPiece::sync_directory(const std::string&) { not_served(); }
LockAttempt LogPiece::lock_directory(const std::string&) { not_served(); }
void LogPiece::unlock_directory(FileHandle) { not_served(); }

}  // namespace kestro
