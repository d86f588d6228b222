#pragma once

// The figures of the history's views, how they stand in their columns, and the hours and
// nights they name.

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

/// An hour of the day as two digits, "07".
inline std::string two_digits(std::size_t hour) {
  return {static_cast<char>('0' + hour / 10), static_cast<char>('0' + hour % 10)};
}

/// The minutes of an hour of the day, "07:00-07:59".
inline std::string hour_span(std::size_t hour) {
  return two_digits(hour) + ":00-" + two_digits(hour) + ":59";
}

/// The last `nights` nights in words, "the last 30 nights".
inline std::string nights_text(std::size_t nights) {
  return nights == 1 ? "the last night" : "the last " + std::to_string(nights) + " nights";
}

}  // namespace kestro::view_text
