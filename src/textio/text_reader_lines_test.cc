#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/run_error.h"
#include "testing/memory_file_system.h"
#include "textio/text_reader.h"

namespace kestro {
namespace {

/// A file system in memory that hands out at most `most` bytes a read, so that a file's
/// refills fall at every kind of place, and that notes where each read was to go.
class TricklingFileSystem : public MemoryFileSystem {
 public:
  explicit TricklingFileSystem(std::size_t most) : most_(most) {}
  std::size_t read(FileHandle file, char* buffer, std::size_t size) override {
    buffers_.push_back(reinterpret_cast<std::uintptr_t>(buffer));
    return MemoryFileSystem::read(file, buffer, std::min(size, most_));
  }
  const std::vector<std::uintptr_t>& buffers() const { return buffers_; }

 private:
  std::size_t most_;
  std::vector<std::uintptr_t> buffers_;
};

std::vector<std::string> lines_by_read_line(FileSystem& fs) {
  TextReader reader = open_for_reading(fs, "F");
  std::vector<std::string> lines;
  while (!at_end_of_file(reader)) lines.emplace_back(read_line(reader));
  return lines;
}

std::vector<std::string> lines_by_for_each_line(FileSystem& fs) {
  TextReader reader = open_for_reading(fs, "F");
  std::vector<std::string> lines;
  reader.for_each_line([&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_TRUE(at_end_of_file(reader));
  return lines;
}

TEST(TextReaderLines, EveryLineEndAsReadLineGivesIt) {
  const std::string l300(300, 'L');
  // Lines ending on either side of the middle and the end of the 64 bytes from their start.
  const std::vector<std::string> edges = {
      std::string(29, 'a'), std::string(30, 'b'), std::string(31, 'c'), std::string(32, 'd'),
      std::string(61, 'e'), std::string(62, 'f'), std::string(63, 'g'), std::string(64, 'h')};
  std::string edge_bytes;
  for (const std::string& line : edges) edge_bytes += line + "\r\n";
  // Enough short lines that the reader takes the log for one of short lines; then a line of
  // another kind, and the edges again.
  std::string short_bytes;
  std::vector<std::string> short_lines;
  for (int i = 0; i < 100; ++i) {
    short_bytes += "short line\r\n";
    short_lines.emplace_back("short line");
  }
  short_lines.emplace_back("");
  short_lines.insert(short_lines.end(), edges.begin(), edges.end());
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\rtwo\r\nthree\r\n\nfour", {"one", "two", "three", "four"}},
      {"a\n\rb\r\nc\r\n", {"a\n\rb", "c"}},          // an LF keeps the CR after it
      {"a\r\n\n\nb\r\n\r\nc", {"a", "b", "", "c"}},  // LFs after a CR belong to it
      {"\r\r\n\rx\r\n", {"", "", "", "x"}},          // CRs alone end empty lines
      {"\r\r\nx", {"", "", "x"}},
      // Runs of empty lines with none, one and two LFs after each CR, and one at the end.
      {"\r\r\n\n\r\n\r\rx\r\n\r", {"", "", "", "", "", "x", ""}},
      {"x\ny\nz\r\n", {"x\ny\nz"}},  // LF is an ordinary character
      {"x\ny\nz", {"x\ny\nz"}},
      {"a\tb,\"c\"\r\n", {"a\tb,\"c\""}},  // no field separator ends a line
      {"first\r\nsecond\x1a\r\nnever\r\n", {"first", "second"}},
      {"last\r\n\x1a", {"last"}},
      {l300 + "\r\nnext\r\n", {std::string(255, 'L'), std::string(45, 'L'), "next"}},
      {std::string(255, 'M') + "\r\nnext\r\n", {std::string(255, 'M'), "", "next"}},
      {std::string(62, 'N') + "\r\n" + std::string(63, 'O') + "\r\n" + std::string(64, 'P') +
           "\r\n",
       {std::string(62, 'N'), std::string(63, 'O'), std::string(64, 'P')}},
      {"no end at all", {"no end at all"}},
      {edge_bytes, edges},
      {short_bytes + "\r" + edge_bytes, short_lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    for (std::size_t most : {std::size_t{1} << 16, std::size_t{3}}) {
      TricklingFileSystem fs(most);
      fs.put("F", c.bytes);
      EXPECT_EQ(lines_by_read_line(fs), c.lines) << "read_line, " << most << " bytes a read";
      EXPECT_EQ(lines_by_for_each_line(fs), c.lines)
          << "for_each_line, " << most << " bytes a read";
    }
  }
}

TEST(TextReaderLines, LinesAcrossRefills) {
  // Lines of every length up to 300 with every kind of end, enough to cross many refills.
  std::string bytes;
  std::vector<std::string> expected;
  unsigned seed = 11;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  while (bytes.size() < 400000) {
    std::size_t length = next() % (next() % 4 == 0 ? 301 : 70);
    std::string line;
    for (std::size_t i = 0; i < length; ++i) line += static_cast<char>('a' + next() % 26);
    if (length > 2 && next() % 16 == 0) line[length / 2] = '\n';  // an LF inside
    const char* ends[] = {"\r\n", "\r\n", "\r\n", "\r", "\r\n\n", "\r\n\n\n"};
    bytes += line + ends[next() % 6];
    for (std::size_t at = 0;; at += 255) {
      expected.push_back(line.substr(at, 255));
      if (line.size() - at < 255) break;
      if (line.size() - at == 255) {
        expected.push_back("");  // the CR after a full piece ends an empty line
        break;
      }
    }
  }
  for (std::size_t most : {std::size_t{1} << 16, std::size_t{4093}, std::size_t{61}}) {
    SCOPED_TRACE(most);
    TricklingFileSystem fs(most);
    fs.put("F", bytes);
    const std::vector<std::string> by_read_line = lines_by_read_line(fs);
    const std::vector<std::string> by_for_each_line = lines_by_for_each_line(fs);
    ASSERT_EQ(by_read_line.size(), expected.size());
    ASSERT_EQ(by_for_each_line.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(by_read_line[i], expected[i]) << "line " << i;
      ASSERT_EQ(by_for_each_line[i], expected[i]) << "line " << i;
    }
  }
}

TEST(TextReaderLines, LinesGoOnWhereTheFieldsEnded) {
  MemoryFileSystem fs;
  fs.put("F", " 12 ,Name, rest of line 1\r\nline 2\r\n\r\nline 4");
  TextReader reader = open_for_reading(fs, "F");
  EXPECT_EQ(read_number_field(reader), 12);
  EXPECT_EQ(read_text_field(reader), "Name");
  std::vector<std::string> lines;
  reader.for_each_line([&](std::string_view line) { lines.emplace_back(line); });
  // The line takes the blank after the comma: no blank is skipped in a line.
  EXPECT_EQ(lines, (std::vector<std::string>{" rest of line 1", "line 2", "", "line 4"}));
}

// The host copies a read into the buffer page by page; a buffer that does not start on a
// page boundary made that copy several times slower.
TEST(TextReaderLines, ReadsGoToTheStartOfAPage) {
  TricklingFileSystem fs(std::size_t{1} << 16);
  fs.put("F", std::string(200000, 'x'));
  lines_by_for_each_line(fs);
  ASSERT_FALSE(fs.buffers().empty());
  for (std::uintptr_t buffer : fs.buffers()) EXPECT_EQ(buffer % 4096, 0u);
}

}  // namespace
}  // namespace kestro
