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

/// The number value of a column range ('07' and ' 7' give 7, "" or 'ab' give 0), rounded
/// to a single as every stored time and date is.
inline float column_number(std::string_view line, std::ptrdiff_t column, std::size_t width) {
  return static_cast<float>(parse_number(column_text(line, column, width)));
}

}  // namespace kestro
