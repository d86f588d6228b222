#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace kestro {

/// A report template and the formatter's position in it. Number fields are runs of "#"
/// with an optional "." ("#######", "#########.##"); a text field is a backslash, spaces
/// and a backslash ("\ \" is three wide); an underscore makes the character after it
/// literal; everything else is copied as it stands.
///
/// The report layouts never use the other field characters (+ - * $ , ^ in a number
/// field, ! and & as text fields), so a template that holds one fails (illegal function
/// call) rather than being filled by a guessed rule; so does a number field with two
/// points.
class Template {
 public:
  /// Makes `text` the template and starts at its beginning. Fails (illegal function
  /// call) when the text is longer than 255 characters.
  void set_template(std::string_view text);
  /// The literal text up to the next number field, the field filled with `value`, and
  /// the literal text after it up to the next field or the end of the template. At the
  /// end of the template the position returns to its beginning, so a further item starts
  /// the template again on the same line.
  ///
  ///   "###%" with 12.5 -> " 13%"     "###%" with 1000 -> "%1000 %"
  ///   "#.##" with 0.996 -> "1.00"    "##.##" with -0.001 -> "-0.00"
  std::string format_number_item(double value);
  /// The same for the next text field: the text cut or padded with spaces to its width.
  ///
  ///   "\ \" with "January" -> "Jan"  "\ \" with "" -> "   "
  std::string format_text_item(std::string_view text);

 private:
  enum class FieldKind { number, text };

  /// Copies literal text up to the next field; false when the template ended first.
  bool copy_leading_literal(FieldKind kind, std::string& out);
  void copy_trailing_literal(std::string& out);

  std::string text_;
  std::size_t pos_ = 0;
};

/// One value of a template line: a number or a text.
using TemplateValue = std::variant<double, std::string_view>;

/// Fills a template with values, in order, and returns the line's text (without its
/// line end). A malformed template, or values whose kinds do not match the fields,
/// fail with RunError(illegal_function_call).
///
///   fill_template("  2400 baud calls:#######  ###%", {1234.0, 12.5})
///     -> "  2400 baud calls:   1234   13%"
std::string fill_template(std::string_view text, std::initializer_list<TemplateValue> values);

}  // namespace kestro
