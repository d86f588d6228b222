#include "textio/template_formatter.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "files/run_error.h"
#include "textio/number_text.h"

namespace kestro {

namespace {

constexpr std::size_t kMaxTemplateLength = 255;

// A value whose text has an exponent below this fills its field as zero, without a sign.
constexpr long kSmallestShownExponent = -36;

constexpr std::string_view kNumberFieldChars = "#.+-*$,^";
constexpr std::string_view kTextFieldChars = "!&\\";

bool is_number_field_char(char c) { return kNumberFieldChars.find(c) != std::string_view::npos; }

bool is_text_field_char(char c) { return kTextFieldChars.find(c) != std::string_view::npos; }

[[noreturn]] void fail() { throw RunError(ErrorKind::illegal_function_call); }

// A number field: `integer_places` "#" before the point, `fraction_places` after it,
// `width` characters of template in all.
struct NumberField {
  std::size_t integer_places = 0;
  std::size_t fraction_places = 0;
  std::size_t width = 0;
};

// The value's own text, as it would stand in a data file, marked so that a reader of the
// report sees the field was too narrow for it.
std::string overflow_form(const std::string& text) {
  return "%" + (text.front() == ' ' ? text.substr(1) : text);
}

// The number's text read back as a sign, integer digits and fraction digits, with any
// exponent part expanded by moving the point. Integer digits carry no leading zeros, so
// zero has none.
struct DecimalDigits {
  bool negative = false;
  std::string integer;
  std::string fraction;
};

DecimalDigits split_number_text(const std::string& text) {
  DecimalDigits result;
  result.negative = text.front() == '-';
  std::string digits;
  long point = -1;  // digits before the point
  std::size_t i = 1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (is_digit(c)) {
      digits += c;
    } else if (c == '.') {
      point = static_cast<long>(digits.size());
    } else {
      break;
    }
  }
  if (point < 0) point = static_cast<long>(digits.size());

  long exponent = 0;
  if (i < text.size() && text[i] == 'E') {
    ++i;
    const bool exponent_negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < text.size() && is_digit(text[i]); ++i) exponent = exponent * 10 + (text[i] - '0');
    if (exponent_negative) exponent = -exponent;
  }
  if (exponent < kSmallestShownExponent) return DecimalDigits{};

  const long integer_count = point + exponent;
  const long digit_count = static_cast<long>(digits.size());
  if (integer_count <= 0) {
    result.fraction = std::string(static_cast<std::size_t>(-integer_count), '0') + digits;
  } else if (integer_count >= digit_count) {
    result.integer =
        digits + std::string(static_cast<std::size_t>(integer_count - digit_count), '0');
  } else {
    result.integer = digits.substr(0, static_cast<std::size_t>(integer_count));
    result.fraction = digits.substr(static_cast<std::size_t>(integer_count));
  }
  const std::size_t first_significant = result.integer.find_first_not_of('0');
  result.integer.erase(
      0, first_significant == std::string::npos ? result.integer.size() : first_significant);
  return result;
}

// Cuts the fraction to `places` digits, rounding half up on the decimal digits of the
// number's text, or pads it with zeros. A carry runs on into the integer digits.
void fit_fraction(DecimalDigits& digits, std::size_t places) {
  if (digits.fraction.size() <= places) {
    digits.fraction.append(places - digits.fraction.size(), '0');
    return;
  }
  const bool round_up = digits.fraction[places] >= '5';
  digits.fraction.resize(places);
  if (!round_up) return;
  std::string all = digits.integer + digits.fraction;
  std::size_t k = all.size();
  while (k > 0 && all[k - 1] == '9') all[--k] = '0';
  if (k == 0) {
    all.insert(all.begin(), '1');
  } else {
    ++all[k - 1];
  }
  digits.integer = all.substr(0, all.size() - places);
  digits.fraction = all.substr(all.size() - places);
}

std::string fill_number_field(const NumberField& field, double value) {
  const std::string text = number_text(value);
  DecimalDigits digits = split_number_text(text);
  fit_fraction(digits, field.fraction_places);
  if (digits.integer.size() > field.integer_places) return overflow_form(text);

  std::string built = digits.negative ? "-" : "";
  if (digits.integer.empty() && field.integer_places != 0) {
    built += '0';
  } else {
    built += digits.integer;
  }
  if (field.fraction_places != 0) built += "." + digits.fraction;
  if (built.size() > field.width) return overflow_form(text);
  return std::string(field.width - built.size(), ' ') + built;
}

}  // namespace

void Template::set_template(std::string_view text) {
  if (text.size() > kMaxTemplateLength) fail();
  text_ = text;
  pos_ = 0;
}

bool Template::copy_leading_literal(FieldKind kind, std::string& out) {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '_') {
      // An underscore that ends the template has nothing to make literal and is dropped.
      if (pos_ + 1 < text_.size()) out += text_[pos_ + 1];
      pos_ = pos_ + 1 < text_.size() ? pos_ + 2 : text_.size();
      continue;
    }
    const bool number_char = is_number_field_char(c);
    if (!number_char && !is_text_field_char(c)) {
      out += c;
      ++pos_;
      continue;
    }
    // A value of the wrong kind for the next field means the caller's values and the
    // template have gone out of step.
    if (number_char != (kind == FieldKind::number)) fail();
    return true;
  }
  pos_ = 0;
  return false;
}

void Template::copy_trailing_literal(std::string& out) {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '_' || is_number_field_char(c) || is_text_field_char(c)) return;
    out += c;
    ++pos_;
  }
  pos_ = 0;
}

std::string Template::format_number_item(double value) {
  std::string out;
  if (!copy_leading_literal(FieldKind::number, out)) return out;

  NumberField field;
  bool seen_point = false;
  std::size_t end = pos_;
  for (; end < text_.size() && is_number_field_char(text_[end]); ++end) {
    const char c = text_[end];
    if (c == '#') {
      ++(seen_point ? field.fraction_places : field.integer_places);
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      fail();  // + - * $ , ^ or a second point: not a field the reports use
    }
  }
  field.width = end - pos_;
  pos_ = end;

  out += fill_number_field(field, value);
  copy_trailing_literal(out);
  return out;
}

std::string Template::format_text_item(std::string_view text) {
  std::string out;
  if (!copy_leading_literal(FieldKind::text, out)) return out;

  if (text_[pos_] != '\\') fail();  // ! and & fields are not used by the reports
  std::size_t close = pos_ + 1;
  while (close < text_.size() && text_[close] == ' ') ++close;
  if (close == text_.size() || text_[close] != '\\') fail();
  const std::size_t width = close - pos_ + 1;
  pos_ = close + 1;

  const std::string_view shown = text.substr(0, width);
  out += shown;
  out.append(width - shown.size(), ' ');
  copy_trailing_literal(out);
  return out;
}

std::string fill_template(std::string_view text, std::initializer_list<TemplateValue> values) {
  Template line_template;
  line_template.set_template(text);
  std::string line;
  for (const TemplateValue& value : values) {
    if (const double* number = std::get_if<double>(&value)) {
      line += line_template.format_number_item(*number);
    } else {
      line += line_template.format_text_item(std::get<std::string_view>(value));
    }
  }
  return line;
}

}  // namespace kestro
