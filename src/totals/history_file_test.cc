#include "totals/history_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_file_system.h"
#include "textio/log_digest.h"
#include "textio/run_error.h"

namespace kestro {
namespace {

/// A record whose every field differs from its neighbours', with fractions, a negative
/// count, a call over midnight and texts that need quoting.
NightRecord sample_night() {
  NightRecord night;
  night.run_time = "2026-12-30T05:00:07-05:30";
  night.log_start = "06-14-89";
  float value = 1;
  for (const TallyCounter& counter : kTallyCounters) night.counts.*counter.field = value++;
  night.counts.door_use = -3;
  night.counts.call_days = 2;
  night.counts.minutes_used = 1234.5;
  night.log_bytes = 98765432109;
  night.log_digest = "0123456789abcdef0123456789abcdef";
  night.last_call_day = 15;
  night.call = {23, 59, 24.5f, 7, 1, 60, true};
  // A month text is the log's two characters, whatever they are.
  night.period = {"06", 14, 89, ",\"", 15, 89};
  return night;
}

void expect_same(const NightRecord& a, const NightRecord& b) {
  EXPECT_EQ(history_record_row(a), history_record_row(b));
  EXPECT_EQ(a.run_time, b.run_time);
  EXPECT_EQ(a.period.to_month_text, b.period.to_month_text);
  EXPECT_EQ(a.call.logoff_hour, b.call.logoff_hour);
  EXPECT_EQ(a.call.fractional_minutes, b.call.fractional_minutes);
  EXPECT_EQ(a.counts.minutes_used, b.counts.minutes_used);
  EXPECT_EQ(a.log_bytes, b.log_bytes);
  for (const TallyCounter& counter : kTallyCounters) {
    EXPECT_EQ(a.counts.*counter.field, b.counts.*counter.field) << counter.name;
  }
}

TEST(HistoryFile, ColumnsAreFixedAndNamedOnce) {
  const std::vector<std::string_view> columns = history_columns();
  ASSERT_EQ(columns.size(), 2 + 25 + 2 + 2 + 8 + 6u);
  // The file's format: these stand where they stand for good.
  EXPECT_EQ(columns[0], "run_time");
  EXPECT_EQ(columns[1], "log_start");
  EXPECT_EQ(columns[2], "local_logons");
  EXPECT_EQ(columns[26], "external_trans");
  EXPECT_EQ(columns[27], "call_days");
  EXPECT_EQ(columns[28], "minutes_used");
  EXPECT_EQ(columns[29], "log_bytes");
  EXPECT_EQ(columns[30], "log_digest");
  EXPECT_EQ(columns.back(), "to_year");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    for (std::size_t j = i + 1; j < columns.size(); ++j) EXPECT_NE(columns[i], columns[j]);
  }
  const std::string header = history_header_row();
  EXPECT_EQ(header.substr(0, 28), "run_time,log_start,local_log");
  EXPECT_EQ(header.substr(header.size() - 2), "\r\n");
}

TEST(HistoryFile, ARecordReadsBackExactly) {
  const NightRecord night = sample_night();
  const std::string row = history_record_row(night);
  EXPECT_EQ(row.substr(0, 35), "2026-12-30T05:00:07-05:30,06-14-89,");
  // RFC 4180: the text with a comma and a quote is quoted, the quote doubled.
  EXPECT_NE(row.find(",\",\"\"\",15,89\r\n"), std::string::npos) << row;
  EXPECT_NE(row.find(",1234.5,98765432109,"), std::string::npos) << row;
  std::vector<NightRecord> nights;
  ASSERT_EQ(parse_history(history_header_row() + row + row, nights), "");
  ASSERT_EQ(nights.size(), 2u);
  expect_same(nights[0], night);
  expect_same(nights[1], night);
}

TEST(HistoryFile, TextOutsidePrintableAsciiIsWrittenAsQuestionMarks) {
  NightRecord night = sample_night();
  night.log_start = "\x82\r\n9";
  const std::string row = history_record_row(night);
  EXPECT_NE(row.find(",???9,"), std::string::npos) << row;
  for (char c : row.substr(0, row.size() - 2)) {
    EXPECT_TRUE(c >= 32 && c <= 126) << int(c);
  }
}

TEST(HistoryFile, AnEmptyFileOrAHeaderAloneHoldsNoNights) {
  std::vector<NightRecord> nights{sample_night()};
  EXPECT_EQ(parse_history("", nights), "");
  EXPECT_TRUE(nights.empty());
  EXPECT_EQ(parse_history(history_header_row(), nights), "");
  EXPECT_TRUE(nights.empty());
}

TEST(HistoryFile, WhatDoesNotParseIsToldByLine) {
  const std::string header = history_header_row();
  const std::string row = history_record_row(sample_night());
  std::string bad_field = row;
  bad_field.replace(row.find(",1234.5,"), 8, ",12x4.5,");
  const struct {
    const char* name;
    std::string bytes;
    const char* problem;  // how the reason begins
  } cases[] = {
      {"no CR LF at the end", header + row.substr(0, row.size() - 2), "line 2: the last line"},
      {"LF alone", header + row.substr(0, row.size() - 2) + "\n", "line 2: a line that does not"},
      {"another header", "date,calls\r\n", "line 1: not the header row"},
      {"a column more", header + row.substr(0, row.size() - 2) + ",1\r\n", "line 2: 46 fields"},
      {"a column less", header + row.substr(row.find(',') + 1), "line 2: 44 fields"},
      {"a number that is none", header + bad_field, "line 2: \"12x4.5\" is no minutes_used"},
      {"a run time of another shape", header + "2026-12-30 05:00" + row.substr(19),
       "line 2: \"2026-12-30 05:00"},
      {"a byte beyond ASCII", header + row + "\x82" + row, "line 3: a byte that is no"},
      {"an open quote", header + row + "\"", "line 3: a quoted field is not closed"},
      {"an empty line", header + "\r\n", "line 2: 1 fields"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<NightRecord> nights{sample_night()};
    const std::string problem = parse_history(c.bytes, nights);
    EXPECT_EQ(problem.substr(0, std::string(c.problem).size()), c.problem) << problem;
    // Nothing read is kept from a file that does not parse.
    EXPECT_EQ(nights.size(), 1u);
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
    fs.put("data/KESTRO.HIS", "");
    const History history = load_history(fs, "data/");
    EXPECT_TRUE(history.on);
    EXPECT_TRUE(history.nights.empty());
  }
  const struct {
    const char* name;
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
  fs.put("data/KESTRO.HIS", "");
  const NightRecord night = sample_night();
  for (int nights = 1; nights <= 3; ++nights) {
    const History history = load_history(fs, "data/");
    FileReplacements files(fs);
    save_history(files, "data/", history, night);
    files.commit();
    std::string expected = history_header_row();
    for (int i = 0; i < nights; ++i) expected += history_record_row(night);
    EXPECT_EQ(fs.contents("data/KESTRO.HIS"), expected);
  }
}

TEST(HistoryFile, RunTimeCarriesTheOffset) {
  EXPECT_EQ(iso_local_time({2026, 12, 30, ticks_for_seconds(5 * 3600 + 7), 3600}),
            "2026-12-30T05:00:07+01:00");
  EXPECT_EQ(iso_local_time({1999, 1, 2, ticks_for_seconds(86399.9), -9000}),
            "1999-01-02T23:59:59-02:30");
  EXPECT_EQ(iso_local_time({2026, 6, 1, 0, 0}), "2026-06-01T00:00:00+00:00");
}

// The digest lives in textio; it is tested here beside the records that hold it.
TEST(LogDigest, TheSameHoweverTheBytesAreHandedIn) {
  std::string bytes;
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
  one_piece.add(std::string_view(bytes).substr(0, kDigestPieceSize));
  LogDigest none;
  EXPECT_NE(one_piece.hex(), none.hex());
  EXPECT_EQ(none.hex().size(), 32u);
}

}  // namespace
}  // namespace kestro
