#include "scan/prefix_digests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "files/run_error.h"
#include "scan/log_digest.h"
#include "testing/memory_file_system.h"
#include "textio/byte_source.h"
#include "textio/text_reader.h"

namespace kestro {
namespace {

std::string digest_of(std::string_view bytes) {
  LogDigest digest;
  digest.add(bytes);
  return digest.hex();
}

TEST(PrefixDigests, EachSizeGetsTheDigestOfItsBytesFromOneReadOnAnyNumberOfThreads) {
  // Sizes at and around the pieces' edges, in no order, one twice; the longest cuts the
  // last piece short. The file is larger than the sizes asked for.
  constexpr std::uint64_t kPiece = kDigestPieceSize;
  const std::vector<std::uint64_t> cuts = {
      9 * (std::uint64_t{1} << 20) + 17, 1,     kPiece - 1, kPiece, kPiece + 1, 3 * kPiece,
      (std::uint64_t{5} << 20) + 3,      kPiece};
  std::string bytes(10 << 20, '\0');
  std::mt19937 random(24);
  for (char& c : bytes) c = static_cast<char>('a' + random() % 26);
  // Ctrl-Zs: the first one noted, wherever the reader of its piece stands.
  const std::uint64_t first_mark = (std::uint64_t{7} << 20) + 11;
  bytes[first_mark] = kCtrlZ;
  bytes[first_mark + kPiece * 3] = kCtrlZ;
  bytes[bytes.size() - 1] = kCtrlZ;  // past the longest size: never read
  MemoryFileSystem fs;
  fs.put("LOG", bytes);
  int compared = 0;
  for (unsigned threads : {1u, 2u, 4u, 7u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    FileBytes file(fs, fs.open_read("LOG"));
    PieceHashes pieces(cuts[0]);
    const std::vector<PieceHash> hashes = hash_log_prefix(fs, file.file(), pieces, cuts, threads);
    ASSERT_EQ(hashes.size(), cuts.size());
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      EXPECT_EQ(pieces.prefix_hex(cuts[i], hashes[i].data()),
                digest_of(std::string_view(bytes).substr(0, cuts[i])))
          << "size " << cuts[i];
      ++compared;
    }
    EXPECT_EQ(pieces.hex(), digest_of(std::string_view(bytes).substr(0, cuts[0])));
    EXPECT_EQ(pieces.first_end_mark(), first_mark);
    file.close();
  }
  RecordProperty("sizes_compared", compared);
}

TEST(PrefixDigests, AFileShorterThanAskedForFailsAndNeverGivesADigest) {
  MemoryFileSystem fs;
  fs.put("LOG", std::string(3 * kDigestPieceSize + 5, 'x'));
  FileBytes file(fs, fs.open_read("LOG"));
  const std::uint64_t sizes[] = {4 * kDigestPieceSize};
  PieceHashes pieces(sizes[0]);
  try {
    hash_log_prefix(fs, file.file(), pieces, sizes, 2);
    ADD_FAILURE() << "no failure";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::read_past_end);
  }
  file.close();
}

}  // namespace
}  // namespace kestro
