// parse_number on arbitrary text, checked against a plain reading of the number forms;
// every finite result is turned into its text, whose form is checked, and read back.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "files/run_error.h"
#include "fuzz_support.h"
#include "textio/number_text.h"

namespace kestro::fuzz {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

/// The decimal and radix forms read the obvious way; the whole-number-times-a-power
/// product is left to strtod, which rounds it once.
double model_parse(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
  s.remove_prefix(i);
  i = 0;
  if (!s.empty() && s[0] == '&') {
    i = 1;
    unsigned radix = 8;
    if (i < s.size()) {
      switch (s[i]) {
        case 'H':
        case 'h':
          radix = 16, ++i;
          break;
        case 'O':
        case 'o':
        case 'Q':
        case 'q':
          ++i;
          break;
        case 'B':
        case 'b':
          radix = 2, ++i;
          break;
      }
    }
    unsigned long long value = 0;
    std::size_t count = 0;
    for (; i < s.size(); ++i, ++count) {
      const char* hex = "0123456789abcdef";
      const char* at = std::strchr(hex, s[i] >= 'A' && s[i] <= 'F' ? s[i] + 32 : s[i]);
      if (s[i] == '\0' || at == nullptr || static_cast<unsigned>(at - hex) >= radix) break;
      if (value <= 65535) value = value * radix + static_cast<unsigned>(at - hex);
    }
    if (count == 0 || value > 65535) return 0;
    return value >= 32768 ? static_cast<double>(value) - 65536 : static_cast<double>(value);
  }
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) negative = s[0] == '-', i = 1;
  std::string mantissa;
  long after_point = 0;
  for (; i < s.size() && digit(s[i]); ++i) mantissa += s[i];
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && digit(s[i]); ++i, ++after_point) mantissa += s[i];
  }
  if (mantissa.empty() || mantissa.size() > 18) return 0;
  long exponent = 0;
  if (i < s.size() && std::strchr("EeDd", s[i]) != nullptr && s[i] != '\0') {
    ++i;
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
    if (i == s.size() || !digit(s[i])) return 0;
    for (; i < s.size() && digit(s[i]); ++i) {
      exponent = exponent * 10 + (s[i] - '0');
      if (exponent > 324) return 0;
    }
    if (exponent_negative) exponent = -exponent;
  }
  const long power = exponent - after_point;
  if (power < -306 || power > 306) return 0;
  const std::string product = mantissa + "e" + std::to_string(power);
  const double value = std::strtod(product.c_str(), nullptr);
  return negative ? -value : value;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/// The layout of a number's text: the sign place, 1 to 16 significant digits laid out by
/// their decimal exponent, one trailing space.
void check_text_form(double value, const std::string& text) {
  check(text.size() >= 3, "number text too short", text);
  check(text.front() == (value < 0 ? '-' : ' '), "number text has the wrong sign place", text);
  check(text.back() == ' ', "number text lacks its trailing space", text);
  const std::string_view body(text.data() + 1, text.size() - 2);
  if (value == 0) {
    check(body == "0", "zero is not written as 0", text);
    return;
  }
  std::size_t e = body.find('E');
  std::string_view mantissa = body.substr(0, e);
  const std::size_t point = mantissa.find('.');
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') {
      check(digit(c), "number text holds a stray character", text);
      digits += c;
    }
  }
  check(!digits.empty() && digits.size() <= 16, "number text has more than 16 digits", text);
  if (point != std::string_view::npos) {
    check(mantissa.find('.', point + 1) == std::string_view::npos, "two points", text);
    check(mantissa.back() != '.' && mantissa.back() != '0', "trailing zero or point", text);
  }
  const double magnitude = std::fabs(value);
  if (e == std::string_view::npos) {
    // Plain form: from .1 up to (but not including) 10 to the power 16.
    check(magnitude >= 0.0999999999999999 && magnitude < 1e16, "plain form out of range", text);
    if (point == 0) {
      check(digits[0] != '0', "a fraction starts with a zero", text);
    } else {
      check(digits[0] != '0', "a leading zero", text);
    }
    return;
  }
  const std::string_view exponent = body.substr(e + 1);
  check(exponent.size() == 4 && (exponent[0] == '+' || exponent[0] == '-') && digit(exponent[1]) &&
            digit(exponent[2]) && digit(exponent[3]),
        "exponent is not a sign and three digits", text);
  const int q = std::atoi(std::string(exponent.substr(1)).c_str());
  check(exponent[0] == '+' ? q >= 16 : q >= 2, "exponent form for a plain-form value", text);
  check(point == std::string_view::npos || point == 1, "exponent form with point misplaced", text);
  check(digits[0] != '0', "exponent form starts with a zero", text);
}

/// The text holds the value rounded to 16 digits: it reads back within half a unit of
/// the 16th digit, exactly for whole numbers below 2 to the power 53 (at most 16 digits).
void check_round_trip(double value, const std::string& text) {
  const double back = parse_number(text);
  if (value == std::trunc(value) && std::fabs(value) < 0x1p53) {
    check(back == value, "a whole number did not read back", text);
    return;
  }
  check(std::fabs(back - value) <= 1e-15 * std::fabs(value), "text does not read back", text);
}

/// Whether the text of a value must read back. Outside 1E-291 to 1E+307 it need not: a
/// text there may ask for a power of ten below -306 or above 306 (" 6.789012345677999E-294 ",
/// " 5E+307 "), which parse_number reads as 0.
bool reads_back(double value) {
  const double magnitude = std::fabs(value);
  return magnitude == 0 || (magnitude >= 1e-291 && magnitude < 1e307);
}

void check_value(double value) {
  if (!std::isfinite(value)) {
    try {
      (void)number_text(value);
    } catch (const RunError& error) {
      check(error.kind() == ErrorKind::overflow, "a value with no text fails with another kind");
      return;
    }
    finding("a value that is not finite got a text");
  }
  const std::string text = number_text(value);
  check_text_form(value, text);
  if (reads_back(value)) check_round_trip(value, text);
}

}  // namespace
}  // namespace kestro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestro;
  using namespace kestro::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const double value = parse_number(text);
  check(!std::isnan(value), "parse_number gave NaN", text);
  check(same_bits(value, model_parse(text)), "parse_number differs from the model", text);
  check_value(value);
  // A single is widened exactly before its text is made.
  if (std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max()) {
    const float single = static_cast<float>(value);
    check_value(single);
  }
  // The input's first bytes as a double of any kind: subnormals, the largest values,
  // infinities and NaNs.
  if (size >= sizeof(double)) {
    double raw;
    std::memcpy(&raw, data, sizeof raw);
    check_value(raw);
  }
  return 0;
}
