/*
 * Compares whole result strings, because padding, overflow marks and copied literals are all part
 * of what a template must produce. Cases that go through `fill_template` get a new `Template` per
 * call and see the items joined into one line, so no scan position carries over between them.
 * Tests that drive a `Template` directly see single items, and several keep one object over
 * successive calls to show where the position stands after each. Failures are told apart by the
 * kind in `RunError`: a value with no text form gives overflow, a malformed template or a value of
 * the wrong kind gives illegal function call.
 */
#include "textio/template_formatter.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "files/run_error.h"

namespace kestro {
namespace {

struct NumberCase {
  const char* about;
  std::string field;
  double value;
  std::string expected;
};

// Forty fraction places: enough to show where the smallest exponents stop counting.
const std::string kWideFractionField = "#." + std::string(40, '#');

TEST(TemplateFormatterNumber, FillsTheFieldFromTheNumberText) {
  // Rounding works on decimal digits, so 99.5 in "###" is "99" and "5": the carry turns both nines
  // to zero and puts a 1 in front, giving "100". For 0.005 the exponent is expanded first, to the
  // fraction "005", whose third digit rounds it to "01". The exponent cases sit on both sides of
  // the limit: 2e-36 keeps its digit after 35 zeros, while 5e-37 is replaced by an unsigned zero,
  // although forty places would have had room for its 5.
  const NumberCase cases[] = {
      {"negative count", "#######", -5, "     -5"},
      {"zero", "#######", 0, "      0"},
      {"rounds down", "###", 12.49, " 12"},
      {"half rounds up", "###", 0.5, "  1"},
      {"fraction places padded", "#########.##", 1234.5, "     1234.50"},
      {"exactly fills the places", "#######", 1234567, "1234567"},
      {"percentage of 100", "###", 100, "100"},
      {"99.5 carries to 100", "###", 99.5, "100"},
      {"0.4 rounds to zero", "###", 0.4, "  0"},
      {"carry into a new digit", "##.##", 9.996, "10.00"},
      {"carry from the fraction", "#.##", 0.996, "1.00"},
      {"rounds the decimal text, not the binary value", "#.##", 2.675, "2.68"},
      {"minus kept when digits round to zero", "##.##", -0.001, "-0.00"},
      {"single shows the value it holds", "###", double{12.4999995f}, " 12"},
      {"no integer places", ".##", 0.5, ".50"},
      {"zero in no integer places", ".##", 0, ".00"},
      {"small exponent expanded", "#.##", 0.05, "0.05"},
      {"small exponent expanded and rounded", "#.##", 0.005, "0.01"},
      {"large exponent expanded", std::string(17, '#'), 1e16, "10000000000000000"},
      {"exponent -36 still shown", kWideFractionField, 2e-36,
       "0." + std::string(35, '0') + "2" + std::string(4, '0')},
      {"exponent below -36 is zero", kWideFractionField, 5e-37, "0." + std::string(40, '0')},
      {"negative exponent -36 keeps its sign", "##.##", -2e-36, "-0.00"},
      {"negative exponent below -36 loses its sign", "##.##", -5e-37, " 0.00"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(fill_template(c.field, {c.value}), c.expected) << c.about;
  }
}

TEST(TemplateFormatterNumber, TooWideGivesTheOverflowForm) {
  // Two separate checks lead here. For 9.996 in "#.##" the carry makes the integer part "10", too
  // long for one place; for -0.001 the integer part fits, but "-0.00" is five characters in a
  // field of four. Either way the unrounded number text is written after the "%", with its own
  // trailing space, which is why "###%" with 1000 gives "%1000 %".
  const NumberCase cases[] = {
      {"one digit too many", "#######", 10000000, "%10000000 "},
      {"minus sign stays", "##", -12, "%-12 "},
      {"trailing literal follows", "###%", 1000, "%1000 %"},
      {"minus pushes past the width", "#######", -1000000, "%-1000000 "},
      {"rounding carries past the places", "#.##", 9.996, "%9.996 "},
      {"minus with rounded-away digits", "#.##", -0.001, "%-1E-003 "},
      {"exponent form kept", "###", 1e16, "%1E+016 "},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(fill_template(c.field, {c.value}), c.expected) << c.about;
  }
}

TEST(TemplateFormatterNumber, NumberWithoutTextFormFailsAsOverflow) {
  try {
    fill_template("###", {std::numeric_limits<double>::infinity()});
    FAIL() << "infinity was formatted";
  } catch (const RunError& error) {
    // The template is well formed, so the failure comes from turning the value into text and must
    // keep that kind.
    EXPECT_EQ(error.kind(), ErrorKind::overflow);
  }
}

TEST(TemplateFormatterText, CutsOrPadsToTheFieldWidth) {
  struct TextCase {
    const char* field;
    const char* value;
    const char* expected;
  };
  // The width counts both backslashes as well as the spaces between them: two adjacent backslashes
  // make a field of two, and four spaces between them make one of six.
  const TextCase cases[] = {
      {"\\ \\", "Jan", "Jan"}, {"\\ \\", "January", "Jan"},       {"\\ \\", "", "   "},
      {"\\\\", "Jan", "Ja"},   {"<\\    \\>", "Feb", "<Feb   >"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(fill_template(c.field, {c.value}), c.expected) << c.field << " with " << c.value;
  }
}

TEST(TemplateFormatterLine, FillsReportLines) {
  // Eight values meet eight fields, so the template is used exactly once; numbers and texts must
  // come in the order of their fields.
  EXPECT_EQ(
      fill_template("  From \\ \\ ## ##  To \\ \\ ## ##      #########.## Hours of use at ## %",
                    {"Jan", 5.0, 91.0, "Feb", 3.0, 92.0, 1234.5, 12.0}),
      "  From Jan  5 91  To Feb  3 92           1234.50 Hours of use at 12 %");
  EXPECT_EQ(fill_template("      2400 baud calls:#######  ###%             SysOp Paged #########",
                          {1234.0, 12.5, 7.0}),
            "      2400 baud calls:   1234   13%             SysOp Paged         7");
}

TEST(TemplateFormatterLine, OverflowShiftsTheRestOfTheLine) {
  // "%12345678 " takes ten characters in a field of seven, so everything after it moves three
  // columns right. The later fields still fill normally.
  EXPECT_EQ(fill_template("      2400 baud calls:#######  ###%             SysOp Paged #########",
                          {12345678.0, 12.5, 7.0}),
            "      2400 baud calls:%12345678    13%             SysOp Paged         7");
}

TEST(TemplateFormatterLine, AnsiSequencesPassThrough) {
  // Escape, brackets, semicolons, digits and letters are not field characters, so colour and
  // cursor sequences are copied as literals. The "%" after the first field is a literal too.
  EXPECT_EQ(fill_template("\x1b[0;31;40m###%\x1b[13C\x1b[1;32mExternal Trans\x1b[0;35;40m#######",
                          {42.0, 3.0}),
            "\x1b[0;31;40m 42%\x1b[13C\x1b[1;32mExternal Trans\x1b[0;35;40m      3");
}

TEST(TemplateFormatterLine, MoreValuesThanFieldsRestartTheTemplate) {
  // The first item also takes the trailing " b", which brings the position to the end and back to
  // the start, so the second value fills the same field again.
  EXPECT_EQ(fill_template("a## b", {1.0, 2.0}), "a 1 ba 2 b");
  EXPECT_EQ(fill_template("[\\ \\|##]", {"Jan", 5.0, "Feb", 6.0}), "[Jan| 5][Feb| 6]");
}

TEST(TemplateFormatterLine, UnderscoreMakesTheNextCharacterLiteral) {
  // The underscores disappear and protect the "#" and the backslash; the field begins at the "##"
  // after them.
  EXPECT_EQ(fill_template("_#_\\## x", {5.0}), "#\\ 5 x");
}

// Item by item, where the scan position shows: a trailing literal stops at an underscore,
// and an item that finds no field of its kind takes the rest and starts over.
TEST(TemplateFormatterItems, ScanPositionFromItemToItem) {
  struct SequenceCase {
    const char* text;
    std::vector<double> values;
    std::vector<std::string> expected;
  };
  // In "##_x" the first item stops before the underscore. The second copies "x", reaches the end
  // without a field and drops its value 6, so the third starts again with 7. A final underscore
  // does the same but yields an empty item.
  const SequenceCase cases[] = {
      {"##_x", {5, 6, 7}, {" 5", "x", " 7"}},
      {"##_", {5, 6, 7}, {" 5", "", " 7"}},
      {"no fields", {1, 2}, {"no fields", "no fields"}},
      {"a##b##", {1, 2, 3}, {"a 1b", " 2", "a 3b"}},
  };
  for (const SequenceCase& c : cases) {
    // One object serves all values of a case, since a new one for each value would start at the
    // beginning every time.
    Template line_template;
    line_template.set_template(c.text);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(line_template.format_number_item(c.values[i]), c.expected[i])
          << c.text << " item " << i;
    }
  }
}

TEST(TemplateFormatterItems, SetTemplateStartsAfresh) {
  Template line_template;
  line_template.set_template("a##b##");
  EXPECT_EQ(line_template.format_number_item(1), "a 1b");
  // The position is now at the second field. Setting the same text again must move it back, or the
  // next item would be " 2" instead of "a 2b".
  line_template.set_template("a##b##");
  EXPECT_EQ(line_template.format_number_item(2), "a 2b");
  line_template.set_template("x\\ \\y");
  EXPECT_EQ(line_template.format_text_item("abc"), "xabcy");
}

TEST(TemplateFormatterItems, TextItemWithoutTextFieldTakesTheRest) {
  Template line_template;
  line_template.set_template("plain text");
  // The value is not shown, but the call still uses it up; reaching the end resets the position,
  // so the second call returns the same text.
  EXPECT_EQ(line_template.format_text_item("Jan"), "plain text");
  EXPECT_EQ(line_template.format_text_item("Jan"), "plain text");
}

TEST(TemplateFormatterItems, LongestTemplateIsAccepted) {
  // The limit is inclusive: 255 characters pass here, and the failure cases below start at 256.
  const std::string longest(255, 'x');
  EXPECT_EQ(fill_template(longest, {"Jan"}), longest);
}

TEST(TemplateFormatterFailure, MalformedTemplatesAndMismatchedValues) {
  struct FailureCase {
    const char* about;
    std::string text;
    TemplateValue value;
  };
  const FailureCase cases[] = {
      {"template of 256 characters", std::string(256, 'x'), "Jan"},
      {"number item meets a text field", "x\\ \\##", 5.0},
      {"text item meets a number field", "x## \\ \\", "Jan"},
      {"backslash followed by a letter", "\\ab\\", "Jan"},
      {"backslash followed by the end", "\\  ", "Jan"},
      {"number field with two points", "#.#.#", 5.0},
      {"plus in a number field", "+##", 5.0},
      {"minus after a number field", "##-", 5.0},
      {"asterisks", "**##", 5.0},
      {"dollars", "$$##", 5.0},
      {"comma", "#,###", 5.0},
      {"exponent carets", "##^^^^", 5.0},
      {"bang text field", "!", "Jan"},
      {"ampersand text field", "& &", "Jan"},
  };
  for (const FailureCase& c : cases) {
    try {
      Template line_template;
      // This stands inside the try because the template that is too long fails here, before any
      // item is formatted.
      line_template.set_template(c.text);
      if (const double* number = std::get_if<double>(&c.value)) {
        line_template.format_number_item(*number);
      } else {
        line_template.format_text_item(std::get<std::string_view>(c.value));
      }
      ADD_FAILURE() << c.about << ": no failure";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::illegal_function_call) << c.about;
    }
  }
}

}  // namespace
}  // namespace kestro
