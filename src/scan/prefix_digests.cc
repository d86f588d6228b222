#include "scan/prefix_digests.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "scan/thread_team.h"
#include "textio/text_reader.h"

namespace kestro {

namespace {

/// Pieces a reader takes at a time: 4 MiB, as the scan in chunks hands out its pieces.
constexpr std::uint64_t kPiecesPerTake = 64;
/// Pieces read at once: an eighth of the reads of a piece at a time, and the bytes are
/// still in the CPU's own cache when they are hashed.
constexpr std::uint64_t kPiecesPerRead = 8;
/// Below this many bytes the prefix is read on the calling thread alone.
constexpr std::uint64_t kSmallestShared = std::uint64_t{4} << 20;

class PrefixReading {
 public:
  PrefixReading(FileSystem& fs, FileHandle file, PieceHashes& pieces,
                std::span<const std::uint64_t> cuts)
      : fs_(fs),
        file_(file),
        pieces_(pieces),
        count_((pieces.size() + kDigestPieceSize - 1) / kDigestPieceSize),
        cut_hashes_(cuts.size()) {
    // The sizes cutting each piece short, in piece order.
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      if (cuts[i] % kDigestPieceSize != 0 || cuts[i] == 0) cuts_.emplace_back(cuts[i], i);
    }
    std::sort(cuts_.begin(), cuts_.end());
  }

  void work() {
    std::vector<char> buffer;
    try {
      buffer.resize(kPiecesPerRead * kDigestPieceSize);
      for (;;) {
        const std::uint64_t first = next_.fetch_add(kPiecesPerTake);
        if (first >= count_ || failed_.load()) return;
        const std::uint64_t last = std::min(first + kPiecesPerTake, count_);
        for (std::uint64_t piece = first; piece < last && !failed_.load();
             piece += kPiecesPerRead) {
          hash(piece, std::min(last, piece + kPiecesPerRead), buffer.data());
        }
      }
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failure_lock_);
      if (!failure_) failure_ = std::current_exception();
      failed_.store(true);
    }
  }

  std::vector<PieceHash> result() {
    if (failure_) std::rethrow_exception(failure_);
    return std::move(cut_hashes_);
  }

 private:
  /// Reads the pieces `first` to `last` (not included) and hashes each.
  void hash(std::uint64_t first, std::uint64_t last, char* buffer) {
    const std::uint64_t begin = first * kDigestPieceSize;
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>(last * kDigestPieceSize, pieces_.size()) - begin);
    // A file that shrank since its size was taken has lost what it was compared as.
    read_exactly_at(fs_, file_, begin, buffer, length);
    for (std::uint64_t piece = first; piece < last; ++piece) {
      const std::size_t at = static_cast<std::size_t>((piece - first) * kDigestPieceSize);
      hash_piece(piece, buffer + at, std::min<std::size_t>(kDigestPieceSize, length - at));
    }
  }

  void hash_piece(std::uint64_t piece, const char* buffer, std::size_t length) {
    const std::uint64_t begin = piece * kDigestPieceSize;
    if (const void* mark = std::memchr(buffer, kCtrlZ, length)) {
      pieces_.note_end_mark(begin +
                            static_cast<std::uint64_t>(static_cast<const char*>(mark) - buffer));
    }
    unsigned char whole[16];
    kestro::hash_piece(buffer, length, whole);
    pieces_.set(static_cast<std::size_t>(piece), whole);
    // Each size that ends within the piece: the hash of the piece up to it.
    auto cut = std::lower_bound(cuts_.begin(), cuts_.end(), std::make_pair(begin, std::size_t{0}));
    for (; cut != cuts_.end() && cut->first < begin + kDigestPieceSize; ++cut) {
      kestro::hash_piece(buffer, static_cast<std::size_t>(cut->first - begin),
                         cut_hashes_[cut->second].data());
    }
  }

  FileSystem& fs_;
  const FileHandle file_;
  PieceHashes& pieces_;
  const std::uint64_t count_;
  /// Each size that cuts a piece short, with its place among the cuts asked for.
  std::vector<std::pair<std::uint64_t, std::size_t>> cuts_;
  std::vector<PieceHash> cut_hashes_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex failure_lock_;
  std::exception_ptr failure_;
};

}  // namespace

std::vector<PieceHash> hash_log_prefix(FileSystem& fs, FileHandle file, PieceHashes& pieces,
                                       std::span<const std::uint64_t> cuts, unsigned threads) {
  PrefixReading reading(fs, file, pieces, cuts);
  const std::uint64_t takes =
      (pieces.size() + kPiecesPerTake * kDigestPieceSize - 1) / (kPiecesPerTake * kDigestPieceSize);
  const unsigned helpers =
      pieces.size() < kSmallestShared
          ? 0
          : static_cast<unsigned>(std::min<std::uint64_t>(std::max(1u, threads), takes)) - 1;
  {
    ThreadTeam team(helpers);
    // A thread that cannot be had leaves the work to the others.
    for (unsigned i = 0; i < helpers; ++i) {
      if (!team.start([](void* reading) { static_cast<PrefixReading*>(reading)->work(); },
                      &reading)) {
        break;
      }
    }
    reading.work();
  }
  return reading.result();
}

}  // namespace kestro
