// Fills an arbitrary template with arbitrary numbers and texts. A malformed template, or
// values that do not match its fields, fail with RunError; nothing else may go wrong.
// Each number and text is also put into a plain field of its own, whose filling is
// checked against the value.
//
// Input: two bytes give the template's length (0 to 300), then the template, then the
// values, each a tag byte and its bytes:
//   tag % 4 == 0: a double, its 8 bytes as they are (infinities and NaNs included)
//   tag % 4 == 1: a whole number from two bytes (-32768 to 32767)
//   tag % 4 == 2: two bytes as a whole number, divided by 10 to the power tag / 4 % 8
//   tag % 4 == 3: a text of tag / 4 % 16 bytes

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "files/run_error.h"
#include "fuzz_support.h"
#include "textio/number_text.h"
#include "textio/template_formatter.h"

namespace kestro::fuzz {
namespace {

constexpr std::size_t kMaxValues = 64;
/// The most an overflow form can add beyond a field's own width: "%", a sign, 16
/// digits, a point, an exponent of five characters and the trailing space.
constexpr std::size_t kOverflowExtra = 26;

std::vector<TemplateValue> read_values(FuzzInput& in) {
  std::vector<TemplateValue> values;
  while (!in.empty() && values.size() < kMaxValues) {
    const std::uint8_t tag = in.byte();
    switch (tag % 4) {
      case 0: {
        double value = 0;
        const std::string_view raw = in.bytes(sizeof value);
        std::memcpy(&value, raw.data(), raw.size());
        values.emplace_back(value);
        break;
      }
      case 1:
      case 2: {
        const auto whole = static_cast<std::int16_t>(in.byte() | (in.byte() << 8));
        double value = whole;
        if (tag % 4 == 2) value /= std::pow(10.0, (tag / 4) % 8);
        values.emplace_back(value);
        break;
      }
      default:
        values.emplace_back(in.bytes((tag / 4) % 16));
        break;
    }
  }
  return values;
}

void check_failure(const RunError& error) {
  check(error.kind() == ErrorKind::illegal_function_call || error.kind() == ErrorKind::overflow,
        "the formatter failed with an unexpected kind", error.what());
}

/// One value into a number field of `integer` places and `fraction` places of its own.
void check_number_field(double value, std::size_t integer, std::size_t fraction) {
  std::string field(integer, '#');
  if (fraction != 0) field += "." + std::string(fraction, '#');
  std::string out;
  try {
    out = fill_template(field, {value});
  } catch (const RunError& error) {
    check(!std::isfinite(value) && error.kind() == ErrorKind::overflow,
          "a plain number field failed for a finite value");
    return;
  }
  check(std::isfinite(value), "a value that is not finite filled a field", out);

  const double magnitude = std::fabs(value);
  const double half_unit = 0.5 * std::pow(10.0, -static_cast<double>(fraction));
  // A value too small for its text's exponent is shown as zero, without a sign.
  const bool unclear_sign = magnitude > 1e-37 && magnitude < 1e-35;
  const bool negative = value < 0 && magnitude >= 1e-36;
  // Without the overflow form the digits (and the sign) must fit the integer places.
  // (A minus sign needs a place of its own, and a negative value shows at least one
  // integer digit when the field has integer places.)
  const double limit = std::pow(10.0, static_cast<double>(integer) - (negative ? 1 : 0));
  const bool needs_overflow = (negative && integer <= 1) || magnitude >= limit * (1 + 1e-14);
  const bool must_fit = !needs_overflow && (magnitude + half_unit) < limit * (1 - 1e-14);

  if (!out.empty() && out[0] == '%') {
    const std::string text = number_text(value);
    check(out == "%" + (text[0] == ' ' ? text.substr(1) : text), "malformed overflow form", out);
    check(unclear_sign || !must_fit, "overflow form for a value that fits", out);
    return;
  }
  check(out.size() == field.size(), "a filled field is not as wide as the field", out);
  check(unclear_sign || !needs_overflow, "a value too wide for the field was not marked", out);
  if (!unclear_sign) {
    check((out.find('-') != std::string::npos) == negative, "sign of a filled field", out);
  }
  const std::size_t first = out.find_first_not_of(' ');
  check(first != std::string::npos && out.find(' ', first) == std::string::npos,
        "a filled field is not right-aligned", out);
  const double shown = parse_number(out);
  check(
      std::fabs(shown - value) <= half_unit * (1 + 1e-12) + 1e-15 * (magnitude + std::fabs(shown)),
      "a filled field does not show the value rounded to its places", out);
}

void check_text_field(std::string_view text, std::size_t spaces) {
  const std::string field = "\\" + std::string(spaces, ' ') + "\\";
  const std::string out = fill_template(field, {text});
  std::string expected(text.substr(0, spaces + 2));
  expected.resize(spaces + 2, ' ');
  check(out == expected, "a text field is not the text cut or padded to its width", out);
}

/// fill_template of the first few values, compared with the items made one at a time.
std::string fill_first(std::string_view text, const std::vector<TemplateValue>& v) {
  switch (v.size()) {
    case 0:
      return fill_template(text, {});
    case 1:
      return fill_template(text, {v[0]});
    case 2:
      return fill_template(text, {v[0], v[1]});
    default:
      return fill_template(text, {v[0], v[1], v[2]});
  }
}

}  // namespace
}  // namespace kestro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestro;
  using namespace kestro::fuzz;
  FuzzInput in(data, size);
  const std::size_t length = (in.byte() | (in.byte() << 8)) % 301;
  const std::string_view text = in.bytes(length);
  const std::vector<TemplateValue> values = read_values(in);

  Template line_template;
  try {
    line_template.set_template(text);
  } catch (const RunError& error) {
    check(error.kind() == ErrorKind::illegal_function_call && text.size() > 255,
          "set_template failed on a template of up to 255 characters");
    return 0;
  }
  check(text.size() <= 255, "a template longer than 255 characters was taken");

  std::string line;
  std::size_t filled = 0;
  try {
    for (const TemplateValue& value : values) {
      std::string item;
      if (const double* number = std::get_if<double>(&value)) {
        item = line_template.format_number_item(*number);
      } else {
        item = line_template.format_text_item(std::get<std::string_view>(value));
      }
      // An item is the literal text around one field: never more than the template and
      // an overflow form.
      check(item.size() <= text.size() + kOverflowExtra, "an item longer than its template", item);
      line += item;
      ++filled;
    }
  } catch (const RunError& error) {
    check_failure(error);
  }

  // The same first values through fill_template give the same line.
  const std::vector<TemplateValue> first(values.begin(),
                                         values.begin() + std::min<std::size_t>(values.size(), 3));
  std::string joined;
  bool joined_failed = false;
  try {
    joined = fill_first(text, first);
  } catch (const RunError& error) {
    check_failure(error);
    joined_failed = true;
  }
  check(joined_failed == (filled < first.size()), "fill_template and the items disagree");
  if (!joined_failed && filled >= first.size()) {
    Template again;
    again.set_template(text);
    std::string expected;
    for (const TemplateValue& value : first) {
      if (const double* number = std::get_if<double>(&value)) {
        expected += again.format_number_item(*number);
      } else {
        expected += again.format_text_item(std::get<std::string_view>(value));
      }
    }
    check(joined == expected, "fill_template differs from its items", joined);
  }

  // Every value once more, alone in a plain field chosen from its position.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (const double* number = std::get_if<double>(&values[i])) {
      const std::size_t integer = (i * 7 + length) % 13;
      const std::size_t fraction = (i * 3 + length / 13) % 7;
      check_number_field(*number, integer == 0 && fraction == 0 ? 1 : integer, fraction);
    } else {
      check_text_field(std::get<std::string_view>(values[i]), (i + length) % 9);
    }
  }
  return 0;
}
