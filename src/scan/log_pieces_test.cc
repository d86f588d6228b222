#include "scan/log_pieces.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/memory_file_system.h"

namespace kestro {
namespace {

TEST(LineStartFrom, FindsTheFirstCrNoHistoryCanMoveAndSkipsItsLineFeeds) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t from;
    LineStart expected;
  };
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
  EXPECT_EQ(line_start_from(fs, log, 1, 4).at, 4u);
  // Across the reads of a block at a time.
  const std::string long_line = std::string(10000, 'y') + "\r\n\n" + "z";
  fs.put("LONG", long_line);
  const FileHandle long_log = fs.open_read("LONG");
  EXPECT_EQ(line_start_from(fs, long_log, 1, long_line.size()).at, 10003u);
  fs.close(log);
  fs.close(long_log);
}

}  // namespace
}  // namespace kestro
