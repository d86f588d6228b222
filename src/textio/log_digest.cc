/*
 * Computes a two-level XXH3-128 digest as the bytes arrive. LogDigest::add feeds one reusable hash
 * state and, whenever a piece is full, appends its hash to a list and resets the state.
 * LogDigest::hex hashes that list together with any open piece, and digest_of_file drives both
 * with reads of up to 64 KiB.
 */
#include "textio/log_digest.h"

#include <xxhash.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "textio/run_error.h"

namespace kestro {

struct LogDigest::State {
  XXH3_state_t* piece = nullptr;
  /// The hashes of the pieces finished so far, 16 bytes each.
  std::string piece_hashes;
};

namespace {

void append_hash(std::string& out, XXH128_hash_t hash) {
  // The canonical form has the same byte order on every host, so recorded digests stay comparable
  // between machines.
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  out.append(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
}

}  // namespace

LogDigest::LogDigest() : state_(new State) {
  state_->piece = XXH3_createState();
  if (state_->piece == nullptr) {
    // The destructor does not run for a constructor that throws, so the state must be freed here.
    delete state_;
    throw std::bad_alloc();
  }
  XXH3_128bits_reset(state_->piece);
}

LogDigest::~LogDigest() {
  XXH3_freeState(state_->piece);
  delete state_;
}

void LogDigest::add(std::string_view bytes) {
  while (!bytes.empty()) {
    // in_piece_ is below the piece size at each pass, so take is at least 1 and the loop ends.
    // With 6 bytes of room, 10 bytes are taken as 6 and then 4.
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
  // Works on a copy, so more bytes may be added after a call.
  std::string hashes = state_->piece_hashes;
  // A piece begun and not yet full is the last one; a file of whole pieces has no other.
  if (in_piece_ > 0 || bytes_ == 0) append_hash(hashes, XXH3_128bits_digest(state_->piece));
  XXH128_canonical_t whole;
  XXH128_canonicalFromHash(&whole, XXH3_128bits(hashes.data(), hashes.size()));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : whole.digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string digest_of_file(FileSystem& fs, const std::string& path, std::uint64_t& bytes) {
  const FileHandle file = fs.open_read(path);
  LogDigest digest;
  try {
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
      const std::size_t got = fs.read(file, buffer.data(), buffer.size());
      if (got == 0) break;
      digest.add(std::string_view(buffer.data(), got));
    }
  } catch (...) {
    // A failing close must not replace the read failure that is rethrown below.
    try {
      fs.close(file);
    } catch (const RunError&) {
    }
    throw;
  }
  fs.close(file);
  // Set only once the close has succeeded; on a failure the caller's variable keeps its value.
  bytes = digest.bytes();
  return digest.hex();
}

}  // namespace kestro
