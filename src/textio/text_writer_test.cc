/*
 * Checks the writer end to end: items go in through the write functions, sit in the writer's
 * buffer, and are compared with what a MemoryFileSystem holds after close_file, since nothing is
 * sure to have arrived before that. The storage tests hold stored_text_field to what the readers
 * give back, first on a table of cases and then on random texts. The last tests check the date and
 * time readings against fixed clocks, and the system clock only for ranges.
 */
#include "textio/text_writer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/run_error.h"
#include "testing/fixed_clock.h"
#include "testing/memory_file_system.h"
#include "testing/random_fields.h"
#include "textio/clock_readings.h"
#include "textio/system_clock.h"

namespace kestro {
namespace {

TEST(TextWriter, ItemsFollowOneAnotherWithNothingBetween) {
  MemoryFileSystem fs;
  // If opening did not empty the file, these bytes would still show in the comparison at the end.
  fs.put("OUT", "old contents that must go");
  TextWriter writer = open_for_writing(fs, "OUT");
  write_number(writer, 12);
  write_text(writer, ",");
  write_number(writer, 0);
  end_line(writer);
  write_number(writer, -1);
  write_text(writer, "");
  close_file(writer);
  close_file(writer);  // closing twice does nothing
  // A number brings its own blanks: one after it, and one before it in place of a minus sign, so
  // 12 is " 12 " and -1 is "-1 ". The empty text adds nothing.
  EXPECT_EQ(fs.contents("OUT"), " 12 , 0 \r\n-1 ");
  EXPECT_EQ(fs.open_count(), 0);
}

TEST(TextWriter, LargeOutputArrivesWhole) {
  MemoryFileSystem fs;
  TextWriter writer = open_for_writing(fs, "OUT");
  std::string expected;
  // These lines come to 168890 bytes, over ten times the 16384-byte buffer, so items meet a full
  // buffer again and again.
  for (int i = 0; i < 20000; ++i) {
    write_number(writer, i);
    end_line(writer);
    expected += " " + std::to_string(i) + " \r\n";
  }
  // Larger than the whole buffer, this goes straight to the file system. The buffered numbers must
  // be flushed first, or they would land after it.
  writer.write(std::string(100000, 'z'));
  expected += std::string(100000, 'z');
  close_file(writer);
  EXPECT_EQ(fs.contents("OUT"), expected);
}

/// A file system whose writes fail once anything is written: the failure must surface
/// even when it comes only as the buffer is flushed at close.
class FullDisk : public MemoryFileSystem {
 public:
  void write(FileHandle, const char*, std::size_t) override {
    throw RunError(ErrorKind::disk_full);
  }
};

TEST(TextWriter, FailureAtFlushIsReportedByClose) {
  FullDisk fs;
  TextWriter writer = open_for_writing(fs, "OUT");
  write_text(writer, "a short line");  // sits in the buffer, no failure yet
  // Only 14 bytes are buffered by now, so the first call of FullDisk::write comes from close().
  end_line(writer);
  try {
    close_file(writer);
    ADD_FAILURE() << "close reported success on a full disk";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::disk_full);
  }
  // close() marks the writer closed before it flushes and closes the handle before it rethrows, so
  // the destructor has nothing left to do.
  EXPECT_EQ(fs.open_count(), 0) << "the file stays open after a failed close";
}

TEST(TextWriter, OpeningWhereNoDirectoryIsFails) {
  MemoryFileSystem fs;
  try {
    open_for_writing(fs, "NO/SUCH/DIR/OUT");
    ADD_FAILURE();
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::path_not_found);
  }
}

TEST(TextFieldStorage, EachTextAsItIsInQuotesOrNotAtAll) {
  const std::string x254(254, 'x');
  // A nullopt means refused, while "" is a stored empty field. The limit counts the text without
  // its quotes, so 254 characters with a comma are stored in 256. The Ctrl-Z literal is split
  // because its hex escape would take the B as another digit.
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> stored;
  } kCases[] = {
      {"empty", "", ""},
      {"plain", "EXAMPLE BOARD", "EXAMPLE BOARD"},
      {"trailing blanks and a tab", "BOARD \t ", "BOARD \t "},
      {"leading tab", "\tBOARD", "\tBOARD"},
      {"quotes inside", "THE \"BEST\" BOARD", "THE \"BEST\" BOARD"},
      {"comma", "Kestrel's Nest, Est. 1989", "\"Kestrel's Nest, Est. 1989\""},
      {"leading blank", " BOARD", "\" BOARD\""},
      {"blanks only", "   ", "\"   \""},
      {"CR", "A\rB", "\"A\rB\""},
      {"LF", "A\nB", "\"A\nB\""},
      {"CR LF at the end", "AB\r\n", "\"AB\r\n\""},
      {"254 characters", x254, x254},
      {"254 characters with a comma", "," + x254.substr(1), "\"," + x254.substr(1) + "\""},
      {"255 characters", x254 + "x", std::nullopt},
      {"255 characters with a comma", "," + x254, std::nullopt},
      {"leading quote", "\"BOARD", std::nullopt},
      {"quoted", "\"BOARD\"", std::nullopt},
      {"comma and a quote", "A, \"B\"", std::nullopt},
      {"leading blank and a quote", " A\"B", std::nullopt},
      {"Ctrl-Z",
       "A\x1a"
       "B",
       std::nullopt},
      {"Ctrl-Z with a comma", "A,\x1a", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stored_text_field(c.text), c.stored);
    // What the readers make of it is the judge.
    if (c.stored) {
      // This judges the table's expected form, not the function's result, so a wrong row fails
      // too.
      EXPECT_TRUE(text_field_reads_back(*c.stored, c.text));
    } else {
      EXPECT_FALSE(text_is_storable(c.text));
    }
  }
}

TEST(TextFieldStorage, ATextNoFieldCanHoldIsRefusedWithNothingWritten) {
  MemoryFileSystem fs;
  TextWriter writer = open_for_writing(fs, "OUT");
  // Still in the buffer when the refusals come, this line shows at the end that they neither added
  // to it nor lost it.
  write_text_field(writer, "A, B");
  end_line(writer);
  for (const std::string& text :
       {std::string(255, 'x'), std::string("\"A\""), std::string("\x1a")}) {
    try {
      write_text_field(writer, text);
      ADD_FAILURE() << "stored " << text;
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::unstorable_text);
    }
  }
  close_file(writer);
  EXPECT_EQ(fs.contents("OUT"), "\"A, B\"\r\n");
}

// The property: a text whose own bytes read back as it is, is written as it is; one that
// reads back only between quotes is written between quotes; one that reads back in
// neither form is refused. The readers judge every text, drawn at random.
TEST(TextFieldStorage, AnyTextIsStoredInTheFormThatReadsBackOrRefused) {
  constexpr int kTexts = 20000;
  RandomFields random(0x4b455354524f);
  int as_is = 0;
  int quoted = 0;
  int refused = 0;
  for (int i = 0; i < kTexts; ++i) {
    const std::string text = random.text();
    SCOPED_TRACE(testing::Message() << "text " << i << " of " << text.size()
                                    << " bytes: " << testing::PrintToString(text));
    const std::optional<std::string> stored = stored_text_field(text);
    // The plain form is tried first because many texts, such as BOARD, read back in both forms and
    // must then be stored without quotes.
    if (text_field_reads_back(text, text)) {
      EXPECT_EQ(stored, text);
      ++as_is;
    } else if (text_field_reads_back(in_quotes(text), text)) {
      EXPECT_EQ(stored, in_quotes(text));
      ++quoted;
    } else {
      EXPECT_EQ(stored, std::nullopt);
      ++refused;
    }
    // One failing text is enough; going on could report thousands.
    if (HasFailure()) break;
  }
  // Each of the three outcomes is drawn often enough to count.
  EXPECT_GT(as_is, kTexts / 20);
  EXPECT_GT(quoted, kTexts / 20);
  EXPECT_GT(refused, kTexts / 20);
}

TEST(SystemValues, DateTextAndTimeInWholeTicks) {
  FixedClock clock(1991, 3, 7, 1800.0);
  EXPECT_EQ(today_text(clock), "03-07-1991");
  EXPECT_EQ(clock.now().ticks_since_midnight, 32771);  // 1800 s = 32771.67 ticks
  // The part of a tick dropped, about 0.67, makes the reading some 0.037 s early.
  EXPECT_DOUBLE_EQ(seconds_since_midnight(clock), 32771 * 0.05492549321979919);
  EXPECT_NEAR(seconds_since_midnight(clock), 1799.963, 0.0005);

  FixedClock midnight(2026, 12, 22, 0.0);
  EXPECT_EQ(seconds_since_midnight(midnight), 0.0);
  EXPECT_EQ(today_text(midnight), "12-22-2026");
  // This is about 1573040.02 ticks. The whole 1573040 give 86399.998 s; one more would pass
  // midnight.
  FixedClock last_tick(2026, 12, 22, 86399.999);
  EXPECT_LT(seconds_since_midnight(last_tick), 86400.0);
}

TEST(SystemValues, SystemClockGivesAPlausibleLocalTime) {
  SystemClock clock;
  LocalTime now = clock.now();
  EXPECT_GE(now.year, 2000);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_GE(now.ticks_since_midnight, 0);
  // The last whole tick of a day is 1573040, so the bound is one past it.
  EXPECT_LT(now.ticks_since_midnight, 1573041);
}

}  // namespace
}  // namespace kestro
