#pragma once

#include <cstddef>
#include <string_view>

#include "textio/number_text.h"

namespace kestro {

/// The characters of `line` in columns `column` to `column + width - 1`, columns counting
/// from 1: as many as the line holds there, or "" when the range starts past its end.
/// A range that would start before column 1 (a clipped local log-on line) also gives "",
/// so a field cut off at the front reads as 0 just like one cut off at the back.
inline std::string_view column_text(std::string_view line, std::ptrdiff_t column,
                                    std::size_t width) {
  if (column < 1 || static_cast<std::size_t>(column) > line.size()) return {};
  return line.substr(static_cast<std::size_t>(column - 1), width);
}

/// The number value of a short text, exactly as `parse_number` gives it ('07' and ' 7'
/// give 7, '7:' gives 7, "" gives 0). Every time and date of a log is two characters, and
/// those are nearly always two digits or a blank and a digit: these are worked out here
/// directly, since a general conversion per field would cost more than the rest of the
/// line's classification. Anything else goes to `parse_number`.
inline double short_number(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.size() == 2) {
    const char first = text[0];
    const char second = text[1];
    if (digit(first)) {
      if (digit(second)) return (first - '0') * 10 + (second - '0');
      // A point or an exponent letter could still belong to the number.
      if (second != '.' && second != 'E' && second != 'e' && second != 'D' && second != 'd') {
        return first - '0';
      }
    } else if (first == ' ' && digit(second)) {
      return second - '0';
    }
  } else if (text.empty()) {
    return 0;
  }
  return parse_number(text);
}

/// The number value of a column range, rounded to a single as every stored time and date
/// is; a range past the end of the line gives 0.
inline float column_number(std::string_view line, std::ptrdiff_t column, std::size_t width) {
  return static_cast<float>(short_number(column_text(line, column, width)));
}

}  // namespace kestro
