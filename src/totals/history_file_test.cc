/*
 * Checks the history's text format from both ends: nights are written as rows, read back through
 * HistoryReader or load_history, and compared as values and byte for byte. Most cases start from
 * sample_night, whose row the helpers cut down to an earlier format or alter in one column before
 * parse_history reads it. Bad input must give the same reason whether it is read directly or
 * loaded from a MemoryFileSystem, and whatever the size of the pieces it arrives in. Saving is
 * tested as a cycle of load, save_history and commit, since a save builds on the bytes loaded
 * before it. The tests at the end cover dates, run times and LogDigest.
 */
#include "totals/history_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "files/run_error.h"
#include "scan/line_columns.h"
#include "scan/log_digest.h"
#include "testing/memory_file_system.h"
#include "textio/byte_source.h"

namespace kestro {
namespace {

/// The nights of a history file's bytes as the reader reads them: "" when they parse, or
/// why not ("line 3: 44 fields, not 45").
std::string parse_history(std::string_view bytes, std::vector<NightRecord>& nights) {
  // The reader keeps a reference to its source, so the source is declared first and outlives it.
  MemoryBytes source(bytes);
  HistoryReader reader(source);
  nights.clear();
  // One record is reused for all rows, so next() must overwrite whatever the row before left in
  // it. False means either the end or a bad row; problem() tells which, and the nights read before
  // a bad row stay in the vector.
  for (NightRecord night; reader.next(night);) nights.push_back(night);
  return reader.problem();
}

/// A record whose every field differs from its neighbours', with fractions, a negative
/// count, a call over midnight and texts that need quoting.
NightRecord sample_night() {
  NightRecord night;
  night.run_time = "2026-12-30T05:00:07-05:30";
  night.log_start = "06-14-89";
  float value = 1;
  // Counts up 1, 2, 3 in the table's order, so that two counters swapped in writing or reading
  // show up as a difference. The counts given by name below are set after this loop, so their
  // values stand whatever it wrote.
  for (const TallyCounter& counter : kTallyCounters) night.counts.*counter.field = value++;
  night.counts.door_use = -3;
  night.counts.call_days = 2;
  // A half is exact in binary, so the row holds the short text "1234.5", which later tests search
  // for and replace.
  night.counts.minutes_used = 1234.5;
  // Above 2^32, so a size cut to 32 bits anywhere on the way would not read back.
  night.log_bytes = 98765432109;
  night.log_digest = "0123456789abcdef0123456789abcdef";
  night.last_call_day = 15;
  night.call = {23, 59, 24.5f, 7, 1, 60, true};
  // A month text is the log's two characters, whatever they are.
  night.period = {"06", 14, 89, ",\"", 15, 89};
  // A digest is 32 hex digits here; a test below shows that one of 16 is refused.
  night.totals_digest = "fedcba9876543210fedcba9876543210";
  night.first_call_date = "2026-12-29";
  // Of the 38 calls, 24 in the hours 1, 2, 4, 5 and so on, 14 without a readable hour.
  for (std::size_t hour = 0; hour < kHoursOfDay; ++hour) {
    night.counts.calls_by_hour[hour] = static_cast<float>(hour % 3);
  }
  night.counts.calls_by_hour[kNoHour] = 14;
  // Without this the row would leave its 25 hour columns empty, whatever calls_by_hour holds.
  night.hours_known = true;
  return night;
}

/// The header row of the history's first format: its first kFirstFormatColumns columns.
std::string first_format_header() {
  std::string header;
  const std::vector<std::string_view> columns = history_columns();
  for (std::size_t k = 0; k < kFirstFormatColumns; ++k) {
    header += (k ? "," : "") + std::string(columns[k]);
  }
  return header + "\r\n";
}

/// A record as the first format wrote it: today's without the columns added since.
std::string first_format_row(const NightRecord& night) {
  std::string row = history_record_row(night);
  // Each pass cuts from the last comma on, which drops one column: 72 columns down to 45 take 27
  // passes. This holds because none of the later columns has a comma inside its text. The first
  // pass takes the CR LF away with the last field, so the return line puts it back.
  for (std::size_t k = history_columns().size(); k > kFirstFormatColumns; --k) {
    row.erase(row.rfind(','));
  }
  return row.substr(0, row.find("\r\n")) + "\r\n";
}

void expect_same(const NightRecord& a, const NightRecord& b) {
  // Equal rows alone could hide a loss made in writing both records the same way, so a number of
  // fields are compared as values too.
  EXPECT_EQ(history_record_row(a), history_record_row(b));
  EXPECT_EQ(a.run_time, b.run_time);
  EXPECT_EQ(a.period.to_month_text, b.period.to_month_text);
  EXPECT_EQ(a.call.logoff_hour, b.call.logoff_hour);
  EXPECT_EQ(a.call.fractional_minutes, b.call.fractional_minutes);
  EXPECT_EQ(a.counts.minutes_used, b.counts.minutes_used);
  EXPECT_EQ(a.log_bytes, b.log_bytes);
  EXPECT_EQ(a.totals_digest, b.totals_digest);
  EXPECT_EQ(a.first_call_date, b.first_call_date);
  for (const TallyCounter& counter : kTallyCounters) {
    EXPECT_EQ(a.counts.*counter.field, b.counts.*counter.field) << counter.name;
  }
  EXPECT_EQ(a.hours_known, b.hours_known);
  EXPECT_EQ(a.counts.calls_by_hour, b.counts.calls_by_hour);
}

/// The history's header row as the file format has it: a new column is added here, at the
/// end, and nowhere else among the tests.
constexpr std::string_view kFormatHeader =
    "run_time,log_start,local_logons,calls_2400,calls_1200,calls_300,"
    "new_users,sysop_paged,ansi_color,bltns_read,door_use,change_phone,"
    "change_password,invalid_password,invalid_2nd_pswd,inactive_log_off,"
    "denied_access,bad_name_used,bbs_listing_added,messages_public,"
    "messages_pvt,messages_deleted,comments,downloaded_files,"
    "uploaded_files,batch_file_trans,external_trans,call_days,minutes_used,"
    "log_bytes,log_digest,last_call_day,in_call,logon_hour,logon_minute,"
    "logoff_hour,logoff_minute,called_at_column,fractional_minutes,"
    "from_month,from_day,from_year,to_month,to_day,to_year,totals_digest,"
    "first_call_date,"

    "calls_hour_00,calls_hour_01,calls_hour_02,calls_hour_03,calls_hour_04,"
    "calls_hour_05,calls_hour_06,calls_hour_07,calls_hour_08,calls_hour_09,"
    "calls_hour_10,calls_hour_11,calls_hour_12,calls_hour_13,calls_hour_14,"
    "calls_hour_15,calls_hour_16,calls_hour_17,calls_hour_18,calls_hour_19,"
    "calls_hour_20,calls_hour_21,calls_hour_22,calls_hour_23,calls_no_hour"
    "\r\n";

TEST(HistoryFile, ColumnsAreFixedAndNamedOnce) {
  const std::vector<std::string_view> columns = history_columns();
  // Compared with a literal and not with a header joined from history_columns(), so a column
  // renamed, moved or inserted fails here even when writer and reader still agree with each other.
  EXPECT_EQ(history_header_row(), kFormatHeader);
  // The file's format: these stand where they stand for good.
  EXPECT_EQ(columns[0], "run_time");
  EXPECT_EQ(columns[1], "log_start");
  EXPECT_EQ(columns[2], "local_logons");
  EXPECT_EQ(columns[26], "external_trans");
  EXPECT_EQ(columns[27], "call_days");
  EXPECT_EQ(columns[28], "minutes_used");
  EXPECT_EQ(columns[29], "log_bytes");
  EXPECT_EQ(columns[30], "log_digest");
  EXPECT_EQ(columns[kFirstFormatColumns - 1], "to_year");
  EXPECT_EQ(columns[45], "totals_digest");
  EXPECT_EQ(columns[46], "first_call_date");
  EXPECT_EQ(columns[47], "calls_hour_00");
  EXPECT_EQ(columns[70], "calls_hour_23");
  EXPECT_EQ(columns[71], "calls_no_hour");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Names must differ because fields are picked by name: row_with below would otherwise replace
    // two fields at once.
    for (std::size_t j = i + 1; j < columns.size(); ++j) EXPECT_NE(columns[i], columns[j]);
  }
  const std::string header = history_header_row();
  EXPECT_EQ(header.substr(0, 28), "run_time,log_start,local_log");
  EXPECT_EQ(header.substr(header.size() - 2), "\r\n");
}

TEST(HistoryFile, ARecordReadsBackExactly) {
  const NightRecord night = sample_night();
  const std::string row = history_record_row(night);
  // The run time has 25 characters and the log's start 8; with a comma after each that makes 35.
  EXPECT_EQ(row.substr(0, 35), "2026-12-30T05:00:07-05:30,06-14-89,");
  // RFC 4180: the text with a comma and a quote is quoted, the quote doubled.
  EXPECT_NE(row.find(",\",\"\"\",15,89,fedcba9876543210fedcba9876543210,2026-12-29,0,1,2,0,"),
            std::string::npos)
      << row;
  // Hours 20 to 23 hold 2, 0, 1, 2 (the hour modulo 3), followed by the 14 calls without an hour.
  EXPECT_EQ(row.substr(row.size() - 13), ",2,0,1,2,14\r\n");
  EXPECT_NE(row.find(",1234.5,98765432109,"), std::string::npos) << row;
  std::vector<NightRecord> nights;
  // The same row twice is accepted: the reader asks for no distinct or rising run times. The
  // second row also goes into a record already filled by the first.
  ASSERT_EQ(parse_history(history_header_row() + row + row, nights), "");
  ASSERT_EQ(nights.size(), 2u);
  expect_same(nights[0], night);
  expect_same(nights[1], night);
}

TEST(HistoryFile, TextOutsidePrintableAsciiIsWrittenAsQuestionMarks) {
  NightRecord night = sample_night();
  // Four bytes, three of them outside the printable range. Each becomes one question mark, so the
  // length stays, and the CR LF inside the text cannot end the row early.
  night.log_start = "\x82\r\n9";
  const std::string row = history_record_row(night);
  EXPECT_NE(row.find(",???9,"), std::string::npos) << row;
  // The row's own CR LF is left out of the check. A byte above 126 fails it whether char is signed
  // (then negative) or not.
  for (char c : row.substr(0, row.size() - 2)) {
    EXPECT_TRUE(c >= 32 && c <= 126) << int(c);
  }
}

TEST(HistoryFile, AnEmptyFileOrAHeaderAloneHoldsNoNights) {
  // The vector starts with a night in it, so finding it empty means something.
  std::vector<NightRecord> nights{sample_night()};
  EXPECT_EQ(parse_history("", nights), "");
  EXPECT_TRUE(nights.empty());
  EXPECT_EQ(parse_history(history_header_row(), nights), "");
  EXPECT_TRUE(nights.empty());
}

/// The record's row with the field of `column` replaced by `text` (no field of the
/// record needs quoting).
std::string row_with(std::string_view column, const std::string& text) {
  // The fields are joined as they are, without quoting, so the sample's month text of a comma and
  // a quote has to go: its comma would split the field in two. A caller whose `text` needs quotes
  // passes it already quoted. A column name that matches nothing gives the plain record.
  NightRecord night = sample_night();
  night.period.to_month_text = "06";
  std::string row;
  for (const HistoryField& field : record_fields(night)) {
    row += (row.empty() ? "" : ",") + (field.name == column ? text : field.text);
  }
  return row + "\r\n";
}

/// A single as the history writes it.
std::string single_text(float value) {
  char text[64];
  // Fixed notation without a precision gives the fewest digits that read back to the same single.
  // The longest value used here, -1e30, takes a sign and 31 digits and fits the 64 characters.
  return std::string(text,
                     std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr);
}

TEST(HistoryFile, WhatDoesNotParseIsToldByLine) {
  const std::string header = history_header_row();
  const std::string row = history_record_row(sample_night());
  std::string bad_field = row;
  bad_field.replace(row.find(",1234.5,"), 8, ",12x4.5,");
  NightRecord short_digest = sample_night();
  // Sixteen hex digits, half of what a digest has.
  short_digest.totals_digest = "fedcba9876543210";
  const std::size_t today = history_columns().size();
  NightRecord no_hours = sample_night();
  no_hours.hours_known = false;
  std::string only_first_hour = history_record_row(no_hours);
  // A night without known hours ends in 25 commas and CR LF. Going back over the CR LF and 24 of
  // those commas lands just behind the first one, which is the field calls_hour_00; the other 24
  // columns stay empty.
  only_first_hour.insert(only_first_hour.size() - 2 - kHoursOfDay, "3");
  const auto fields_not = [](std::size_t got, std::size_t named) {
    return "line 2: " + std::to_string(got) + " fields, not " + std::to_string(named);
  };
  // Each case spoils one thing. An empty line counts as one empty field, so it fails on the field
  // count. The run time case keeps the row from its offset on and so reads "2026-12-30
  // 05:00-05:30". A header may stop at any column from the 45th to the last of today's, but may
  // neither stop earlier nor go on past it.
  const struct {
    const char* name;
    std::string bytes;
    std::string problem;  // how the reason begins
  } cases[] = {
      {"no CR LF at the end", header + row.substr(0, row.size() - 2), "line 2: the last line"},
      {"LF alone", header + row.substr(0, row.size() - 2) + "\n", "line 2: a line that does not"},
      {"another header", "date,calls\r\n", "line 1: not the header row"},
      {"a column more", header + row.substr(0, row.size() - 2) + ",1\r\n",
       fields_not(today + 1, today)},
      {"a column less", header + row.substr(row.find(',') + 1), fields_not(today - 1, today)},
      {"a record of today under an earlier header", first_format_header() + row,
       fields_not(today, kFirstFormatColumns)},
      {"a header short of the first format's columns",
       header.substr(0, header.find(",to_year")) + "\r\n", "line 1: not the header row"},
      {"a header of a column past today's", header.substr(0, header.size() - 2) + ",x\r\n",
       "line 1: not the header row"},
      {"a totals digest that is none", header + history_record_row(short_digest),
       "line 2: \"fedcba9876543210\" is no totals_digest"},
      {"a first call's date of another shape", header + row_with("first_call_date", "12-29-26"),
       "line 2: \"12-29-26\" is no first_call_date"},
      {"a first call on a day no month has", header + row_with("first_call_date", "2026-02-29"),
       "line 2: \"2026-02-29\" is no first_call_date"},
      {"a number that is none", header + bad_field, "line 2: \"12x4.5\" is no minutes_used"},
      {"a run time of another shape", header + "2026-12-30 05:00" + row.substr(19),
       "line 2: \"2026-12-30 05:00"},
      {"a byte beyond ASCII", header + row + "\x82" + row, "line 3: a byte that is no"},
      {"an open quote", header + row + "\"", "line 3: a quoted field is not closed"},
      {"an empty line", header + "\r\n", "line 2: 1 fields"},
      {"calls by hour with one hour empty", header + row_with("calls_hour_05", ""),
       "line 2: calls by hour in some of their columns and not in the others"},
      {"calls by hour with the first hour alone", header + only_first_hour,
       "line 2: calls by hour in some of their columns and not in the others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<NightRecord> nights;
    const std::string problem = parse_history(c.bytes, nights);
    // Only the beginning is compared, since some reasons go on with details. A file that parses
    // gives "", which matches none of the beginnings.
    EXPECT_EQ(problem.substr(0, std::string(c.problem).size()), c.problem) << problem;
    // A run is refused the file, with the same reason, whichever of its nights it keeps.
    for (const bool last_only : {false, true}) {
      MemoryFileSystem fs;
      fs.add_directory("data/");
      fs.put("data/KESTRO.HIS", c.bytes);
      // Filled although load_history throws: the caller gets the bare reason here and the worded
      // one in the error.
      std::string told;
      try {
        load_history(fs, "data/", &told, last_only);
        // Records the failure and goes on, so the remaining cases still run.
        ADD_FAILURE() << "loaded";
      } catch (const RunError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::file_failure);
        EXPECT_EQ(error.reason(), "does not parse: " + problem);
      }
      EXPECT_EQ(told, problem);
    }
  }
}

TEST(HistoryFile, EveryStateTheScanCanLeaveReadsBack) {
  // Every value a two-character field of the log reads as, whatever its characters.
  std::set<float> two_characters{column_number("", 1, 2)};
  // Goes through all 256 one-character fields and all 65536 two-character ones. The set keeps just
  // the distinct numbers, so the file built below stays small.
  for (int first = 0; first < 256; ++first) {
    const std::string one(1, static_cast<char>(first));
    two_characters.insert(column_number(one, 1, 2));
    for (int second = 0; second < 256; ++second) {
      two_characters.insert(column_number(one + static_cast<char>(second), 1, 2));
    }
  }
  // The set is ordered, so its first and last elements are the bounds, which come from "-9" and
  // "99". They are the range the reader allows in the hour, minute, day and year columns.
  EXPECT_EQ(*two_characters.begin(), -9);
  EXPECT_EQ(*two_characters.rbegin(), 99);
  std::vector<std::pair<std::string_view, float>> states;
  for (float value : two_characters) {
    for (std::string_view column : {"logon_hour", "logon_minute", "logoff_hour", "logoff_minute",
                                    "from_day", "from_year", "to_day", "to_year"}) {
      states.emplace_back(column, value);
    }
    // A call past midnight keeps 24 more on a log-off hour below a start hour of 99 at most.
    if (value < 99) states.emplace_back("logoff_hour", value + 24);
  }
  // Counts stop at 2^24, where a single no longer counts by one.
  for (float value : {0.0f, 1.0f, 16777216.0f}) {
    for (std::string_view column : {"calls_2400", "external_trans", "call_days", "door_use",
                                    "calls_hour_00", "calls_hour_23", "calls_no_hour"}) {
      states.emplace_back(column, value);
    }
    // Among the counts tried here door_use alone may be negative; the next test has calls_2400
    // refuse -1. For 0 the text becomes "-0", which has to read as well.
    states.emplace_back("door_use", -value);
  }
  for (float value : {0.0f, 1.0f}) states.emplace_back("in_call", value);
  for (float value : {0.0f, 1.0f, 75.0f}) states.emplace_back("called_at_column", value);
  // KESTRO.CFG hands in any last call day; the minutes of a night may be anything.
  for (float value : {-1e30f, 1e30f}) {
    // Written without an exponent, as 31 digits, since that is how the history writes its numbers.
    states.emplace_back("last_call_day", value);
    states.emplace_back("minutes_used", value);
  }
  std::string bytes = history_header_row();
  // All states go into one file, one row each, so a refused value is told by its line: state
  // number n, counted from 0, stands on line n + 2.
  for (const auto& [column, value] : states) bytes += row_with(column, single_text(value));
  // The month texts as a run writes them, from the shortest line on.
  for (const char* month : {"", "0", ",\"", "??"}) {
    // The month of a comma and a quote is handed over in its quoted form, because row_with does no
    // quoting. For the empty month, month[0] is the terminating zero, so the test is valid there
    // too.
    bytes += row_with("from_month", month[0] == ',' ? "\",\"\"\"" : month);
  }
  std::vector<NightRecord> nights;
  EXPECT_EQ(parse_history(bytes, nights), "");
  // The four are the month rows. The count shows that reading went through to the last row.
  EXPECT_EQ(nights.size(), states.size() + 4);
}

TEST(HistoryFile, AStateNoRunCanLeaveIsToldByLineAndColumn) {
  // The values lie just outside a column's range or are fractions where whole numbers are due.
  // 16777217 matters most: as a single it rounds to 16777216, which is allowed, so the range has
  // to be checked before the number is narrowed to a single.
  const struct {
    const char* column;
    const char* text;
    const char* says;  // what the reason ends with
  } cases[] = {
      {"logon_hour", "100", "a number from -9 to 99)"},
      {"logon_minute", "-10", "a number from -9 to 99)"},
      {"in_call", "7", "a whole number from 0 to 1)"},
      {"in_call", "1e30", "a whole number from 0 to 1)"},
      {"in_call", "0.5", "a whole number from 0 to 1)"},
      {"called_at_column", "500", "a whole number from 0 to 75)"},
      {"called_at_column", "7.5", "a whole number from 0 to 75)"},
      {"logoff_hour", "123.5", "a number from -9 to 123)"},
      {"to_year", "-9.5", "a number from -9 to 99)"},
      {"calls_2400", "-1", "a whole number from 0 to 16777216)"},
      {"denied_access", "2.5", "a whole number from 0 to 16777216)"},
      {"call_days", "16777217", "a whole number from 0 to 16777216)"},
      {"door_use", "-16777217", "a whole number from -16777216 to 16777216)"},
      {"to_month", "Jun", "at most 2 characters)"},
      {"calls_hour_07", "-1", "a whole number from 0 to 16777216)"},
      {"calls_no_hour", "0.5", "a whole number from 0 to 16777216)"},
  };
  // No column has an empty name, so this is the sample record with nothing replaced.
  const std::string good = row_with("", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + c.text);
    std::vector<NightRecord> nights{sample_night()};
    const std::string problem =
        parse_history(history_header_row() + good + row_with(c.column, c.text) + good, nights);
    const std::string begins =
        "line 3: " + std::string(c.column) + " is \"" + c.text + "\", which no run writes (";
    EXPECT_EQ(problem.substr(0, begins.size()), begins) << problem;
    // Compares the end of the reason. The minimum keeps the start position from wrapping below
    // zero when the reason is shorter than the text expected, in which case substr would throw
    // instead of the check failing.
    EXPECT_EQ(problem.substr(problem.size() - std::min(problem.size(), std::strlen(c.says))),
              c.says);
    EXPECT_EQ(nights.size(), 1u);
  }
}

/// Bytes handed out a few at a time, or endlessly the same.
class DribbledBytes final : public ByteSource {
 public:
  DribbledBytes(std::string bytes, std::size_t step, bool endless = false)
      : bytes_(std::move(bytes)), step_(step), endless_(endless) {}
  std::size_t read(char* buffer, std::size_t size) override {
    // Starts over before the amount is worked out, so an endless source with any bytes never
    // returns 0, which a reader takes for the end.
    if (endless_ && at_ == bytes_.size()) at_ = 0;
    // The least of what is asked for, the step and what is left. At the end of a source that is
    // not endless this is 0.
    const std::size_t n = std::min({size, step_, bytes_.size() - at_});
    bytes_.copy(buffer, n, at_);
    at_ += n;
    handed_ += n;
    return n;
  }
  // The size is unknown, as with a pipe, so the reader must find the end by reading.
  std::optional<std::uint64_t> size() override { return std::nullopt; }
  // Counts all bytes given out, repeated ones included, so it shows how far a reader went into an
  // endless source.
  std::uint64_t handed() const { return handed_; }

 private:
  std::string bytes_;
  std::size_t step_;
  bool endless_;
  std::size_t at_ = 0;
  std::uint64_t handed_ = 0;
};

TEST(HistoryFile, RowsReadInAnyPiecesReadAsTheWholeFile) {
  const std::string header = history_header_row();
  const std::string row = history_record_row(sample_night());
  // Grown to at least 196608 bytes, three times the longest row allowed, so the rows have to pass
  // through a buffer that cannot hold the whole file.
  std::string many = header;
  while (many.size() < 3 * (std::size_t{1} << 16)) many += row;
  // After the two long files with good rows in front, the others put the trouble where a cut
  // between two reads could change the verdict: a CR whose LF never comes, a CR in the middle of a
  // row, a quote that stays open over the row end, an empty line.
  const std::string files[] = {
      many,
      many + "\x82" + row,
      many + row.substr(0, row.size() - 1),
      header + row + "\"" + row,
      header + row.substr(0, 80) + "\r" + row,
      header + row.substr(0, 50) + "\r",
      header + "\r\n",
  };
  for (const std::string& file : files) {
    std::vector<NightRecord> whole;
    // The verdict on the file read from memory is the measure for the reads in pieces.
    const std::string problem = parse_history(file, whole);
    // One byte at a time separates each CR from its LF; 65535 is one less than the longest row.
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{65535}}) {
      SCOPED_TRACE(problem + " in pieces of " + std::to_string(step));
      DribbledBytes source(file, step);
      std::string copy;
      HistoryReader reader(source, &copy);
      std::size_t n = 0;
      for (NightRecord night; reader.next(night); ++n) {
        // Guards the index should a read in pieces yield more nights than the whole file did; the
        // count itself is compared below for files that parse.
        if (n < whole.size()) {
          EXPECT_EQ(history_record_row(night), history_record_row(whole[n]));
        }
      }
      EXPECT_EQ(reader.problem(), problem);
      if (problem.empty()) {
        EXPECT_EQ(n, whole.size());
        // A file that parses has been read to its end, so the copy must hold all its bytes, header
        // included and each once.
        EXPECT_EQ(copy, file);
      }
    }
  }
}

TEST(HistoryFile, ARowWithoutEndIsReadNoFurtherThanTheLongestRow) {
  // The longest row there may be, LF included, and one byte more.
  const std::string longest = std::string(kLongestHistoryRow - 2, 'x') + "\r\n";
  for (const std::string& file : {longest, "x" + longest}) {
    std::vector<NightRecord> nights;
    EXPECT_EQ(parse_history(file, nights),
              file == longest ? "line 1: not the header row of this program's columns"
                              : "line 1: longer than 65536 bytes");
  }
  // Neither text has an LF. The second opens and closes quotes over and over, so quoting must not
  // get round the limit.
  for (const std::string& endless : {std::string("1234567890"), std::string("\"abc")}) {
    SCOPED_TRACE(endless);
    // The step is 1 MiB, well above the limit, so what the reader asks for decides how much it
    // gets.
    DribbledBytes source(endless, std::size_t{1} << 20, /*endless=*/true);
    HistoryReader reader(source);
    NightRecord night;
    EXPECT_FALSE(reader.next(night));
    EXPECT_EQ(reader.problem(), "line 1: longer than 65536 bytes");
    // At most 196608 bytes may be taken before giving up; without a bound the loop would not end.
    EXPECT_LE(source.handed(), 3 * kLongestHistoryRow);
  }
}

TEST(HistoryFile, LoadTellsOffFromOnAndFailsAsTheTotalsDo) {
  {
    MemoryFileSystem fs;
    fs.add_directory("data/");
    EXPECT_FALSE(load_history(fs, "data/").on);
  }
  {
    MemoryFileSystem fs;
    // An empty file is enough to switch the history on, and holds no nights.
    fs.put("data/KESTRO.HIS", "");
    const History history = load_history(fs, "data/");
    EXPECT_TRUE(history.on);
    EXPECT_TRUE(history.nights.empty());
  }
  const struct {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*make)(MemoryFileSystem&);
    ErrorKind kind;
  } failures[] = {
      {"a link to nothing", [](MemoryFileSystem& fs) { fs.put_link("data/KESTRO.HIS", "GONE"); },
       ErrorKind::path_not_found},
      {"a FIFO",
       [](MemoryFileSystem& fs) {
         fs.put_special("data/KESTRO.HIS", MemoryFileSystem::Special::fifo);
       },
       ErrorKind::access_denied},
      {"a directory", [](MemoryFileSystem& fs) { fs.add_directory("data/KESTRO.HIS/"); },
       ErrorKind::access_denied},
      {"no header", [](MemoryFileSystem& fs) { fs.put("data/KESTRO.HIS", "1,2\r\n"); },
       ErrorKind::file_failure},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    // The directory is there in each case, so the failure comes from the entry itself.
    fs.add_directory("data/");
    c.make(fs);
    try {
      load_history(fs, "data/");
      ADD_FAILURE() << "loaded";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), c.kind);
    }
  }
}

TEST(HistoryFile, SaveAppendsOneRecordAfterTheOldBytes) {
  MemoryFileSystem fs;
  // The file has to exist beforehand, since the history is kept only where its entry is found.
  fs.put("data/KESTRO.HIS", "");
  const NightRecord night = sample_night();
  for (int nights = 1; nights <= 3; ++nights) {
    // Loaded anew each time: save_history writes the bytes of the history it is given plus one
    // record, so a copy loaded earlier would drop the nights saved since. The first round starts
    // from an empty file and must add the header, the later ones must not repeat it.
    const History history = load_history(fs, "data/");
    FileReplacements files(fs);
    save_history(files, "data/", history, night);
    files.commit();
    std::string expected = history_header_row();
    for (int i = 0; i < nights; ++i) expected += history_record_row(night);
    EXPECT_EQ(fs.contents("data/KESTRO.HIS"), expected);
  }
}

TEST(HistoryFile, AnEarlierFormatReadsAndTheNextSaveWritesTodaysHeader) {
  NightRecord night = sample_night();
  // Rows as an earlier version, or an operator's editor, may have left them: a number in
  // another form, a quoted field that needs no quotes.
  std::string first = first_format_row(night);
  // Both spellings read as the same values, but a save that wrote the old records afresh from
  // those values would lose them. They show that old rows are carried over as bytes.
  first.replace(first.find(",1234.5,"), 8, ",1234.50,");
  first.replace(first.find(",06,14,89,"), 10, ",\"06\",14,89,");
  const std::string second = first_format_row(night);
  MemoryFileSystem fs;
  fs.put("data/KESTRO.HIS", first_format_header() + first + second);

  const History history = load_history(fs, "data/");
  ASSERT_EQ(history.nights.size(), 2u);
  for (const NightRecord& read : history.nights) {
    EXPECT_EQ(read.totals_digest, "");
    EXPECT_EQ(read.first_call_date, "");
    EXPECT_FALSE(read.hours_known);
    // All zeros, just like a night without a call, so hours_known alone tells the two apart.
    EXPECT_EQ(read.counts.calls_by_hour, CallHours{});
    EXPECT_EQ(read.counts.minutes_used, 1234.5);
    EXPECT_EQ(read.period.from_month_text, "06");
  }

  FileReplacements files(fs);
  save_history(files, "data/", history, night);
  files.commit();
  // Every old row as it was, with an empty field for each column it lacked.
  const std::string lacked(history_columns().size() - kFirstFormatColumns, ',');
  const std::string old_rows = history_header_row() + first.substr(0, first.size() - 2) + lacked +
                               "\r\n" + second.substr(0, second.size() - 2) + lacked + "\r\n";
  const std::string saved = fs.contents("data/KESTRO.HIS");
  EXPECT_EQ(saved, old_rows + history_record_row(night));
  // A history already under today's header comes back unchanged, so converting twice adds nothing.
  EXPECT_EQ(history_in_current_columns(load_history(fs, "data/")), saved);

  // A header alone is rewritten too; an empty file gets today's header.
  History header_alone;
  // Only the bytes are set, so the result has to come from them and not from the nights.
  header_alone.bytes = first_format_header();
  EXPECT_EQ(history_in_current_columns(header_alone), history_header_row());
  EXPECT_EQ(history_in_current_columns(History{}), history_header_row());
}

// The format before the calls by hour: the first call's date its last column. Its records read
// with no hours known, not with hours of no call, and are written again as they were.
TEST(HistoryFile, ARecordWrittenBeforeTheCallsByHourKnowsNone) {
  const NightRecord night = sample_night();
  const std::vector<std::string_view> columns = history_columns();
  // The 72 columns less the 25 for calls by hour. The assertion below ties the number to the
  // column it stands for.
  const std::size_t before_hours = 47;
  ASSERT_EQ(columns[before_hours - 1], "first_call_date");
  std::string header;
  for (std::size_t k = 0; k < before_hours; ++k) header += (k ? "," : "") + std::string(columns[k]);
  header += "\r\n";
  std::string row = history_record_row(night);
  for (std::size_t k = columns.size(); k > before_hours; --k) row.erase(row.rfind(','));
  row = row.substr(0, row.find("\r\n")) + "\r\n";
  MemoryFileSystem fs;
  fs.put("data/KESTRO.HIS", header + row);
  const History history = load_history(fs, "data/");
  ASSERT_EQ(history.nights.size(), 1u);
  EXPECT_FALSE(history.nights[0].hours_known);
  EXPECT_EQ(history.nights[0].counts.calls_by_hour, CallHours{});
  EXPECT_EQ(history.nights[0].totals_digest, night.totals_digest);
  EXPECT_EQ(history.nights[0].counts.calls_2400, night.counts.calls_2400);
  // Written again: the old row and 25 empty fields; a record that knows no hours writes
  // none, and reads back the same.
  const std::string rewritten = history_in_current_columns(history);
  EXPECT_EQ(rewritten, history_header_row() + row.substr(0, row.size() - 2) +
                           std::string(kHoursOfDay + 1, ',') + "\r\n");
  // The record as read writes the very row that the conversion made by adding commas to the old
  // bytes, so both ways of writing unknown hours agree.
  EXPECT_EQ(history_record_row(history.nights[0]), rewritten.substr(history_header_row().size()));
}

TEST(HistoryFile, TheLastRecordsTotalsDigestIsSetAndNothingElse) {
  NightRecord night = sample_night();
  const std::string digest = "00112233445566778899aabbccddeeff";
  // An earlier record with a digest of its own, which has to stay as it was.
  const std::string before = history_header_row() + history_record_row(night);
  NightRecord unnamed = night;
  unnamed.totals_digest = "";
  std::string quoted = history_record_row(night);
  // The log's start becomes a quoted field that holds commas and a doubled quote. A search that
  // counted commas from the front of the row without minding quotes would land in the wrong
  // column.
  quoted.replace(quoted.find(",06-14-89,"), 10, ",\"0,6\"\",,\",");
  const struct {
    const char* name;
    std::string last;  // the last row
  } cases[] = {
      {"a digest there", history_record_row(night)},
      {"an empty column", history_record_row(unnamed)},
      {"quoted fields with commas before it", quoted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& last = c.last;
    const std::string bytes = before + last;
    const std::string changed = with_last_totals_digest(bytes, digest);
    // The digest is the field before the first call's date, the last one.
    std::string expected = last;
    // The digest's field ends at the comma before the first call's date and the
    // calls by hour, the last 26 fields.
    std::size_t end = expected.size() - 2;
    // k runs from 0 to 25, which makes 26 steps back, one comma each, from the CR to the comma
    // that closes the digest.
    for (std::size_t k = 0; k <= kHoursOfDay + 1; ++k) end = expected.rfind(',', end - 1);
    // With an empty digest the character before `end` is already the comma that opens the field,
    // so begin equals end and the replacement below is a plain insertion.
    const std::size_t begin = expected.rfind(',', end - 1) + 1;
    expected.replace(begin, end - begin, digest);
    EXPECT_EQ(expected.substr(expected.size() - 13), ",2,0,1,2,14\r\n");
    EXPECT_EQ(changed, before + expected);
    std::vector<NightRecord> nights;
    ASSERT_EQ(parse_history(changed, nights), "");
    EXPECT_EQ(nights.back().totals_digest, digest);
    EXPECT_EQ(nights.front().totals_digest, night.totals_digest);
  }
}

TEST(HistoryFile, ACallDateTakesTheCenturyOfTheFiftyYearsUpToTheRun) {
  // For a run on 2027-01-05 the year 77 shows the edge: 5 January is exactly 50 years back and
  // gives 1977, while 4 January would be a day beyond that and so becomes 2077. Year 0 gives 2000,
  // a leap year with a 29 February; 2026 has none. A blank may stand before a one-digit month but
  // not after it.
  const struct {
    const char* month;
    float day;
    float year;
    const char* run_date;
    const char* date;
  } cases[] = {
      {"12", 14, 26, "2027-01-05", "2026-12-14"},  // the night before a new year's run
      {"01", 5, 27, "2027-01-05", "2027-01-05"},
      {"06", 14, 89, "2027-01-05", "1989-06-14"},
      {"01", 5, 77, "2027-01-05", "1977-01-05"},  // 50 years before, to the day
      {"01", 4, 77, "2027-01-05", "2077-01-04"},  // a day more: after the run instead
      {"01", 6, 27, "2027-01-05", "2027-01-06"},  // a clock a day fast
      {"12", 31, 99, "2000-01-01", "1999-12-31"},
      {"02", 29, 0, "2027-01-05", "2000-02-29"},
      {"02", 29, 24, "2027-01-05", "2024-02-29"},
      {" 7", 4, 26, "2027-01-05", "2026-07-04"},
      {"02", 29, 26, "2027-01-05", ""},  // no such day that year
      {"04", 31, 26, "2027-01-05", ""},
      {"13", 1, 26, "2027-01-05", ""},
      {"00", 1, 26, "2027-01-05", ""},
      {"7 ", 4, 26, "2027-01-05", ""},
      {"1", 4, 26, "2027-01-05", ""},
      {"", 0, 0, "2027-01-05", ""},  // a call line cut short
      {"-1", 4, 26, "2027-01-05", ""},
      {"12", 0, 26, "2027-01-05", ""},
      {"12", 32, 26, "2027-01-05", ""},
      {"12", 14.5f, 26, "2027-01-05", ""},
      {"12", 14, -1, "2027-01-05", ""},
      {"12", 14, 26.5f, "2027-01-05", ""},
      {"12", 14, 26, "2027-13-05", ""},  // a run date that is none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.month) + "-" + std::to_string(c.day) + "-" + std::to_string(c.year) +
                 " on " + c.run_date);
    EXPECT_EQ(call_date(c.month, c.day, c.year, c.run_date), c.date);
  }
  // A scan without a call line dates nothing; the views then show the run's date, marked.
  ScanPeriod period{"12", 1, 26, "12", 14, 26};
  EXPECT_EQ(first_call_date(period, "2027-01-05"), "");
  period.first_call_known = true;
  period.first_month_text = "12";
  period.first_day = 13;
  period.first_year = 26;
  EXPECT_EQ(first_call_date(period, "2027-01-05"), "2026-12-13");
  NightRecord night = sample_night();
  EXPECT_EQ(shown_night_date(night), "2026-12-29");
  night.first_call_date = "";
  // The date part of the sample's run time with the mark after it.
  EXPECT_EQ(shown_night_date(night), "2026-12-30*");
}

TEST(HistoryFile, RunTimeCarriesTheOffset) {
  // 18007 seconds into the day are 05:00:07, and an offset of 3600 seconds is written +01:00.
  EXPECT_EQ(iso_local_time({2026, 12, 30, ticks_for_seconds(5 * 3600 + 7), 3600}),
            "2026-12-30T05:00:07+01:00");
  // A fraction of a second is cut off, not rounded, or 23:59:59.9 would run over into the next
  // day. The offset of -9000 seconds is two and a half hours, with the sign before the whole of
  // it.
  EXPECT_EQ(iso_local_time({1999, 1, 2, ticks_for_seconds(86399.9), -9000}),
            "1999-01-02T23:59:59-02:30");
  EXPECT_EQ(iso_local_time({2026, 6, 1, 0, 0}), "2026-06-01T00:00:00+00:00");
}

// The digest lives in scan; it is tested here beside the records that hold it.
TEST(LogDigest, TheSameHoweverTheBytesAreHandedIn) {
  std::string bytes;
  // Runs until there are two whole pieces and a part of a third, with numbers that vary from line
  // to line so that the pieces differ in content.
  for (std::size_t i = 0; bytes.size() < 2 * kDigestPieceSize + 12345; ++i) {
    bytes += "line " + std::to_string(i * 7919 % 100003) + "\r\n";
  }
  LogDigest whole;
  whole.add(bytes);
  for (std::size_t step : {std::size_t{1} << 16, kDigestPieceSize, std::size_t{999983}}) {
    LogDigest pieces;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      pieces.add(std::string_view(bytes).substr(at, step));
    }
    // whole.hex() is asked for again in each round and further down, so asking must not change the
    // digest.
    EXPECT_EQ(pieces.hex(), whole.hex()) << step;
    EXPECT_EQ(pieces.bytes(), bytes.size());
  }
  // One byte changed anywhere, or one byte more or less, changes the digest.
  for (std::size_t at :
       {std::size_t{0}, kDigestPieceSize - 1, kDigestPieceSize, bytes.size() - 1}) {
    std::string other = bytes;
    other[at] ^= 1;
    LogDigest changed;
    changed.add(other);
    EXPECT_NE(changed.hex(), whole.hex()) << at;
  }
  LogDigest shorter;
  shorter.add(std::string_view(bytes).substr(0, bytes.size() - 1));
  EXPECT_NE(shorter.hex(), whole.hex());
  // Exactly one whole piece, and nothing at all, are digests of their own.
  LogDigest one_piece;
  // Ends exactly on a piece's border, with nothing left over for a last part.
  one_piece.add(std::string_view(bytes).substr(0, kDigestPieceSize));
  LogDigest none;
  EXPECT_NE(one_piece.hex(), none.hex());
  // Even with no bytes added the digest has its full 32 characters, the length a record's digest
  // must have.
  EXPECT_EQ(none.hex().size(), 32u);
}

}  // namespace
}  // namespace kestro
