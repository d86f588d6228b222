#include "totals/totals_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "commit/file_replacement.h"
#include "files/run_error.h"
#include "testing/board_builders.h"
#include "testing/memory_file_system.h"
#include "testing/random_fields.h"
#include "textio/number_text.h"
#include "textio/text_reader.h"

namespace kestro {
namespace {

/// KESTRO.DAT saved on its own, through the commit that a run makes with KESTRO.CFG.
void save_totals_alone(FileSystem& fs, const std::string& data_dir, const CallTally& tally,
                       const ScanPeriod& period, const TotalsExtras& extras) {
  FileReplacements files(fs);
  save_totals(files, data_dir, tally, period, extras);
  files.commit();
}

/// KESTRO.DAT opened and read as pass 2 of a run does.
void load_totals_from(FileSystem& fs, const std::string& data_dir, PriorTotals& prior,
                      ScanPeriod& period, TotalsExtras& extras) {
  TextReader reader = open_totals(fs, data_dir);
  load_totals(reader, prior, period, extras);
}

// The counts of the board's first run (see first_run_totals).
CallTally first_run_tally() { return first_run_totals().tally; }

const std::string kFirstRunFile = totals_file_bytes(first_run_totals());

ErrorKind load_error(MemoryFileSystem& fs, const std::string& data_dir) {
  PriorTotals prior;
  ScanPeriod period;
  TotalsExtras extras;
  try {
    load_totals_from(fs, data_dir, prior, period, extras);
  } catch (const RunError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "load_totals did not fail";
  return ErrorKind::illegal_function_call;
}

TEST(TotalsFileTest, FirstRunWritesThreeLines) {
  MemoryFileSystem fs;
  fs.add_directory("BBS/");
  ScanPeriod period;
  period.from_day = 5;
  period.from_year = 91;
  save_totals_alone(fs, "BBS/", first_run_tally(), period, TotalsExtras{});
  EXPECT_EQ(fs.contents("BBS/KESTRO.DAT"), kFirstRunFile);
  EXPECT_EQ(fs.open_count(), 0);
}

TEST(TotalsFileTest, SecondRunDoublesTheCountsAndKeepsTheStoredStart) {
  MemoryFileSystem fs;
  fs.put("KESTRO.DAT", kFirstRunFile);

  // This run's log starts on another date; the stored start stays.
  ScanPeriod period{"03", 12, 92, "04", 2, 92};
  PriorTotals prior;
  TotalsExtras extras;
  load_totals_from(fs, "", prior, period, extras);
  EXPECT_EQ(fs.open_count(), 0);
  EXPECT_EQ(period.from_month_text, "03");
  EXPECT_EQ(period.from_day, 5);
  EXPECT_EQ(period.from_year, 91);
  EXPECT_EQ(period.to_month_text, "04");
  EXPECT_EQ(period.to_day, 2);
  EXPECT_EQ(period.to_year, 92);
  EXPECT_EQ(extras.spare_text, "");

  CallTally tally = first_run_tally();
  merge_totals(prior, tally, extras);
  EXPECT_EQ(tally.local_logons, 6);
  EXPECT_EQ(tally.calls_2400, 20);
  EXPECT_EQ(tally.minutes_used, 744);
  EXPECT_EQ(tally.call_days, 2);
  EXPECT_EQ(tally.calls_300, 0);

  save_totals_alone(fs, "", tally, period, extras);
  TotalsFields doubled = first_run_totals();
  doubled.tally = tally;
  EXPECT_EQ(fs.contents("KESTRO.DAT"), totals_file_bytes(doubled));
}

/// The file position (1 to 31) of the counter, as the shared builders name the fields;
/// 0 for a counter they do not place.
int position_of(std::string_view counter) {
  for (std::size_t i = 0; i < kTotalsFieldNames.size(); ++i) {
    if (kTotalsFieldNames[i] == counter) return static_cast<int>(i) + 1;
  }
  return 0;
}

// The 31 fields with field n holding n (field 23, the text, holding NOTE), laid out as
// `separator` says: each field is followed by it, except that the last one ends the line.
std::string numbered_fields(const std::string& separator) {
  std::string text;
  for (int n = 1; n <= 31; ++n) {
    text += n == 23 ? std::string("NOTE") : std::to_string(n);
    text += n == 31 ? std::string("\r\n") : separator;
  }
  return text;
}

TEST(TotalsFileTest, EveryFieldLoadsMergesAndSavesInItsPlace) {
  const struct {
    const char* layout;
    std::string bytes;
  } kLayouts[] = {
      {"three lines",
       " 1 , 2 , 3 , 4 , 5 , 6 , 7 , 8 , 9 , 10 , 11 , 12 , 13 , 14 \r\n"
       " 15 , 16 , 17 , 18 , 19 , 20 , 21 , 22 \r\n"
       "NOTE, 24 , 25 , 26 , 27 , 28 , 29 , 30 , 31 \r\n"},
      {"one line", numbered_fields(",")},
      {"one field per line", numbered_fields("\r\n")},
      {"fields after the last", numbered_fields(",") + " 99 , 98 \r\n"},
  };
  for (const auto& layout : kLayouts) {
    SCOPED_TRACE(layout.layout);
    MemoryFileSystem fs;
    fs.put("D/KESTRO.DAT", layout.bytes);
    PriorTotals prior;
    ScanPeriod period;
    TotalsExtras extras;
    load_totals_from(fs, "D/", prior, period, extras);
    EXPECT_EQ(fs.open_count(), 0);

    for (const TallyCounter& counter : kTallyCounters) {
      ASSERT_NE(position_of(counter.name), 0) << counter.name << " has no place in the file";
      EXPECT_EQ(prior.counts.*counter.field, position_of(counter.name)) << counter.name;
    }
    EXPECT_EQ(prior.counts.call_days, 26);
    EXPECT_EQ(prior.counts.minutes_used, 27);
    EXPECT_EQ(prior.spare_total, 31);
    EXPECT_EQ(period.from_day, 24);
    EXPECT_EQ(period.from_year, 25);
    EXPECT_EQ(extras.spare_text, "NOTE");

    CallTally tally;
    for (const TallyCounter& counter : kTallyCounters) tally.*counter.field = 1000;
    tally.call_days = 1000;
    tally.minutes_used = 1000;
    extras.spare_total = 1000;
    merge_totals(prior, tally, extras);
    for (const TallyCounter& counter : kTallyCounters) {
      EXPECT_EQ(tally.*counter.field, 1000 + position_of(counter.name)) << counter.name;
    }
    EXPECT_EQ(tally.call_days, 1026);
    EXPECT_EQ(tally.minutes_used, 1027);
    EXPECT_EQ(extras.spare_total, 1031);

    save_totals_alone(fs, "D/", tally, period, extras);
    EXPECT_EQ(fs.contents("D/KESTRO.DAT"),
              " 1001 , 1002 , 1003 , 1004 , 1005 , 1006 , 1007 , 1008 , 1009 , 1010 , 1011 ,"
              " 1012 , 1013 , 1014 \r\n"
              " 1015 , 1016 , 1017 , 1018 , 1019 , 1020 , 1021 , 1022 \r\n"
              "NOTE, 24 , 25 , 1026 , 1027 , 1028 , 1029 , 1030 , 1031 \r\n");
  }
}

TEST(TotalsFileTest, LoadFailures) {
  const struct {
    const char* name;
    const char* data_dir;
    const char* bytes;  // the file in DATA/, or none
    ErrorKind kind;
  } kCases[] = {
      {"missing file", "DATA/", nullptr, ErrorKind::file_not_found},
      {"missing directory", "NODIR/", nullptr, ErrorKind::path_not_found},
      {"empty file", "DATA/", "", ErrorKind::read_past_end},
      {"thirty fields", "DATA/",
       " 1 , 2 , 3 , 4 , 5 , 6 , 7 , 8 , 9 , 10 , 11 , 12 , 13 , 14 \r\n"
       " 15 , 16 , 17 , 18 , 19 , 20 , 21 , 22 \r\n"
       "NOTE, 24 , 25 , 26 , 27 , 28 , 29 , 30 \r\n",
       ErrorKind::read_past_end},
      {"no third line", "DATA/",
       " 1 , 2 , 3 , 4 , 5 , 6 , 7 , 8 , 9 , 10 , 11 , 12 , 13 , 14 \r\n"
       " 15 , 16 , 17 , 18 , 19 , 20 , 21 , 22 \r\n",
       ErrorKind::read_past_end},
      {"cut short by Ctrl-Z", "DATA/", " 1 , 2 , 3 \x1a , 4 , 5 \r\n", ErrorKind::read_past_end},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    fs.put("DATA/ACTIVITY.LOG", "");
    if (c.bytes != nullptr) fs.put("DATA/KESTRO.DAT", c.bytes);
    EXPECT_EQ(load_error(fs, c.data_dir), c.kind);
    EXPECT_EQ(fs.open_count(), 0);
  }
}

TEST(TotalsFileTest, FailedSaveKeepsTheOldFile) {
  MemoryFileSystem fs;
  fs.put("KESTRO.DAT", kFirstRunFile);
  fs.set_read_only("KESTRO.DAT");
  try {
    save_totals_alone(fs, "", CallTally{}, ScanPeriod{}, TotalsExtras{});
    ADD_FAILURE() << "save_totals did not fail";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::access_denied);
  }
  EXPECT_EQ(fs.contents("KESTRO.DAT"), kFirstRunFile);
  EXPECT_EQ(fs.file_paths().size(), 1u);
  EXPECT_EQ(fs.open_count(), 0);
}

TEST(TotalsFileTest, NegativeDoorUseIsWrittenWithItsSignAndReadBack) {
  MemoryFileSystem fs;
  CallTally tally;
  tally.door_use = -5;
  save_totals_alone(fs, "", tally, ScanPeriod{}, TotalsExtras{});
  TotalsFields written;
  written.tally = tally;
  EXPECT_EQ(fs.contents("KESTRO.DAT"), totals_file_bytes(written));

  PriorTotals prior;
  ScanPeriod period;
  TotalsExtras extras;
  load_totals_from(fs, "", prior, period, extras);
  EXPECT_EQ(prior.counts.door_use, -5);
}

TEST(TotalsFileTest, SpareTextAndSpareTotalAreCarriedFromFileToFile) {
  MemoryFileSystem fs;
  TotalsFields stored = first_run_totals();
  stored.spare_text = "\"A, B\"";
  stored.spare_total = 7;
  fs.put("KESTRO.DAT", totals_file_bytes(stored));
  PriorTotals prior;
  ScanPeriod period;
  TotalsExtras extras;
  load_totals_from(fs, "", prior, period, extras);
  EXPECT_EQ(extras.spare_text, "A, B");

  // The scan never touches spare_total; the stored value comes through the merge.
  CallTally tally;
  merge_totals(prior, tally, extras);
  EXPECT_EQ(extras.spare_total, 7);
  save_totals_alone(fs, "", tally, period, extras);
  // Stored in its quotes again, since its comma would end a plain field: the file reads
  // back as it was read.
  EXPECT_EQ(fs.contents("KESTRO.DAT"), totals_file_bytes(stored));
}

TEST(TotalsFileTest, TheSpareTextGivesThePeriodStartItsMonthWhenItHoldsOne) {
  // The month a first run stores for its log's first line.
  const struct {
    const char* header_month;
    const char* stored;
  } kStored[] = {
      {"12", "12"}, {"06", "06"}, {" 6", "06"}, {"6", "06"}, {"01", "01"}, {"00", ""}, {"13", ""},
      {"", ""},     {"6 ", ""},   {"1x", ""},   {"-1", ""},  {"+6", ""},   {"  ", ""},
  };
  for (const auto& c : kStored) {
    EXPECT_EQ(stored_start_month(c.header_month), c.stored) << '"' << c.header_month << '"';
  }
  // The month a later run reads there: two digits of a month, nothing else.
  const struct {
    const char* spare_text;
    const char* month;  // the period start's month after the load
  } kRead[] = {
      {"12", "12"}, {"01", "01"},  {"", "03"},     {"13", "03"},      {"00", "03"},
      {"6", "03"},  {"06 ", "03"}, {"June", "03"}, {"\"0,6\"", "03"},
  };
  for (const auto& c : kRead) {
    SCOPED_TRACE(c.spare_text);
    MemoryFileSystem fs;
    TotalsFields stored = first_run_totals();
    stored.spare_text = c.spare_text;
    fs.put("KESTRO.DAT", totals_file_bytes(stored));
    PriorTotals prior;
    ScanPeriod period{"03", 9, 27, "03", 10, 27};
    TotalsExtras extras;
    load_totals_from(fs, "", prior, period, extras);
    EXPECT_EQ(period.from_month_text, c.month);
    EXPECT_EQ(period.from_day, stored.from_day);
    // Carried to the next file as it was, month or not.
    CallTally tally;
    merge_totals(prior, tally, extras);
    save_totals_alone(fs, "", tally, period, extras);
    EXPECT_EQ(fs.contents("KESTRO.DAT"), totals_file_bytes(stored));
  }
}

TEST(TotalsFileTest, SumsAreRoundedToSingleButMinutesStayDouble) {
  const struct {
    float stored;
    float today;
    float sum;
  } kCases[] = {
      {16777216.0f, 1, 16777216.0f},
      {16777216.0f, 2, 16777218.0f},
      {16777215.0f, 1, 16777216.0f},
      {-5, 3, -2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    PriorTotals prior;
    prior.counts.calls_300 = c.stored;
    prior.counts.call_days = c.stored;
    prior.spare_total = c.stored;
    CallTally tally;
    tally.calls_300 = c.today;
    tally.call_days = c.today;
    TotalsExtras extras;
    extras.spare_total = c.today;
    merge_totals(prior, tally, extras);
    EXPECT_EQ(tally.calls_300, c.sum);
    EXPECT_EQ(tally.call_days, c.sum);
    EXPECT_EQ(extras.spare_total, c.sum);
  }

  // 16777217 has no single: a counter read from the file loses the 1, the minutes keep it.
  MemoryFileSystem fs;
  fs.put("KESTRO.DAT",
         " 16777217 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 \r\n"
         " 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 \r\n"
         ", 5 , 91 , 16777217 , 16777217 , 0 , 0 , 0 , 0 \r\n");
  PriorTotals prior;
  ScanPeriod period;
  TotalsExtras extras;
  load_totals_from(fs, "", prior, period, extras);
  EXPECT_EQ(prior.counts.local_logons, 16777216.0f);
  EXPECT_EQ(prior.counts.call_days, 16777216.0f);
  EXPECT_EQ(prior.counts.minutes_used, 16777217.0);

  CallTally tally;
  tally.minutes_used = 0.5;
  merge_totals(prior, tally, extras);
  EXPECT_EQ(tally.minutes_used, 16777217.5);
  save_totals_alone(fs, "", tally, period, extras);
  EXPECT_EQ(fs.contents("KESTRO.DAT"),
            " 16777216 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 \r\n"
            " 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 \r\n"
            ", 5 , 91 , 16777216 , 16777217.5 , 0 , 0 , 0 , 0 \r\n");
}

/// Everything KESTRO.DAT holds, as the file's load gives it and its save takes it.
struct StoredTotals {
  CallTally tally;
  ScanPeriod period;
  TotalsExtras extras;
};

StoredTotals load_stored(MemoryFileSystem& fs) {
  PriorTotals prior;
  StoredTotals stored;
  load_totals_from(fs, "", prior, stored.period, stored.extras);
  stored.tally = prior.counts;
  stored.extras.spare_total = prior.spare_total;
  return stored;
}

void save_stored(MemoryFileSystem& fs, const StoredTotals& stored) {
  save_totals_alone(fs, "", stored.tally, stored.period, stored.extras);
}

/// The 30 numbers of the file in file order's stead: every counter, the period start and
/// the extras. A number with no text makes the save fail.
std::vector<double> stored_numbers(const StoredTotals& s) {
  std::vector<double> numbers;
  for (const TallyCounter& counter : kTallyCounters) numbers.push_back(s.tally.*counter.field);
  for (double n : {static_cast<double>(s.tally.call_days), s.tally.minutes_used,
                   static_cast<double>(s.period.from_day), static_cast<double>(s.period.from_year),
                   static_cast<double>(s.extras.spare_total)}) {
    numbers.push_back(n);
  }
  return numbers;
}

void expect_same_totals(const StoredTotals& read, const StoredTotals& written) {
  EXPECT_EQ(read.extras.spare_text, written.extras.spare_text);
  EXPECT_EQ(stored_numbers(read), stored_numbers(written));
}

/// A save that fails, with one of `kinds`, has changed nothing: KESTRO.DAT holds what it held, and
/// no other file is left behind.
void expect_refused(MemoryFileSystem& fs, const StoredTotals& stored, const std::string& old,
                    const std::vector<ErrorKind>& kinds) {
  try {
    save_stored(fs, stored);
    ADD_FAILURE() << "saved";
  } catch (const RunError& error) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), error.kind()), kinds.end()) << error.what();
  }
  EXPECT_EQ(fs.contents("KESTRO.DAT"), old);
  EXPECT_EQ(fs.file_paths(), std::vector<std::string>{"KESTRO.DAT"});
}

// The round trip as a property: for any values, the saved file reads back as those very
// values, or the save is refused with the old file in place; it is refused exactly when
// the spare text reads back in no form (the readers judge).
TEST(TotalsFileTest, AnyTotalsReadBackAsSavedOrAreRefusedWithTheFileAsItWas) {
  constexpr int kFiles = 3000;
  RandomFields random(0x4441542d72742d31);
  int saved = 0;
  int refused = 0;
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(testing::Message() << "totals " << i);
    StoredTotals stored;
    for (const TallyCounter& counter : kTallyCounters)
      stored.tally.*counter.field = random.single();
    stored.tally.call_days = random.single();
    stored.tally.minutes_used = random.minutes();
    stored.period.from_day = random.single();
    stored.period.from_year = random.single();
    stored.extras.spare_text = random.text();
    stored.extras.spare_total = random.single();
    MemoryFileSystem fs;
    fs.put("KESTRO.DAT", kFirstRunFile);
    if (text_is_storable(stored.extras.spare_text)) {
      save_stored(fs, stored);
      expect_same_totals(load_stored(fs), stored);
      ++saved;
    } else {
      expect_refused(fs, stored, kFirstRunFile, {ErrorKind::unstorable_text});
      ++refused;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(saved, kFiles / 10);
  EXPECT_GT(refused, kFiles / 10);
}

// And for the values the reader gives: whatever was typed into the file, what the reader
// made of it is saved so that it reads back the same. Only a spare text the reader cut at
// 255 characters (its separator left for the next field) or a number too large for its
// type is refused.
TEST(TotalsFileTest, WhatTheReaderGivesIsSavedSoThatItReadsBackTheSame) {
  constexpr int kFiles = 3000;
  RandomFields random(0x4441542d72742d32);
  int saved = 0;
  int refused = 0;
  for (int i = 0; i < kFiles; ++i) {
    std::string typed;
    const std::size_t fields = 31 + random.below(3);
    for (std::size_t f = 0; f < fields; ++f) {
      // Field 23 is the spare text; the others are numbers, most of them typed as such.
      typed +=
          f == 22 || random.below(8) == 0 ? random.typed_field() : number_text(random.single());
      typed += random.typed_separator();
    }
    SCOPED_TRACE(testing::Message() << "file " << i << ": " << testing::PrintToString(typed));
    MemoryFileSystem fs;
    fs.put("KESTRO.DAT", typed);
    StoredTotals stored;
    try {
      stored = load_stored(fs);
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::read_past_end);  // a Ctrl-Z cut the file short
      continue;
    }
    const std::vector<double> numbers = stored_numbers(stored);
    const bool numbers_have_text =
        std::all_of(numbers.begin(), numbers.end(), [](double n) { return std::isfinite(n); });
    const bool cut = stored.extras.spare_text.size() == kFieldLimit;
    if (!cut && numbers_have_text) {
      save_stored(fs, stored);
      expect_same_totals(load_stored(fs), stored);
      ++saved;
    } else {
      std::vector<ErrorKind> kinds;
      if (cut) kinds.push_back(ErrorKind::unstorable_text);
      if (!numbers_have_text) kinds.push_back(ErrorKind::overflow);
      expect_refused(fs, stored, typed, kinds);
      ++refused;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(saved, kFiles / 10);
  EXPECT_GT(refused, kFiles / 20);
}

std::string digest_of_bytes(const std::string& bytes) {
  MemoryFileSystem fs;
  fs.put("KESTRO.DAT", bytes);
  TextReader reader = open_totals(fs, "");
  return totals_digest_of(reader);
}

/// `bytes` with field `n` (1 to 31, as numbered_fields numbers them) replaced by `text`.
std::string with_field(std::string bytes, int n, const std::string& text) {
  const std::string old = n == 23 ? std::string("NOTE") : std::to_string(n);
  const std::size_t at = n == 1 ? 0 : bytes.find("," + old + (n == 31 ? "\r" : ",")) + 1;
  bytes.replace(at, old.size(), text);
  return bytes;
}

// The digest is of the 30 numbers as the file gives them: what reads as the same numbers
// is the same file, whatever its layout or its spare text; any number changed is another.
TEST(TotalsFileTest, TheDigestTakesTheThirtyNumbersAsReadAndNothingElse) {
  const std::string base = numbered_fields(",");
  const std::string digest = digest_of_bytes(base);
  const struct {
    const char* name;
    std::string bytes;
  } same[] = {
      {"one field per line", numbered_fields("\r\n")},
      {"blanks and fields after the last", " " + numbered_fields(" , ") + " 99 , 98 \r\n"},
      {"another spare text", with_field(base, 23, "\"a, corrected note\"")},
      {"an empty spare text", with_field(base, 23, "")},
      {"a number in another form", with_field(with_field(base, 1, "1.0"), 8, "&H8")},
      {"a minutes' fraction past a single's", with_field(base, 27, "27.000000000000001")},
  };
  for (const auto& c : same) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(digest_of_bytes(c.bytes), digest);
  }
  const struct {
    const char* name;
    std::string bytes;
  } other[] = {
      {"a count", with_field(base, 1, "2")},
      {"a count of line 2", with_field(base, 22, "23")},
      {"the stored start", with_field(base, 24, "23")},
      {"the minutes, by a fraction", with_field(base, 27, "27.5")},
      {"the spare total", with_field(base, 31, "0")},
      {"two counts swapped", with_field(with_field(base, 1, "2"), 2, "1")},
  };
  for (const auto& c : other) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(digest_of_bytes(c.bytes), digest);
  }
  // A zero typed with its sign is the zero it reads as.
  EXPECT_EQ(digest_of_bytes(with_field(base, 31, "-0")),
            digest_of_bytes(with_field(base, 31, "0")));
}

// What a save names is the file it wrote as the next run reads it, even for minutes that
// their 16-digit text does not carry exactly.
TEST(TotalsFileTest, TheDigestASaveGivesIsThatOfTheFileReadBack) {
  RandomFields random(0x4441542d64696731);
  for (int i = 0; i < 500; ++i) {
    SCOPED_TRACE(testing::Message() << "totals " << i);
    CallTally tally;
    for (const TallyCounter& counter : kTallyCounters) tally.*counter.field = random.single();
    tally.call_days = random.single();
    tally.minutes_used = random.minutes();
    if (i % 2) tally.minutes_used += 0.1 + 0.2;
    ScanPeriod period;
    period.from_day = random.single();
    period.from_year = random.single();
    TotalsExtras extras{random.plain_text(), random.single()};
    MemoryFileSystem fs;
    FileReplacements files(fs);
    const std::string digest = save_totals(files, "", tally, period, extras);
    files.commit();
    EXPECT_EQ(digest, digest_of_bytes(fs.contents("KESTRO.DAT")));
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kestro
