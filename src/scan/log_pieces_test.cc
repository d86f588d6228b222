/*
 * Checks, on logs held in memory, how a log is cut up so that its parts can be read apart. The
 * line start tests compare positions worked out by hand, and then check them against what a
 * TextReader does when it begins at each earlier byte. The other tests run a TextReader over
 * stretches of one open log and compare the piece sizes a PieceLayout gives. Most cases sit in
 * tables whose names are printed when a check fails.
 */
#include "scan/log_pieces.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/memory_file_system.h"
#include "textio/text_reader.h"

namespace kestro {
namespace {

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(LineStartFrom, FindsTheFirstCrNoHistoryCanMoveAndSkipsItsLineFeeds) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t from;
    LineStart expected;
  };
  // In "a\n\rb\r\nc" the CR at 2 follows an LF, so a reader with characters in its line keeps it;
  // the CR at 4 follows 'b' and ends the line for any reader, and past its LF the start is 6. With
  // `from` 2 in "a\n\rb\rc" the LF at 1 must still be seen, or the CR at 2 would wrongly give 3.
  const Case cases[] = {
      {"a CR LF line end", "abc\r\ndef", 1, {5, false}},
      {"a CR alone", "abc\rdef", 2, {4, false}},
      {"every LF after the CR", "ab\r\n\n\nc", 1, {6, false}},
      {"a CR right after an LF is part of a line", "a\n\rb\r\nc", 1, {6, false}},
      {"the byte before `from` counts", "a\n\rb\rc", 2, {5, false}},
      {"a CR at `from` after a byte that is no LF", "ab\rc", 2, {3, false}},
      {"a CR at the start of the log's bytes", "\r\r\nx", 1, {3, false}},
      {"no CR: the end", "abc\ndef", 1, {7, false}},
      {"LFs up to the end", "a\r\n\n", 1, {4, false}},
      {"a Ctrl-Z before any CR ends the log", "ab\x1a\r\nc", 1, {2, true}},
      {"a Ctrl-Z among the LFs ends the log", "a\r\n\x1a\nc", 1, {3, true}},
      {"a Ctrl-Z after the line start is the next chunk's", "a\r\nb\x1a", 1, {3, false}},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.put("LOG", c.bytes);
    const FileHandle log = fs.open_read("LOG");
    const LineStart found = line_start_from(fs, log, c.from, c.bytes.size());
    EXPECT_EQ(found.at, c.expected.at) << c.name;
    EXPECT_EQ(found.log_ends, c.expected.log_ends) << c.name;
    fs.close(log);
  }
}

TEST(LineStartFrom, LooksNoFurtherThanTheEndItIsGiven) {
  MemoryFileSystem fs;
  const std::string bytes = "abcdef\r\nx";
  fs.put("LOG", bytes);
  const FileHandle log = fs.open_read("LOG");
  // The CR at 6 lies past the end given, so the answer is that end, 4, not the log's size.
  EXPECT_EQ(line_start_from(fs, log, 1, 4).at, 4u);
  // Across the reads of a block at a time.
  const std::string long_line = std::string(10000, 'y') + "\r\n\n" + "z";
  // The CR is at 10000 and its LFs at 10001 and 10002. Blocks double from 256 bytes, so the first
  // five cover 7936 bytes and the CR turns up in the sixth.
  fs.put("LONG", long_line);
  const FileHandle long_log = fs.open_read("LONG");
  EXPECT_EQ(line_start_from(fs, long_log, 1, long_line.size()).at, 10003u);
  fs.close(log);
  fs.close(long_log);
}

/// Where each line that a reader of `bytes` from `begin` on reads ends (after the LFs of
/// its line end), from the first byte of `bytes`.
std::set<std::uint64_t> line_ends_read_from(const std::string& bytes, std::size_t begin) {
  MemoryFileSystem fs;
  // Cutting the bytes off at `begin` gives a reader that knows nothing of what came before. Its
  // positions count from the cut, hence the `begin` added below.
  fs.put("LOG", bytes.substr(begin));
  TextReader reader = open_for_reading(fs, "LOG");
  std::set<std::uint64_t> ends;
  while (!reader.at_end_of_file()) {
    reader.read_line();
    ends.insert(begin + reader.position());
  }
  reader.close();
  return ends;
}

TEST(LineStartFrom, IsALineStartForAReaderFromAnyByteBeforeIt) {
  // Where every CR follows an LF no CR ends a line on its own: a reader that comes to
  // the CRs at a line's start ends a line at each, one that comes to them within a line
  // keeps them in it until that line is cut off at 255 characters, and from then on the
  // two agree.
  struct Case {
    const char* name;
    std::string bytes;
    bool has_start;
  };
  // In "x\n\r" repeated, each round adds 3 characters and 255 is a multiple of 3: a reader with 2
  // characters before one CR has 5 before the next, then 8, up to 254, and after the cut 2 again.
  // It is never at 0 when a CR comes, so no start is found. In the last case the Ctrl-Z comes
  // after 100 pairs, while a reader with 1 character before the first CR needs 127 more pairs to
  // come to 0.
  const Case cases[] = {
      {"LF CR pairs", repeated("\n\r", 1000), true},
      {"LF CR pairs after a line", "a line\r\n" + repeated("\n\r", 1000), true},
      {"LF CR pairs after a long line", std::string(300, 'a') + repeated("\n\r", 1000), true},
      {"a character before each LF CR pair", repeated("x\n\r", 1000), false},
      {"LF CR pairs, then an LF CR LF CR pair of lines", repeated("\n\r", 300) + "b\n\rc\r\nd",
       true},
      {"LF CR pairs cut short by a Ctrl-Z", repeated("\n\r", 100) + "\x1a" + repeated("\n\r", 500),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In plain LF CR pairs the byte before `from` is an LF for 1 and 7 and a CR for 2 and 40, so
    // the search begins in both ways.
    for (const std::uint64_t from : {1u, 2u, 7u, 40u}) {
      MemoryFileSystem fs;
      fs.put("LOG", c.bytes);
      const FileHandle log = fs.open_read("LOG");
      const LineStart found = line_start_from(fs, log, from, c.bytes.size());
      fs.close(log);
      EXPECT_EQ(found.at < c.bytes.size() && !found.log_ends, c.has_start) << "from " << from;
      if (found.at >= c.bytes.size() || found.log_ends) continue;
      EXPECT_GE(found.at, from);
      // Each `begin` is another history for the same bytes; the start found must be a line end in
      // all of them, 40 readers for a `from` of 40.
      for (std::size_t begin = 0; begin < from; ++begin) {
        EXPECT_EQ(line_ends_read_from(c.bytes, begin).count(found.at), 1u)
            << "from " << from << ", a reader from " << begin;
      }
    }
  }
}

/// A memory file system whose reads by position may give one byte at a time.
class OneByteReads : public MemoryFileSystem {
 public:
  explicit OneByteReads(bool one_byte) : one_byte_(one_byte) {}
  std::size_t read_at(FileHandle file, std::uint64_t offset, char* buffer,
                      std::size_t size) override {
    return MemoryFileSystem::read_at(file, offset, buffer,
                                     one_byte_ ? std::min<std::size_t>(size, 1) : size);
  }

 private:
  bool one_byte_;
};

TEST(LineStartWithin, LooksForTheCrInItsStretchOnlyAndFollowsItsLineFeedsPastIt) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t from;
    std::uint64_t search_end;
    std::optional<LineStart> expected;
  };
  const std::string far = std::string(20000, 'y') + "\r\n" + "z";
  // `search_end` is exclusive and bounds only the search for the CR: in "ab\r\n\n\nc" the CR at 2
  // is below 3, and its LFs are followed on to 6. In "abc\r\nd" the CR at 3 is not below 3, so
  // there is no result, which differs from line_start_from giving the end.
  const Case cases[] = {
      {"a CR in the stretch", "abc\r\ndef", 1, 5, LineStart{5, false}},
      {"its LFs past the stretch", "ab\r\n\n\nc", 1, 3, LineStart{6, false}},
      {"a Ctrl-Z among those LFs", "ab\r\n\x1a\nc", 1, 3, LineStart{4, true}},
      {"a CR at the stretch's end is the next one's", "abc\r\nd", 1, 3, std::nullopt},
      {"a CR after an LF", "abc\n\rd\r\n", 1, 6, std::nullopt},
      {"no CR at all", "abcdef", 1, 6, std::nullopt},
      {"a Ctrl-Z in the stretch", "ab\x1a\r\n", 1, 3, LineStart{2, true}},
      {"a Ctrl-Z past the stretch", "abc\x1a\r", 1, 3, std::nullopt},
      {"a stretch past the end", "abc", 1, 10, std::nullopt},
      {"a stretch of blocks", far, 1, far.size(), LineStart{20002, false}},
      {"a stretch of blocks ending before its CR", far, 1, 20000, std::nullopt},
  };
  for (const Case& c : cases) {
    // Reads by position of the whole block asked for, and of one byte at a time: a short
    // read is no end of the file.
    for (const bool byte_at_a_time : {false, true}) {
      SCOPED_TRACE(byte_at_a_time ? "one byte a read" : "whole reads");
      OneByteReads fs(byte_at_a_time);
      fs.put("LOG", c.bytes);
      const FileHandle log = fs.open_read("LOG");
      const std::optional<LineStart> found =
          line_start_within(fs, log, c.from, c.search_end, c.bytes.size());
      // ASSERT leaves the test on a mismatch, so `c.expected` is known to hold a value wherever it
      // is dereferenced below.
      ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.name;
      if (found) {
        EXPECT_EQ(found->at, c.expected->at) << c.name;
        EXPECT_EQ(found->log_ends, c.expected->log_ends) << c.name;
      }
      fs.close(log);
    }
  }
}

TEST(LogPiece, AReaderGoesThroughEachStretchAsThroughAFileOfItsOwn) {
  MemoryFileSystem fs;
  fs.put("LOG", "zero\r\none\r\ntwo\x1a\r\nthree\r\n");
  const FileHandle log = fs.open_read("LOG");
  // Bytes 6 to 13 are "one\r\ntw": the stretch stops inside "two", before the Ctrl-Z at 14, so the
  // reader ends there without meeting a mark.
  LogPiece piece(fs, log, 6, 13);
  EXPECT_EQ(piece.size(), 7u);
  TextReader lines(piece);
  std::vector<std::string> seen;
  lines.for_each_line([&](std::string_view line) { seen.emplace_back(line); });
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "tw"}));
  EXPECT_FALSE(lines.met_end_mark());
  // The same reader, from another stretch on: it ends at the Ctrl-Z.
  piece.set_range(11, 26);
  lines.restart();
  seen.clear();
  lines.for_each_line([&](std::string_view line) { seen.emplace_back(line); });
  EXPECT_EQ(seen, (std::vector<std::string>{"two"}));
  EXPECT_TRUE(lines.met_end_mark());
  lines.close();
  EXPECT_EQ(fs.open_count(), 1) << "the log stays open";
  fs.close(log);
}

/// The sizes of the pieces of a layout, front to back.
std::vector<std::uint64_t> piece_sizes(const PieceLayout& layout, std::uint64_t end) {
  std::vector<std::uint64_t> sizes;
  for (std::size_t k = 0; k < layout.pieces(); ++k) {
    // piece_begin() holds only for `k` below pieces(), so the last piece is measured up to `end`.
    const std::uint64_t next = k + 1 < layout.pieces() ? layout.piece_begin(k + 1) : end;
    sizes.push_back(next - layout.piece_begin(k));
  }
  return sizes;
}

TEST(PieceLayout, LargePiecesThenTheLastBytesInQuartersOnMoreThanOneThread) {
  struct Case {
    const char* name;
    std::uint64_t begin;
    std::uint64_t end;
    std::size_t piece_size;
    unsigned threads;
    std::vector<std::uint64_t> sizes;
  };
  // For 530 bytes on two threads the tail is 2 * 100 = 200, so (530 - 200) / 100 = 3 large pieces;
  // the 230 bytes left make nine pieces of 25 and one of 5. For pieces of 2 bytes a quarter rounds
  // down to 0 and is raised to 1.
  const Case cases[] = {
      {"one thread: all pieces alike, the last one short", 5, 5 + 250, 100, 1, {100, 100, 50}},
      {"two threads: the last two pieces' worth in quarters",
       0,
       500,
       100,
       2,
       {100, 100, 100, 25, 25, 25, 25, 25, 25, 25, 25}},
      {"the tail takes what the large pieces leave over",
       10,
       10 + 530,
       100,
       2,
       {100, 100, 100, 25, 25, 25, 25, 25, 25, 25, 25, 25, 5}},
      {"a log smaller than the tail: all of it in quarters",
       0,
       130,
       100,
       4,
       {25, 25, 25, 25, 25, 5}},
      {"pieces too small to cut: one byte each", 0, 9, 2, 3, {2, 1, 1, 1, 1, 1, 1, 1}},
      {"no bytes: no pieces", 7, 7, 100, 4, {}},
  };
  for (const Case& c : cases) {
    const PieceLayout layout(c.begin, c.end, c.piece_size, c.threads);
    if (layout.pieces() > 0) {
      EXPECT_EQ(layout.piece_begin(0), c.begin) << c.name;
    }
    EXPECT_EQ(piece_sizes(layout, c.end), c.sizes) << c.name;
  }
}

}  // namespace
}  // namespace kestro
