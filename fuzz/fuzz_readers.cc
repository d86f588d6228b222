// Reads arbitrary bytes as a text file with a mix of the four reading operations, and
// compares every result with a plain byte-at-a-time model of the reading rules.
//
// Input: byte 0 gives the number of operation bytes (1 to 16), byte 1 the read sizes the
// file system delivers (see read_caps), then the operation bytes, then the file.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "files/run_error.h"
#include "fuzz_support.h"
#include "testing/memory_file_system.h"
#include "textio/number_text.h"
#include "textio/text_reader.h"

namespace kestro::fuzz {
namespace {

constexpr int kEnd = -1;
constexpr int kCr = 13;
constexpr int kLf = 10;

/// The reading rules taken literally: one byte at a time, one byte of give-back.
class ModelReader {
 public:
  explicit ModelReader(std::string_view bytes) : bytes_(bytes.substr(0, bytes.find('\x1a'))) {}

  bool at_end() const { return pos_ == bytes_.size(); }

  /// The field's text (the reader converts it with parse_number_unskipped); nullopt when
  /// the read fails with read past the end.
  std::optional<std::string> number_field() {
    if (!skip_spaces()) return std::nullopt;
    std::string field;
    for (;;) {
      int c = take();
      if (c == kEnd || c == ',') break;
      if (c == ' ' || c == kCr || c == kLf) {
        separator(c);
        break;
      }
      field += static_cast<char>(c);
      if (field.size() == kFieldLimit) break;
    }
    return field;
  }

  std::optional<std::string> text_field() {
    if (!skip_spaces()) return std::nullopt;
    std::string field;
    int c = take();
    const bool quoted = c == '"';
    if (!quoted) give_back();
    for (;;) {
      if (field.size() == kFieldLimit) return field;
      c = take();
      if (c == kEnd) return field;
      if (quoted ? c == '"' : (c == ',' || c == kCr || c == kLf)) break;
      field += static_cast<char>(c);
    }
    separator(c);
    return field;
  }

  std::optional<std::string> line() {
    std::string line;
    for (;;) {
      int c = take();
      if (c == kEnd) {
        if (line.empty()) return std::nullopt;
        return line;
      }
      if (c == kCr && (line.empty() || line.back() != '\n')) {
        line_feeds();
        return line;
      }
      line += static_cast<char>(c);
      if (line.size() == kFieldLimit) return line;
    }
  }

 private:
  int take() {
    if (pos_ == bytes_.size()) {
      gave_ = false;
      return kEnd;
    }
    gave_ = true;
    return static_cast<unsigned char>(bytes_[pos_++]);
  }
  void give_back() {
    if (gave_) --pos_;
    gave_ = false;
  }
  bool skip_spaces() {
    int c;
    do {
      c = take();
    } while (c == ' ');
    if (c == kEnd) return false;
    give_back();
    return true;
  }
  void line_feeds() {
    while (take() == kLf) {
    }
    give_back();
  }
  void separator(int c) {
    while (c == ' ' || c == '\t' || c == '"') {
      c = take();
      if (c == kEnd) return;
    }
    if (c == ',') return;
    if (c == kCr) {
      line_feeds();
    } else if (c == kLf) {
      int next = take();
      if (next == kCr || next == kLf) {
        line_feeds();
      } else {
        give_back();
      }
    } else {
      give_back();
    }
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
  bool gave_ = false;  // the last take delivered a byte that can be given back
};

bool same_number(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/// Runs one read on both readers; false when both failed with read past the end.
bool read_once(int op, TextReader& reader, ModelReader& model) {
  std::optional<std::string> expected;
  switch (op) {
    case 0:
      expected = model.number_field();
      break;
    case 1:
      expected = model.text_field();
      break;
    default:
      expected = model.line();
      break;
  }
  try {
    switch (op) {
      case 0: {
        const double value = reader.read_number_field();
        check(expected.has_value(), "read_number_field read past the end");
        check(same_number(value, parse_number_unskipped(*expected)),
              "read_number_field differs from the model", *expected);
        break;
      }
      case 1: {
        const std::string field = reader.read_text_field();
        check(expected.has_value(), "read_text_field read past the end");
        check(field.size() <= kFieldLimit, "text field longer than 255", field);
        check(field == *expected, "read_text_field differs from the model", field);
        break;
      }
      default: {
        const std::string line(reader.read_line());
        check(expected.has_value(), "read_line read past the end");
        check(line.size() <= kFieldLimit, "line longer than 255", line);
        for (std::size_t i = 0; i < line.size(); ++i) {
          if (line[i] == '\r') check(i > 0 && line[i - 1] == '\n', "line holds a lone CR", line);
        }
        check(line == *expected, "read_line differs from the model", line);
        break;
      }
    }
  } catch (const RunError& error) {
    check(error.kind() == ErrorKind::read_past_end, "a read failed with another kind",
          error.what());
    check(!expected.has_value(), "a read failed that the model completes");
    check(reader.at_end_of_file(), "a read failed before the end of the file");
    return false;
  }
  return true;
}

}  // namespace
}  // namespace kestro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestro;
  using namespace kestro::fuzz;
  FuzzInput in(data, size);
  const std::size_t op_count = 1 + in.byte() % 16;
  const std::uint8_t caps_seed = in.byte();
  const std::string_view ops = in.bytes(op_count);
  const std::string_view file = in.rest();

  MemoryFileSystem memory;
  memory.put("F.TXT", std::string(file));
  ChoppyFileSystem fs(memory, read_caps(caps_seed));
  ModelReader model(file);
  {
    TextReader reader = open_for_reading(fs, "F.TXT");
    // Every read that succeeds takes at least one byte, so a file of n bytes gives at
    // most n of them before the reads fail; more means a read that took nothing.
    std::size_t reads = 0;
    bool failed = false;
    for (std::size_t step = 0; !failed; ++step) {
      unsigned op = ops.empty() ? 2 : static_cast<unsigned char>(ops[step % ops.size()]);
      if (op % 4 == 3) {
        // A look at the end, then one of the reads.
        check(reader.at_end_of_file() == model.at_end(), "at_end_of_file differs from the model");
        op >>= 2;
      }
      if (read_once(static_cast<int>(op % 3), reader, model)) {
        ++reads;
        check(reads <= file.size(), "more reads succeeded than the file has bytes");
      } else {
        failed = true;
      }
    }
    check(reader.at_end_of_file(), "not at the end after a failed read");
    close_file(reader);
    close_file(reader);  // closing a closed reader does nothing
  }
  check(memory.open_count() == 0, "the reader left its file open");
  return 0;
}
