#include "scan/line_columns.h"

#include <gtest/gtest.h>

#include <string>

#include "textio/number_text.h"

namespace kestro {
namespace {

TEST(LineColumns, ColumnTextTakesWhatTheLineHolds) {
  const std::string_view line = "14:05 on 06-14-89";
  EXPECT_EQ(column_text(line, 1, 2), "14");
  EXPECT_EQ(column_text(line, 16, 2), "89");
  EXPECT_EQ(column_text(line, 17, 2), "9");  // partly past the end
  EXPECT_EQ(column_text(line, 18, 2), "");   // wholly past the end
  EXPECT_EQ(column_text(line, 0, 2), "");    // before column 1
  EXPECT_EQ(column_text(line, -3, 2), "");
  EXPECT_EQ(column_number(line, 4, 2), 5);
  EXPECT_EQ(column_number(line, 18, 2), 0);
}

// The shortcut for two-character fields must agree with the general number rule on
// every possible text of up to two bytes.
TEST(LineColumns, ShortNumberAgreesWithParseNumberOnEveryShortText) {
  EXPECT_EQ(short_number(""), parse_number(""));
  std::string text(1, ' ');
  for (int a = 0; a < 256; ++a) {
    text[0] = static_cast<char>(a);
    ASSERT_EQ(short_number(text), parse_number(text)) << "byte " << a;
  }
  text.assign(2, ' ');
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      text[0] = static_cast<char>(a);
      text[1] = static_cast<char>(b);
      ASSERT_EQ(short_number(text), parse_number(text)) << "bytes " << a << ", " << b;
    }
  }
}

}  // namespace
}  // namespace kestro
