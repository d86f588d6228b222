/*
 * Checks both directions between numbers and text: number_text for the layout and for values it
 * refuses, then the parsers for what they accept, where they stop and what reads as 0. Most tests
 * are tables of a text and its expected result, gathered around the limits at which the code
 * changes branch. No state passes from one test to another.
 */
#include "textio/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "files/run_error.h"

namespace kestro {
namespace {

// The decimal exponent after rounding to 16 digits picks the layout: 0 to 15 is written out in
// full, -1 starts with the point, and the rest take an E form. So 0.1 gives " .1 ", while the
// double just below it has exponent -2 and gives " 9.999999999999999E-002 ".
TEST(NumberText, LaysOutDigitsByExponent) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, " 0 "},
      {-0.0, " 0 "},
      {12, " 12 "},
      {-3, "-3 "},
      {-1, "-1 "},
      {2.5, " 2.5 "},
      {0.5, " .5 "},
      {-0.5, "-.5 "},
      {1234.5, " 1234.5 "},
      {0.1, " .1 "},
      {0.1f, " .1000000014901161 "},
      {123.456f, " 123.4560012817383 "},
      {0.05, " 5E-002 "},
      {0.099, " 9.9E-002 "},
      {-0.05, "-5E-002 "},
      {4503599627370496.0, " 4503599627370496 "},  // 2^52
      {1e15, " 1000000000000000 "},
      {9999999999999998.0, " 9999999999999998 "},
      {1e16, " 1E+016 "},
      {12345678901234567890.0, " 1.234567890123457E+019 "},
      {1e300, " 1E+300 "},
      {1e-300, " 1E-300 "},
      {16777216.0f, " 16777216 "},
      {372, " 372 "},
      {std::nextafter(1e16, 0.0), " 9999999999999998 "},
      {std::nextafter(0.1, 0.0), " 9.999999999999999E-002 "},
      {4.1666665f, " 4.166666507720947 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_text(c.value), c.text) << "value " << c.value;
  }
}

TEST(NumberText, ValueWithoutTextFormIsAnOverflow) {
  for (double value :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    try {
      number_text(value);
      // Without this line a call that returned normally would pass the test unnoticed.
      ADD_FAILURE() << "no failure for " << value;
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::overflow);
    }
  }
}

// The limits apply to the written form and not to the value. Leading zeros use up the 18 mantissa
// digits, and the exponent less the digits after the point must lie within -306 to 306, so
// "10E-307" reads as 0 although 1E-306 is accepted. In "5Days" the D opens an exponent that has no
// digits, which voids the whole number. Radix forms go through 16 bits: 65535 becomes -1, and
// 65536 is refused.
TEST(ParseNumber, TakesTheNumberAtTheFront) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"07", 7},
      {" 7", 7},
      {"\t\n 7", 7},
      {"7:", 7},
      {"12:34", 12},
      {"12 34", 12},
      {"", 0},
      {"ab", 0},
      {"- 5", 0},
      {"+3", 3},
      {"-3", -3},
      {".5", 0.5},
      {"1E3", 1000},
      {"1e3", 1000},
      {"2D1", 20},
      {"2d-1", 0.2},
      {"5E", 0},
      {"5E+", 0},
      {"5Days", 0},
      {"12.5.3", 12.5},
      {"0.1", 0.1},
      {"1000000000000000001", 0},  // nineteen digits
      {"100000000000000000", 1e17},
      {"000000000000000001", 1},
      {"0000000000000000001", 0},
      {"1E306", 1e306},
      {"1E307", 0},
      {"1E-306", 1e-306},
      {"1E-307", 0},
      {"10E-307", 0},  // the power of ten is what counts
      {"10E-305", 1e-304},
      {"1E325", 0},
      {"1E0000000000325", 0},
      {"1E00000000003", 1000},
      {"&HFFFF", -1},
      {"&H10", 16},
      {"&hff", 255},
      {"&H", 0},
      {"&H10000", 0},
      {"&O17", 15},
      {"&Q17", 15},
      {"&17", 15},
      {"&18", 1},
      {"&B101", 5},
      {"&B2", 0},
      {"&HFFFFFFFFFFFF", 0},
      {"&H7FFF", 32767},
      {"&H8000", -32768},
  };
  for (const Case& c : cases) {
    // Exact comparison is sound because the parser rounds only once, to the same double as the
    // literal.
    EXPECT_EQ(parse_number(c.text), c.value) << "text '" << c.text << "'";
  }
}

TEST(ParseNumber, LargestMantissaTimesLargestPowerIsInfinite) {
  // The power 306 is still accepted, but the product is near 1E324, beyond the largest double.
  EXPECT_TRUE(std::isinf(parse_number("999999999999999999E306")));
  // A single that cannot hold the value is infinite when stored.
  EXPECT_TRUE(std::isinf(static_cast<float>(parse_number("1E39"))));
}

// The length tells a real zero from a failed read: "0" takes 1 character, while "5E" gives the
// value 0 with length 0.
TEST(ParseNumber, LengthIsWhatTheNumberTookAndZeroForNoNumber) {
  struct Case {
    const char* text;
    std::size_t length;
  } cases[] = {
      {"24", 2},
      {"24hours", 2},
      {"12:34", 2},
      {"12.5.3", 4},
      {"-.5E+1", 6},
      {"0", 1},
      {"&HFF", 4},
      {"&18", 2},
      {"+3", 2},
      {"2D1", 3},
      // Read as 0 for want of a number.
      {"", 0},
      {"twenty-four", 0},
      {"inf", 0},
      {"nan", 0},
      {"1e999", 0},
      {"1E307", 0},
      {"5E", 0},
      {"5Days", 0},
      {"\t24", 0},
      {" 24", 0},
      {"&H", 0},
      {"&H10000", 0},
      {"1000000000000000001", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_length(c.text), c.length) << "text '" << c.text << "'";
    // What the length takes reads as the whole text does.
    if (c.length > 0) {
      // Cutting the text at the reported length must not change the value: "12:34" and its first
      // two characters both read as 12.
      EXPECT_EQ(parse_number_unskipped(std::string_view(c.text).substr(0, c.length)),
                parse_number_unskipped(c.text))
          << c.text;
    }
  }
}

TEST(ParseNumber, UnskippedVariantKeepsLeadingBlanks) {
  // A blank is no sign, digit or point, so the mantissa stays empty and the result is 0.
  EXPECT_EQ(parse_number_unskipped(" 7"), 0);
  EXPECT_EQ(parse_number_unskipped("12abc"), 12);
}

}  // namespace
}  // namespace kestro
