#pragma once

// Values of a board's files drawn at random, for the properties that every file the
// program writes reads back as what it wrote. The draws lean toward what the field readers
// treat specially: blanks, tabs, quotes, commas, CR, LF, Ctrl-Z, and lengths at the
// 255-character field limit.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace kestro {

class RandomFields {
 public:
  explicit RandomFields(std::uint64_t seed) : engine_(seed) {}

  /// Any bytes, 0 to 260 of them: mostly short, often right at the field limit; now plain
  /// letters, now with blanks, tabs and inner quotes, now with the bytes that end or open
  /// a field, now any byte at all.
  std::string text();
  /// A short text of letters, blanks, tabs and inner quotes that begins with neither a
  /// blank nor a quote: one that reads back as it is.
  std::string plain_text();
  /// A finite single: a small whole number (a count, a day) or any finite bit pattern.
  float single();
  /// A double that 16 significant digits carry exactly, as minutes_used is written: a
  /// whole number below 2 to the 53, or an eighth below 2 to the 40.
  double minutes();
  /// The bytes of one field as an operator might type it into a file: plain or quoted
  /// text, a number in any of its forms or none, blanks before or after.
  std::string typed_field();
  /// What an operator might type between two fields: a comma, a line end, blanks.
  std::string typed_separator();

  /// A whole number from 0 to n - 1.
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_);
  }

 private:
  std::mt19937_64 engine_;
};

/// `text` between double quotes.
std::string in_quotes(std::string_view text);

/// True when `form`, as one field of a file between other fields, reads back with
/// `read_text_field` as exactly `text` and leaves the next field where it was: at the
/// start of the file or after another field's line end or comma, and followed by a comma
/// or by a line end. The program's readers are the judge of what a file holds.
bool text_field_reads_back(std::string_view form, std::string_view text);

/// True when some field reads back as `text`: it as it is, or between double quotes.
bool text_is_storable(std::string_view text);

}  // namespace kestro
