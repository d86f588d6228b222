/*
 * Computes a file's XXH3-128 digest in two levels, along two paths that must agree bit for bit.
 * LogDigest takes bytes in file order and keeps the finished piece hashes itself, while
 * PieceHashes is a table whose slots may be filled in any order. PieceStream fills slots as bytes
 * go past, fill_missing reads what is still unset, and only then may hex() hash the table. Both
 * paths count zero bytes as one empty piece, so a change to the piece arithmetic in one must be
 * matched in the other.
 */
#include "scan/log_digest.h"

#include <xxhash.h>
// On x86-64 the library picks the widest vector unit the processor has (AVX2, AVX-512)
// when each hash is taken; the plain entry points use SSE2 alone, at half the speed.
#if defined(__x86_64__)
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "files/run_error.h"
#include "textio/byte_source.h"

namespace kestro {

struct LogDigest::State {
  XXH3_state_t* piece = nullptr;
  /// The hashes of the pieces finished so far, 16 bytes each.
  std::string piece_hashes;
};

namespace {

void append_hash(std::string& out, XXH128_hash_t hash) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  out.append(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
}

std::string hex_digits(const unsigned char (&digest)[16]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace

LogDigest::LogDigest() : state_(new State) {
  state_->piece = XXH3_createState();
  // A constructor that throws gets no destructor call, so State is deleted here by hand.
  if (state_->piece == nullptr) {
    delete state_;
    throw std::bad_alloc();
  }
  XXH3_128bits_reset(state_->piece);
}

LogDigest::~LogDigest() {
  XXH3_freeState(state_->piece);
  delete state_;
}

// Cuts the input at piece boundaries: 100000 bytes into a new digest finish one piece of 65536 and
// leave `in_piece_` at 34464. The XXH3 state is reset only after a full piece, so a partial one
// carries over to the next call.
void LogDigest::add(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), kDigestPieceSize - in_piece_);
    XXH3_128bits_update(state_->piece, bytes.data(), take);
    in_piece_ += take;
    bytes_ += take;
    bytes.remove_prefix(take);
    if (in_piece_ == kDigestPieceSize) {
      append_hash(state_->piece_hashes, XXH3_128bits_digest(state_->piece));
      XXH3_128bits_reset(state_->piece);
      in_piece_ = 0;
    }
  }
}

std::string LogDigest::hex() const {
  // The hashes are copied, and taking a digest leaves the XXH3 state as it was, so add() may go on
  // after hex().
  std::string hashes = state_->piece_hashes;
  // A piece begun and not yet full is the last one; a file of whole pieces has no other.
  if (in_piece_ > 0 || bytes_ == 0) append_hash(hashes, XXH3_128bits_digest(state_->piece));
  XXH128_canonical_t whole;
  XXH128_canonicalFromHash(&whole, XXH3_128bits(hashes.data(), hashes.size()));
  return hex_digits(whole.digest);
}

void hash_piece(const char* data, std::size_t size, unsigned char* hash) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(data, size));
  std::memcpy(hash, canonical.digest, sizeof canonical.digest);
}

void read_exactly_at(FileSystem& fs, FileHandle file, std::uint64_t offset, char* buffer,
                     std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    const std::size_t n = fs.read_at(file, offset + got, buffer + got, length - got);
    if (n == 0) throw RunError(ErrorKind::read_past_end);
    got += n;
  }
}

// Rounds up to whole pieces: a size of 65537 gives (65537 + 65535) / 65536 = 2 slots. A size of 0
// still gets one slot, for the hash of the empty piece.
PieceHashes::PieceHashes(std::uint64_t size)
    : size_(size),
      hashes_(16 * (size == 0 ? 1 : (size + kDigestPieceSize - 1) / kDigestPieceSize)),
      set_(hashes_.size() / 16, 0) {}

// Written out because a std::atomic can't be moved. The move as a whole is not atomic: no reader
// may be at work on either object.
PieceHashes::PieceHashes(PieceHashes&& other) noexcept
    : size_(other.size_),
      hashes_(std::move(other.hashes_)),
      set_(std::move(other.set_)),
      end_mark_(other.end_mark_.load()) {}

PieceHashes& PieceHashes::operator=(PieceHashes&& other) noexcept {
  size_ = other.size_;
  hashes_ = std::move(other.hashes_);
  set_ = std::move(other.set_);
  end_mark_.store(other.end_mark_.load());
  return *this;
}

// Keeps the smallest position whatever order the threads come in: 900, 300, 500 leave 300. A
// failed exchange reloads `seen`, so the loop ends once another thread has noted a position no
// greater.
void PieceHashes::note_end_mark(std::uint64_t position) {
  std::uint64_t seen = end_mark_.load(std::memory_order_relaxed);
  while (position < seen &&
         !end_mark_.compare_exchange_weak(seen, position, std::memory_order_relaxed)) {
  }
}

std::optional<std::uint64_t> PieceHashes::first_end_mark() const {
  const std::uint64_t mark = end_mark_.load(std::memory_order_relaxed);
  if (mark == kNoEndMark) return std::nullopt;
  return mark;
}

// For 70000 bytes `whole` is 1: one stored hash goes in, then `last_piece` for the 4464 bytes left
// over. For 131072 the two stored hashes are the whole input.
std::string PieceHashes::prefix_hex(std::uint64_t bytes, const unsigned char* last_piece) const {
  const std::uint64_t whole = std::min(bytes, size_) / kDigestPieceSize;
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) throw std::bad_alloc();
  XXH3_128bits_reset(state);
  XXH3_128bits_update(state, hashes_.data(), static_cast<std::size_t>(16 * whole));
  if (bytes % kDigestPieceSize != 0 || bytes == 0) XXH3_128bits_update(state, last_piece, 16);
  XXH128_canonical_t digest;
  XXH128_canonicalFromHash(&digest, XXH3_128bits_digest(state));
  XXH3_freeState(state);
  return hex_digits(digest.digest);
}

void PieceHashes::set(std::size_t piece, const unsigned char* hash) {
  std::memcpy(&hashes_[16 * piece], hash, 16);
  set_[piece] = 1;
}

// With a prefix of 100000 bytes and a size of 200000 only piece 0 is taken, as the prefix's second
// piece covers fewer bytes than this one's. A mark at 70000 is left out with it.
void PieceHashes::take_whole_pieces(const PieceHashes& prefix) {
  const std::uint64_t whole = std::min(prefix.size_, size_) / kDigestPieceSize;
  for (std::size_t piece = 0; piece < whole; ++piece) {
    if (prefix.set_[piece]) set(piece, &prefix.hashes_[16 * piece]);
  }
  // A Ctrl-Z in the pieces taken was seen by their reader; one after them is seen again.
  if (const std::optional<std::uint64_t> mark = prefix.first_end_mark()) {
    if (*mark < whole * kDigestPieceSize) note_end_mark(*mark);
  }
}

// Reads `set_` without a lock, so the readers must have finished. For a size of 0 the one slot has
// length 0: nothing is read, and the hash of no bytes is stored.
void PieceHashes::fill_missing(FileSystem& fs, FileHandle file) {
  std::vector<char> buffer;
  for (std::size_t piece = 0; piece < set_.size(); ++piece) {
    if (set_[piece]) continue;
    const std::uint64_t begin = std::uint64_t{piece} * kDigestPieceSize;
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(kDigestPieceSize, size_ - begin));
    buffer.resize(length);
    read_exactly_at(fs, file, begin, buffer.data(), length);
    unsigned char hash[16];
    hash_piece(buffer.data(), length, hash);
    set(piece, hash);
  }
}

std::string PieceHashes::hex() const {
  XXH128_canonical_t whole;
  XXH128_canonicalFromHash(&whole, XXH3_128bits(hashes_.data(), hashes_.size()));
  return hex_digits(whole.digest);
}

PieceStream::PieceStream(PieceHashes& hashes) : hashes_(hashes), state_(XXH3_createState()) {
  if (state_ == nullptr) throw std::bad_alloc();
}

PieceStream::~PieceStream() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }

// The XXH3 state needs no reset here, as add() resets it at the first byte of each piece it
// hashes. After begin(70000) that is 131072 at the earliest.
void PieceStream::begin(std::uint64_t offset) {
  pos_ = offset;
  in_piece_ = false;
  taking_ = true;
}

void PieceStream::add(const char* data, std::size_t size) {
  auto* state = static_cast<XXH3_state_t*>(state_);
  const std::uint64_t total = hashes_.size();
  while (taking_ && size > 0 && pos_ < total) {
    const std::uint64_t piece_begin = pos_ - pos_ % kDigestPieceSize;
    const std::uint64_t piece_end = std::min<std::uint64_t>(piece_begin + kDigestPieceSize, total);
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, piece_end - pos_));
    if (pos_ == piece_begin) {
      // A piece known already is passed over: its bytes are hashed once a run.
      in_piece_ = !hashes_.is_set(static_cast<std::size_t>(piece_begin / kDigestPieceSize));
      if (in_piece_) XXH3_128bits_reset(state);
    }
    if (in_piece_) XXH3_128bits_update(state, data, take);
    pos_ += take;
    data += take;
    size -= take;
    if (in_piece_ && pos_ == piece_end) {
      XXH128_canonical_t canonical;
      XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state));
      hashes_.set(static_cast<std::size_t>(piece_begin / kDigestPieceSize), canonical.digest);
      in_piece_ = false;
    }
  }
}

void PieceStream::finish_piece(FileSystem& fs, FileHandle file) {
  // After stop(), add() takes nothing and would never clear `in_piece_`, so the loop below must
  // not be entered.
  if (!taking_ || !in_piece_) return;
  char buffer[1 << 14];
  while (in_piece_) {
    const std::uint64_t piece_end =
        std::min<std::uint64_t>(pos_ - pos_ % kDigestPieceSize + kDigestPieceSize, hashes_.size());
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, piece_end - pos_));
    const std::size_t got = fs.read_at(file, pos_, buffer, want);
    if (got == 0) throw RunError(ErrorKind::read_past_end);
    add(buffer, got);
  }
}

}  // namespace kestro
