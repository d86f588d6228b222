#include "textio/text_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/run_error.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

class TextReaderTest : public ::testing::Test {
 protected:
  TextReader reader_for(std::string bytes) {
    fs_.put("F", std::move(bytes));
    return open_for_reading(fs_, "F");
  }
  static ErrorKind failure_of(const std::function<void()>& read) {
    try {
      read();
    } catch (const RunError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "read did not fail";
    return ErrorKind::file_failure;
  }
  MemoryFileSystem fs_;
};

TEST_F(TextReaderTest, NumberFieldsAndTheirSeparators) {
  struct Case {
    std::string bytes;
    std::vector<double> numbers;
    std::string rest;  // the line read after the numbers ("" when at the end)
  } cases[] = {
      {" 12 , 0 , 3 \r\nNEXT", {12, 0, 3}, "NEXT"},
      {"1,234\r\n", {1, 234}, ""},
      {"12 5", {12, 5}, ""},
      {"12,,5", {12, 0, 5}, ""},
      {"12abc,7", {12, 7}, ""},
      {" 3 \r\n\r\n 4 ", {3, 0, 4}, ""},  // an empty line is one empty field
      {" 3 \r\n\n\n 4 ", {3, 4}, ""},     // line feeds after a CR belong to it
      {"5\n\r\n6", {5, 6}, ""},           // LF, then CR and LFs, one line end
      {"5\nX", {5}, "X"},                 // LF then an ordinary character
      {"7 \t\"\t,8", {7, 8}, ""},         // blanks, tabs, quotes before a comma
      {"&HFF 2D1", {255, 20}, ""},
      {"5", {5}, ""},  // a number at the very end
  };
  for (const Case& c : cases) {
    TextReader reader = reader_for(c.bytes);
    for (double expected : c.numbers) {
      EXPECT_EQ(read_number_field(reader), expected) << "in '" << c.bytes << "'";
    }
    if (c.rest.empty()) {
      EXPECT_TRUE(at_end_of_file(reader)) << "in '" << c.bytes << "'";
    } else {
      EXPECT_EQ(read_line(reader), c.rest) << "in '" << c.bytes << "'";
    }
  }
}

TEST_F(TextReaderTest, ReadingPastTheEndFails) {
  TextReader five = reader_for("5");
  EXPECT_EQ(read_number_field(five), 5);
  EXPECT_EQ(failure_of([&] { read_number_field(five); }), ErrorKind::read_past_end);

  // No line or field at all: an empty file, or one whose first byte is a Ctrl-Z.
  for (const char* bytes : {"", "\x1a 12\r\n"}) {
    EXPECT_TRUE(at_end_of_file(*std::make_unique<TextReader>(reader_for(bytes))));
    TextReader number = reader_for(bytes);
    EXPECT_EQ(failure_of([&] { read_number_field(number); }), ErrorKind::read_past_end);
    TextReader text = reader_for(bytes);
    EXPECT_EQ(failure_of([&] { read_text_field(text); }), ErrorKind::read_past_end);
    TextReader line = reader_for(bytes);
    EXPECT_EQ(failure_of([&] { read_line(line); }), ErrorKind::read_past_end);
  }
  // Blanks alone hold no field, though they are a line.
  TextReader blanks = reader_for("   ");
  EXPECT_FALSE(at_end_of_file(blanks));
  EXPECT_EQ(failure_of([&] { read_number_field(blanks); }), ErrorKind::read_past_end);
  TextReader blank_line = reader_for("   ");
  EXPECT_EQ(read_line(blank_line), "   ");
}

TEST_F(TextReaderTest, TextFields) {
  struct Case {
    std::string bytes;
    std::vector<std::string> fields;
  } cases[] = {
      {"  abc  ,", {"abc  "}},
      {",x", {"", "x"}},
      {"EXAMPLE BOARD\r\nC:\\BBS\\\r\n", {"EXAMPLE BOARD", "C:\\BBS\\"}},
      {"\"a, b\r\nc\" , next", {"a, b\r\nc", "next"}},
      {"\"quoted\"tail\r\n", {"quoted", "tail"}},  // anything but a blank begins a field
      {"\"q\" \"\t,n", {"q", "n"}},
      {"a\tb\t,c", {"a\tb\t", "c"}},
  };
  for (const Case& c : cases) {
    TextReader reader = reader_for(c.bytes);
    for (const std::string& expected : c.fields) {
      EXPECT_EQ(read_text_field(reader), expected) << "in '" << c.bytes << "'";
    }
  }
}

TEST_F(TextReaderTest, FieldsStopAtTwoHundredFiftyFiveCharacters) {
  std::string long_text(300, 'x');
  TextReader plain = reader_for(long_text + "\r\n");
  EXPECT_EQ(read_text_field(plain), std::string(255, 'x'));
  EXPECT_EQ(read_text_field(plain), std::string(45, 'x'));

  TextReader quoted = reader_for("\"" + long_text + "\",next");
  EXPECT_EQ(read_text_field(quoted), std::string(255, 'x'));
  // The rest of the quoted text, closing quote included, is read next as a plain field.
  EXPECT_EQ(read_text_field(quoted), std::string(45, 'x') + "\"");
  EXPECT_EQ(read_text_field(quoted), "next");

  TextReader number = reader_for(std::string(255, '1') + "7");
  EXPECT_EQ(read_number_field(number), 0);  // 255 digits: too many for a number
  EXPECT_EQ(read_number_field(number), 7);
}

}  // namespace
}  // namespace kestro
