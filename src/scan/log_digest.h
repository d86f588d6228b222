#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "textio/byte_source.h"

namespace kestro {

/// A log's digest is taken over pieces of this many bytes, from its first byte on; the
/// last piece may be shorter. The size is part of the history file's format: a digest
/// recorded by one run is compared with one computed by another.
inline constexpr std::size_t kDigestPieceSize = std::size_t{1} << 16;

/// The hash of one piece of the digest (its 16 bytes, big-endian) into `hash`.
void hash_piece(const char* data, std::size_t size, unsigned char* hash);

/// Reads `length` bytes of the open `file` from `offset` on into `buffer`, in as many reads
/// as that takes. A file that ends before them (it shrank since its size was taken) throws
/// RunError(read_past_end).
void read_exactly_at(FileSystem& fs, FileHandle file, std::uint64_t offset, char* buffer,
                     std::size_t length);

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

/// The hashes of the pieces of a file's first `size` bytes, set piece by piece by
/// whoever reads it (each piece by one reader, any number of readers at once), the
/// missing ones read at the end: the digest is LogDigest's over those bytes.
class PieceHashes {
 public:
  explicit PieceHashes(std::uint64_t size);
  PieceHashes(PieceHashes&& other) noexcept;
  PieceHashes& operator=(PieceHashes&& other) noexcept;

  std::uint64_t size() const { return size_; }
  /// The hash of piece `piece` (its 16 bytes, big-endian).
  void set(std::size_t piece, const unsigned char* hash);
  /// Whether piece `piece` is set: asked only by the one reader that may set it, or
  /// before any reader begins.
  bool is_set(std::size_t piece) const { return set_[piece] != 0; }
  /// Takes the hashes of `prefix`'s whole pieces: a file's first bytes have the same
  /// pieces as the whole file, but for a last piece that stops short.
  void take_whole_pieces(const PieceHashes& prefix);
  /// Reads and hashes every piece not set yet, from `file` by position.
  void fill_missing(FileSystem& fs, FileHandle file);
  /// The digest, once every piece is set.
  std::string hex() const;
  /// The digest of the file's first `bytes` bytes (at most size()), once every whole piece
  /// below `bytes` is set: `last_piece` is the hash of the piece that `bytes` cuts short
  /// (unused when `bytes` is a whole number of pieces, other than 0).
  std::string prefix_hex(std::uint64_t bytes, const unsigned char* last_piece) const;

  /// Notes a Ctrl-Z at `position`, for a reader that looks through each piece it hashes
  /// (hash_log_prefix): once every piece is set so, the first one of the bytes is known.
  void note_end_mark(std::uint64_t position);
  /// The position of the first Ctrl-Z noted; none when none was.
  std::optional<std::uint64_t> first_end_mark() const;

 private:
  static constexpr std::uint64_t kNoEndMark = ~std::uint64_t{0};
  std::uint64_t size_;
  std::vector<unsigned char> hashes_;
  /// One flag a piece, each written by the one reader of the piece (no vector<bool>: its
  /// flags share bytes).
  std::vector<unsigned char> set_;
  /// Noted by the readers of the pieces, on any thread.
  std::atomic<std::uint64_t> end_mark_{kNoEndMark};
};

/// A stream of a file's bytes, read front to back from some offset on, hashing every
/// piece whose first byte it passes into `hashes`, but for one set already (hashed by an
/// earlier read); a piece it begins in the middle of is left to another reader, or to
/// fill_missing.
class PieceStream {
 public:
  explicit PieceStream(PieceHashes& hashes);
  ~PieceStream();
  PieceStream(const PieceStream&) = delete;
  PieceStream& operator=(const PieceStream&) = delete;

  /// The next bytes are those from `offset` on; a piece begun and not finished is dropped.
  void begin(std::uint64_t offset);
  /// The next bytes of the stream.
  void add(const char* data, std::size_t size);
  /// Finishes the piece begun, reading what is left of it from `file` by position.
  void finish_piece(FileSystem& fs, FileHandle file);
  /// Takes no more bytes until the next begin().
  void stop() { taking_ = false; }

 private:
  PieceHashes& hashes_;
  void* state_;
  std::uint64_t pos_ = 0;
  bool in_piece_ = false;
  bool taking_ = false;
};

/// A source that hands on another's bytes and streams them into a PieceStream or a
/// LogDigest too (none: the bytes are only handed on).
class DigestedBytes final : public ByteSource {
 public:
  DigestedBytes(ByteSource& bytes, PieceStream* stream, LogDigest* digest = nullptr)
      : bytes_(bytes), stream_(stream), digest_(digest) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t got = bytes_.read(buffer, size);
    if (stream_) stream_->add(buffer, got);
    if (digest_) digest_->add(std::string_view(buffer, got));
    return got;
  }
  std::optional<std::uint64_t> size() override { return bytes_.size(); }

 private:
  ByteSource& bytes_;
  PieceStream* stream_;
  LogDigest* digest_;
};

}  // namespace kestro
