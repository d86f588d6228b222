#include "textio/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "files/run_error.h"

namespace kestro {

std::string number_text(double value) {
  if (!std::isfinite(value)) throw RunError(ErrorKind::overflow);
  // Negative zero gets the blank, not a minus sign.
  std::string text(1, std::signbit(value) && value != 0 ? '-' : ' ');
  if (value == 0) {
    text += "0 ";
    return text;
  }
  // printf rounds the exact binary value to nearest, ties to even: the 16 significant
  // digits come out as d.ddddddddddddddde[+-]XX, with the exponent taken after rounding.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15e", std::fabs(value));
  const char* e = buf;
  while (*e != 'e') ++e;
  char digits[16];
  digits[0] = buf[0];
  // buf[1] is the decimal point, so the remaining 15 digits start at buf[2].
  for (int i = 0; i < 15; ++i) digits[i + 1] = buf[2 + i];
  int q = std::atoi(e + 1);
  int last = 15;  // index of the last digit that is not a trailing zero
  while (last > 0 && digits[last] == '0') --last;

  // q is the power of ten of the first digit. For 123.5 it is 2 and last is 3, which gives "123",
  // then ".5".
  if (q >= 0 && q <= 15) {
    // Takes q + 1 digits even past last, so the zeros of 100 are kept.
    text.append(digits, q + 1);
    if (last > q) {
      text += '.';
      text.append(digits + q + 1, last - q);
    }
  } else if (q == -1) {
    // No zero goes before the point: 0.5 becomes ".5". Smaller values take the exponent form, so
    // 0.05 becomes "5E-002".
    text += '.';
    text.append(digits, last + 1);
  } else {
    text += digits[0];
    if (last > 0) {
      text += '.';
      text.append(digits + 1, last);
    }
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "E%c%03d", q >= 16 ? '+' : '-', q < 0 ? -q : q);
    text += exponent;
  }
  text += ' ';
  return text;
}

namespace {

/// A number read from the front of a text, and where it ended; `length` is 0 when the
/// text holds no number that is read as such (it reads as 0).
struct ParsedNumber {
  double value = 0;
  std::size_t length = 0;
};

ParsedNumber parse_radix(std::string_view text, std::size_t i) {
  // text[i] is the character after "&".
  unsigned radix = 8;
  if (i < text.size()) {
    char letter = text[i];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter == 'H')
      radix = 16, ++i;
    else if (letter == 'O' || letter == 'Q')
      radix = 8, ++i;
    else if (letter == 'B')
      radix = 2, ++i;
  }
  std::uint32_t value = 0;
  bool any_digit = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned d;
    if (is_digit(c))
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else
      break;
    if (d >= radix) break;
    any_digit = true;
    if (value <= 65535) value = value * radix + d;
  }
  if (!any_digit || value > 65535) return {};
  return {static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(value))), i};
}

ParsedNumber parse_decimal(std::string_view text, std::size_t i) {
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  char mantissa[24];
  int mantissa_digits = 0;
  int fraction_digits = 0;
  bool too_many = false;
  // The digits before a point and after it, one mantissa.
  for (bool point = false; i < text.size(); ++i) {
    if (text[i] == '.' && !point) {
      point = true;
      continue;
    }
    if (!is_digit(text[i])) break;
    if (mantissa_digits < 18)
      mantissa[mantissa_digits] = text[i];
    else
      too_many = true;
    ++mantissa_digits;
    if (point) ++fraction_digits;
  }
  if (mantissa_digits == 0 || too_many) return {};

  int exponent = 0;
  if (i < text.size()) {
    char c = text[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++i;
      bool exponent_negative = false;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        exponent_negative = text[i] == '-';
        ++i;
      }
      if (i >= text.size() || !is_digit(text[i])) return {};
      for (; i < text.size() && is_digit(text[i]); ++i) {
        exponent = exponent * 10 + (text[i] - '0');
        if (exponent > 324) return {};
      }
      if (exponent_negative) exponent = -exponent;
    }
  }
  int power = exponent - fraction_digits;
  if (power < -306 || power > 306) return {};

  // The mantissa digits as one whole number times ten to the power, rounded once.
  char number[40];
  std::size_t len = static_cast<std::size_t>(mantissa_digits);
  for (std::size_t k = 0; k < len; ++k) number[k] = mantissa[k];
  int written = std::snprintf(number + len, sizeof number - len, "e%d", power);
  double value = 0;
  auto result = std::from_chars(number, number + len + static_cast<std::size_t>(written), value);
  // Only a value above the largest double can be out of range here (the power is at
  // least -306); it is infinite, as the product would be.
  if (result.ec == std::errc::result_out_of_range) value = HUGE_VAL;
  return {negative ? -value : value, i};
}

ParsedNumber parse_front(std::string_view text) {
  if (!text.empty() && text[0] == '&') return parse_radix(text, 1);
  return parse_decimal(text, 0);
}

}  // namespace

double parse_number_unskipped(std::string_view text) { return parse_front(text).value; }

std::size_t number_length(std::string_view text) { return parse_front(text).length; }

double parse_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  // Text of blanks only leaves an empty rest, which parses as 0. A carriage return is not skipped,
  // so it also leads to 0.
  return parse_number_unskipped(text.substr(i));
}

}  // namespace kestro
