#pragma once

// The figures of the history's views and how they stand in their columns.

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

namespace kestro::view_text {

/// `value` with `places` digits after the point, however large it is.
inline std::string fixed(double value, int places) {
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return text;
}

/// A count as a whole number; minutes may have a fraction, shown to one place.
inline std::string count(double value) {
  return value == std::floor(value) ? fixed(value, 0) : fixed(value, 1);
}

/// `text` right-aligned in `width` columns (as it is where it is wider).
inline std::string right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

/// `text`, cut to `width` columns, in the middle of them, with no blanks after it.
inline std::string centred(const std::string& text, std::size_t width) {
  const std::string cut = text.substr(0, width);
  return std::string((width - cut.size()) / 2, ' ') + cut;
}

}  // namespace kestro::view_text
