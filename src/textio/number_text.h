#pragma once

#include <string>
#include <string_view>

namespace kestro {

/// The one text form of a number: a space (or "-" when negative), the value rounded to
/// 16 significant digits, and one trailing space. A single is widened exactly first, so
/// its text shows the binary value it really holds.
///
///   0 -> " 0 "     12 -> " 12 "     -3 -> "-3 "     0.5 -> " .5 "
///   0.1 held as a double -> " .1 "   0.1 held as a float -> " .1000000014901161 "
///   0.05 -> " 5E-002 "     1e16 -> " 1E+016 "
///
/// Throws RunError(overflow) for a value that is not finite.
std::string number_text(double value);

/// A decimal digit, '0' to '9'; no other character, whatever the locale.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The number at the front of a text: blanks skipped, then a decimal form (sign, up to
/// 18 mantissa digits, an E or D exponent) or a radix form (&H, &O, &Q, &B, or & alone
/// for octal). Anything that is no number gives 0; it never fails.
///
///   "07" -> 7   "12:34" -> 12   "2D1" -> 20   "5E" -> 0   "&HFFFF" -> -1   "- 5" -> 0
double parse_number(std::string_view text);

/// `parse_number` without skipping leading blanks (the field readers have done that).
double parse_number_unskipped(std::string_view text);

/// How many characters at the front of `text` (no blanks skipped) are the number that
/// parse_number_unskipped reads; 0 when it reads no number at all and gives 0 for want of
/// one ("twenty-four", "inf", "1e999", "5E", a tab before "24").
///
///   "24" -> 2   "24hours" -> 2   "&HFF" -> 4   "-.5E+1" -> 6   "0" -> 1
std::size_t number_length(std::string_view text);

}  // namespace kestro
