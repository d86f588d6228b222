/*
 * Pins down, byte for byte, what the test builders write and what the matching readers take apart
 * again. The first cases go from field structs to file text, the later ones from text back to
 * fields, lines, labels and differences, and the last covers the console recorder. Each case makes
 * its own input, so none depends on another or on their order. The expected strings spell out line
 * ends and blanks, so a change of layout in a builder needs the same change here.
 */
#include "testing/board_builders.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testing/recording_console.h"

namespace kestro {
namespace {

// The builders are the tests' statement of the file layouts, so their bytes are checked
// here against texts worked out by hand.

TEST(BoardBuilders, ConfigFileOfTheExampleBoard) {
  EXPECT_EQ(config_file_bytes(ConfigFields{}),
            "Kestrel's Nest BBS\r\ndata/\r\nACTIVITY.LOG\r\n 24 \r\n"
            "reports/DAILY.TXT\r\nreports/TODATE.TXT\r\nreports/DAILY.ANS\r\nreports/TODATE.ANS\r\n"
            " 0 \r\n 0 \r\n");
}

TEST(BoardBuilders, ConfigFileFieldsInFileOrder) {
  // Initialised by position, so the texts follow the order in which ConfigFields declares its
  // members. The fourth, ninth and tenth are number fields: 1E39 goes out as given between blanks,
  // and -3 has its sign where the leading blank would be.
  ConfigFields fields{"B", "D/", "L", "1E39", "P5", "P6", "P7", "P8", "-3", "16"};
  EXPECT_EQ(config_file_bytes(fields),
            "B\r\nD/\r\nL\r\n 1E39 \r\nP5\r\nP6\r\nP7\r\nP8\r\n-3 \r\n 16 \r\n");
}

TEST(BoardBuilders, TotalsFileOfAFirstRun) {
  // The third line starts with a bare comma because spare_text is empty and text gets no blanks.
  // After it come day 5, year 91, 1 call day and 372 minutes.
  EXPECT_EQ(totals_file_bytes(first_run_totals()),
            " 3 , 10 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 \r\n"
            " 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 \r\n"
            ", 5 , 91 , 1 , 372 , 0 , 0 , 0 , 0 \r\n");
}

TEST(BoardBuilders, EveryTotalsFieldInItsPlace) {
  // Each field gets its own number, its position in the file, so a field written in the
  // wrong place shows.
  TotalsFields f;
  CallTally& t = f.tally;
  // The value of door_use is negative so that one field also covers the form in which the minus
  // sign replaces the leading blank.
  t.local_logons = 1, t.calls_2400 = 2, t.calls_1200 = 3, t.calls_300 = 4;
  t.sysop_paged = 5, t.ansi_color = 6, t.new_users = 7, t.door_use = -8;
  t.invalid_2nd_pswd = 9, t.inactive_log_off = 10, t.invalid_password = 11;
  t.change_password = 12, t.denied_access = 13, t.bad_name_used = 14;
  t.messages_public = 15, t.messages_deleted = 16, t.messages_pvt = 17, t.comments = 18;
  t.downloaded_files = 19, t.uploaded_files = 20, t.batch_file_trans = 21;
  t.external_trans = 22;
  f.spare_text = "TEXT23";
  f.from_day = 24, f.from_year = 25, t.call_days = 26, t.minutes_used = 27;
  t.bbs_listing_added = 28, t.change_phone = 29, t.bltns_read = 30, f.spare_total = 31;
  const std::string bytes = totals_file_bytes(f);
  EXPECT_EQ(bytes,
            " 1 , 2 , 3 , 4 , 5 , 6 , 7 ,-8 , 9 , 10 , 11 , 12 , 13 , 14 \r\n"
            " 15 , 16 , 17 , 18 , 19 , 20 , 21 , 22 \r\n"
            "TEXT23, 24 , 25 , 26 , 27 , 28 , 29 , 30 , 31 \r\n");
  // Fields are found by position, so a wrong count stops the test before the lookups by name.
  ASSERT_EQ(totals_fields(bytes).size(), 31u);
  EXPECT_EQ(totals_field(bytes, "door_use"), "-8");
  EXPECT_EQ(totals_field(bytes, "spare_text"), "TEXT23");
  EXPECT_EQ(totals_field(bytes, "minutes_used"), "27");
  EXPECT_EQ(totals_field(bytes, "spare_total"), "31");
  EXPECT_EQ(totals_field(bytes, "no_such_field"), "<no field no_such_field>");
  // The name calls_300 is known but stands fourth, and these bytes hold two fields only.
  EXPECT_EQ(totals_field(" 1 , 2 \r\n", "calls_300"), "<no field calls_300>");
}

TEST(BoardBuilders, TotalsFileTakesWholeNumbersOnly) {
  TotalsFields fields;
  fields.tally.minutes_used = 0.5;
  EXPECT_THROW(totals_file_bytes(fields), std::invalid_argument);
}

TEST(BoardBuilders, TotalsFieldsWhereverTheLinesEnd) {
  // A line end closes a field just as a comma does, so a comma right before CR LF, or right after
  // it, leaves an empty field.
  EXPECT_EQ(totals_fields(" 1 ,\r\n 2 , x y \r\n, 3 "),
            (std::vector<std::string>{"1", "", "2", "x y", "", "3"}));
  // A text in quotes is one field, its commas and line ends included.
  EXPECT_EQ(totals_fields(" 1 \r\n \"A, B\r\nC\" , 2 ,a\"b,3"),
            (std::vector<std::string>{"1", "\"A, B\r\nC\"", "2", "a\"b", "3"}));
}

TEST(BoardBuilders, DosLinesKeepALastLineWithoutItsEnd) {
  // A lone LF does not split a line, so "b\nc" stays whole.
  EXPECT_EQ(dos_lines("a\r\n\r\nb\nc"), (std::vector<std::string>{"a", "", "b\nc"}));
  EXPECT_EQ(dos_lines("a\r\n"), std::vector<std::string>{"a"});
  EXPECT_EQ(dos_lines(""), std::vector<std::string>{});
}

TEST(BoardBuilders, ReportLineByItsLabel) {
  const std::string report = "  Calls: 1   Doors: 2\r\n  Calls per day: 3\r\n  Pages: 4\r\n";
  EXPECT_EQ(report_line(report, "Pages:"), "  Pages: 4");
  EXPECT_EQ(report_line(report, "Doors:"), "  Calls: 1   Doors: 2");
  // Without its colon the label also matches "Calls per day:", hence the count of two.
  EXPECT_EQ(report_line(report, "Calls"), "<2 lines hold \"Calls\">");
  EXPECT_EQ(report_line(report, "Chats:"), "<0 lines hold \"Chats:\">");
}

TEST(BoardBuilders, ReportLineLabels) {
  // A single blank stays within a label and two end it, so "From Jun 14 91" stops before "To".
  const struct {
    const char* line;
    const char* label;
  } cases[] = {
      {"      2400 baud calls:     11   52%             SysOp Paged         3", "2400 baud calls:"},
      {"  From Jun 14 91  To Jun 16 91", "From Jun 14 91"},
      {"\xB0\xB0 Kestrel's Nest BBS \xB0\xB0", "Kestrel's Nest BBS"},
      // Colour and cursor sequences are no words, nor are the letters that end them.
      {"\x1B[6C\x1B[36m2400 baud calls:\x1B[32m     11", "2400 baud calls:"},
      {"\x1B[10C\x1B[32mTOTAL Calls:\x1B[37m     21", "TOTAL Calls:"},
      {"\x1B[32m\xCD\xCD\xCD", "(no words)"},
      {"\x1B[0m", "(no words)"},
      {"", "(no words)"},
  };
  for (const auto& c : cases) EXPECT_EQ(report_line_label(c.line), c.label) << c.line;
}

TEST(BoardBuilders, ReportDifferencesNameTheLineAndItsLabel) {
  const std::vector<std::string> want = {"Title", "  Calls:   1", "  Pages:   2", "\xCD\xCD"};
  EXPECT_EQ(report_differences(want, want), "");
  // As many lines: each line that differs.
  EXPECT_EQ(report_differences(want, {"Title", "  Calls:   9", "  Pages:   8", "\xCD\xCD"}),
            "line 2 (\"Calls:\")\n  is     \"  Calls:   9\"\n  wanted \"  Calls:   1\"\n"
            "line 3 (\"Pages:\")\n  is     \"  Pages:   8\"\n  wanted \"  Pages:   2\"\n");
  // A line added or lost: the first place the reports part, and the counts.
  EXPECT_EQ(report_differences(
                want, {"Title", "  Doors:   3", "  Calls:   1", "  Pages:   2", "\xCD\xCD"}),
            "line 2 (\"Doors:\", wanted \"Calls:\")\n  is     \"  Doors:   3\"\n  wanted \"  "
            "Calls:   1\"\n"
            "the report has 5 lines, not 4\n");
  EXPECT_EQ(report_differences(want, {"Title", "  Calls:   1", "  Pages:   2"}),
            "line 4 (\"(no words)\")\n  is     <no line>\n  wanted \"\xCD\xCD\"\n"
            "the report has 3 lines, not 4\n");
}

TEST(BoardBuilders, RecordingConsoleKeepsTheOrder) {
  RecordingConsole console;
  console.write_line("one");
  console.clear_screen();
  console.write_line("");
  // Clearing the screen leaves its own entry among the lines, so it cannot be confused with an
  // empty line.
  EXPECT_EQ(console.shown, (std::vector<std::string>{"one", "<clear>", ""}));
}

}  // namespace
}  // namespace kestro
