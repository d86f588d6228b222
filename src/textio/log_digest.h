#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textio/file_system.h"

namespace kestro {

/// A log's digest is taken over pieces of this many bytes, from its first byte on; the
/// last piece may be shorter. The size is part of the history file's format: a digest
/// recorded by one run is compared with one computed by another.
inline constexpr std::size_t kDigestPieceSize = std::size_t{1} << 20;

/// The digest of a file's first bytes, piece by piece: each piece of kDigestPieceSize
/// bytes gets its XXH3-128 hash, and the digest is the XXH3-128 hash of those hashes
/// (16 bytes each, big-endian), in file order. So it is the same however the bytes were
/// handed in, and pieces hashed apart (on other threads) give it when put in order.
class LogDigest {
 public:
  LogDigest();
  ~LogDigest();
  LogDigest(const LogDigest&) = delete;
  LogDigest& operator=(const LogDigest&) = delete;

  /// Takes the next bytes of the file.
  void add(std::string_view bytes);
  /// How many bytes were taken.
  std::uint64_t bytes() const { return bytes_; }
  /// The digest of the bytes taken so far, as 32 lower-case hexadecimal digits.
  std::string hex() const;

 private:
  struct State;
  State* state_;
  std::uint64_t bytes_ = 0;
  std::size_t in_piece_ = 0;
};

/// The digest of the file at `path`, read from its first byte to its end, and how many
/// bytes that was. Failures throw RunError.
std::string digest_of_file(FileSystem& fs, const std::string& path, std::uint64_t& bytes);

}  // namespace kestro
