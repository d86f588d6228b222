#include "driver/config_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "commit/file_replacement.h"
#include "driver/board_warnings.h"
#include "files/run_error.h"
#include "testing/board_builders.h"
#include "testing/memory_file_system.h"
#include "testing/random_fields.h"
#include "textio/text_reader.h"

namespace kestro {
namespace {

/// KESTRO.CFG saved on its own, through the commit that a run makes with KESTRO.DAT.
void save_config_alone(FileSystem& fs, const BoardConfig& config) {
  FileReplacements files(fs);
  save_config(files, config);
  files.commit();
}

// KESTRO.CFG as the program writes it.
const std::string kWrittenConfig = config_file_bytes(
    {"EXAMPLE BOARD", "C:\\BBS\\", "ACTIVITY.LOG", "24", "C:\\BBS\\DAILY.TXT",
     "C:\\BBS\\TODATE.TXT", "C:\\BBS\\DAILY.ANS", "C:\\BBS\\TODATE.ANS", "3", "7"});

void expect_example_config(const BoardConfig& config) {
  EXPECT_EQ(config.bbs_name, "EXAMPLE BOARD");
  EXPECT_EQ(config.data_dir, "C:\\BBS\\");
  EXPECT_EQ(config.log_name, "ACTIVITY.LOG");
  EXPECT_EQ(config.hours_per_day, 24);
  EXPECT_EQ(config.daily_report_path, "C:\\BBS\\DAILY.TXT");
  EXPECT_EQ(config.todate_report_path, "C:\\BBS\\TODATE.TXT");
  EXPECT_EQ(config.daily_ansi_report_path, "C:\\BBS\\DAILY.ANS");
  EXPECT_EQ(config.todate_ansi_report_path, "C:\\BBS\\TODATE.ANS");
  EXPECT_EQ(config.cfg_field9, 3);
  EXPECT_EQ(config.last_call_day, 7);
}

TEST(ConfigFileTest, HandWrittenFormsReadAsTheTenFieldsAndRewriteOnePerLine) {
  const struct {
    const char* name;
    const char* bytes;
  } kCases[] = {
      {"as written", kWrittenConfig.c_str()},
      {"commas on fewer lines",
       "EXAMPLE BOARD,C:\\BBS\\,ACTIVITY.LOG,24\r\n"
       "C:\\BBS\\DAILY.TXT,C:\\BBS\\TODATE.TXT\r\n"
       "C:\\BBS\\DAILY.ANS,C:\\BBS\\TODATE.ANS,3,7"},
      {"quoted strings",
       "\"EXAMPLE BOARD\"\r\n\"C:\\BBS\\\"\r\n\"ACTIVITY.LOG\"\r\n24\r\n"
       "\"C:\\BBS\\DAILY.TXT\"\r\n\"C:\\BBS\\TODATE.TXT\"\r\n"
       "\"C:\\BBS\\DAILY.ANS\" , \"C:\\BBS\\TODATE.ANS\"\r\n3\r\n7\r\n"},
      {"leading spaces",
       "   EXAMPLE BOARD\r\n  C:\\BBS\\\r\n ACTIVITY.LOG\r\n   24\r\n"
       " C:\\BBS\\DAILY.TXT\r\n C:\\BBS\\TODATE.TXT\r\n C:\\BBS\\DAILY.ANS\r\n"
       " C:\\BBS\\TODATE.ANS\r\n   3\r\n   7\r\n"},
      {"more than ten fields",
       "EXAMPLE BOARD\r\nC:\\BBS\\\r\nACTIVITY.LOG\r\n 24 \r\nC:\\BBS\\DAILY.TXT\r\n"
       "C:\\BBS\\TODATE.TXT\r\nC:\\BBS\\DAILY.ANS\r\nC:\\BBS\\TODATE.ANS\r\n 3 \r\n"
       " 7 , 8 \r\nEXTRA\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    fs.put("KESTRO.CFG", c.bytes);
    const BoardConfig config = load_config(fs);
    EXPECT_EQ(fs.open_count(), 0);
    expect_example_config(config);
    save_config_alone(fs, config);
    EXPECT_EQ(fs.contents("KESTRO.CFG"), kWrittenConfig);
  }
}

/// The ten lines of kWrittenConfig with line `line` (from 1) replaced by `text`.
std::string with_line(int line, const std::string& text) {
  std::string bytes = kWrittenConfig;
  std::size_t begin = 0;
  for (int i = 1; i < line; ++i) begin = bytes.find("\r\n", begin) + 2;
  return bytes.replace(begin, bytes.find("\r\n", begin) - begin, text);
}

// A setting that begins where the setting before it stopped on its line, without a comma
// between, or in the rest of a setting cut at 255 characters, would be saved one line off:
// the reading stops there and says which setting it was.
TEST(ConfigFileTest, ASettingOutOfPlaceStopsTheReadingThere) {
  const struct {
    const char* name;
    std::string bytes;
    std::size_t index;  // of the setting out of place
    bool after_cut;
  } kCases[] = {
      {"text after the hours", with_line(4, " 24 hours"), 4, false},
      {"the hours' leading blank lost", with_line(4, "24 hours"), 4, false},
      {"a number where the daily report's text goes", with_line(4, " 24 5"), 4, false},
      {"text after a closing quote", with_line(1, "\"EXAMPLE\" BOARD"), 1, false},
      {"text right after a closing quote", with_line(3, "\"ACTIVITY\".LOG"), 3, false},
      {"no number after the kept value", with_line(9, " 3 seven"), 9, false},
      {"a text of 255 characters", with_line(2, std::string(255, 'D')), 2, true},
      {"a text of 300 characters", with_line(5, std::string(300, 'P')), 5, true},
      {"255 characters in quotes", with_line(6, '"' + std::string(255, 'T') + '"'), 6, true},
      {"a number of 255 digits", with_line(4, std::string(255, '2')), 4, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    fs.put("KESTRO.CFG", c.bytes);
    try {
      load_config(fs);
      ADD_FAILURE() << "load_config read it";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::misplaced_field);
    }
    SettingsReading settings;
    EXPECT_THROW(read_board_settings(fs, settings), RunError);
    ASSERT_TRUE(settings.misplaced.has_value());
    EXPECT_EQ(settings.misplaced->index, c.index);
    EXPECT_EQ(settings.misplaced->after_cut, c.after_cut);
    EXPECT_EQ(settings.spans.size(), c.index + 1);
    EXPECT_EQ(fs.open_count(), 0);
    EXPECT_EQ(fs.contents("KESTRO.CFG"), c.bytes);
  }
}

/// kWrittenConfig with lines `line` and `line + 1` made one, `separator` between them.
std::string joined(int line, const std::string& separator) {
  std::string bytes = kWrittenConfig;
  std::size_t end = 0;
  for (int i = 0; i < line; ++i) end = bytes.find("\r\n", end) + 2;
  return bytes.replace(end - 2, 2, separator);
}

// What reads as the operator wrote it is read as before: settings side by side with a
// comma between, two numbers on one line, text after the tenth setting, long lines that
// cut no setting.
TEST(ConfigFileTest, SettingsSideBySideAsMeantAreReadAsBefore) {
  const std::string kDaily = "C:\\BBS\\DAILY.TXT";
  const struct {
    const char* name;
    std::string bytes;
    std::string daily;
  } kCases[] = {
      {"a comma and blanks after the hours", joined(4, ",   "), kDaily},
      {"a comma after a closing quote",
       "\"EXAMPLE BOARD\"  , " + kWrittenConfig.substr(kWrittenConfig.find("\r\n") + 2), kDaily},
      {"lines 9 and 10 as one", joined(9, ""), kDaily},
      {"words after the last call day", with_line(10, " 7 June"), kDaily},
      {"300 blanks before the hours", with_line(4, std::string(300, ' ') + "24"), kDaily},
      {"254 characters", with_line(5, std::string(254, 'P')), std::string(254, 'P')},
      {"254 characters in quotes", with_line(5, '"' + std::string(254, 'P') + '"'),
       std::string(254, 'P')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    fs.put("KESTRO.CFG", c.bytes);
    BoardConfig config = load_config(fs);
    EXPECT_EQ(config.daily_report_path, c.daily);
    config.daily_report_path = kDaily;
    expect_example_config(config);
  }
}

TEST(ConfigFileTest, LoadFailuresLeaveTheFileAlone) {
  const struct {
    const char* name;
    const char* bytes;  // nullptr: no file
    ErrorKind kind;
  } kCases[] = {
      {"missing file", nullptr, ErrorKind::file_not_found},
      {"empty file", "", ErrorKind::read_past_end},
      {"nine fields", "B\r\nD\\\r\nL\r\n 24 \r\nP1\r\nP2\r\nP3\r\nP4\r\n 3 \r\n",
       ErrorKind::read_past_end},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    // The null pointer is tested first, because it stands for a file that doesn't exist and not
    // for an empty one.
    if (c.bytes != nullptr) fs.put("KESTRO.CFG", c.bytes);
    try {
      load_config(fs);
      // Reached only when nothing was thrown; without it, a load that wrongly succeeds would pass
      // unnoticed.
      ADD_FAILURE() << "load_config did not fail";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), c.kind);
    }
    // The file must be closed again even when the reading ends in an exception halfway through.
    EXPECT_EQ(fs.open_count(), 0);
    // A failed load must neither create the file that was absent nor remove the one that was
    // there.
    EXPECT_EQ(fs.exists("KESTRO.CFG"), c.bytes != nullptr);
    if (c.bytes != nullptr) {
      EXPECT_EQ(fs.contents("KESTRO.CFG"), c.bytes);
    }
  }
}

TEST(ConfigFileTest, SaveWritesEachFieldOnItsOwnLineUnquoted) {
  MemoryFileSystem fs;
  fs.put("KESTRO.CFG", kWrittenConfig + "AN OLD LONGER TAIL\r\n");
  BoardConfig config;
  config.bbs_name = "THE  \"BEST\" BOARD ";
  config.data_dir = "";
  config.log_name = "LOG";
  config.hours_per_day = 12.5f;
  config.daily_report_path = "D";
  config.todate_report_path = "T";
  config.daily_ansi_report_path = "DA";
  config.todate_ansi_report_path = "TA";
  config.cfg_field9 = -1;
  config.last_call_day = 31;
  save_config_alone(fs, config);
  EXPECT_EQ(fs.contents("KESTRO.CFG"),
            "THE  \"BEST\" BOARD \r\n\r\nLOG\r\n 12.5 \r\nD\r\nT\r\nDA\r\nTA\r\n-1 \r\n 31 \r\n");
  EXPECT_EQ(fs.open_count(), 0);
}

/// The seven texts of a configuration, in file order, for checks that treat them alike.
std::vector<std::string> config_texts(const BoardConfig& c) {
  return {c.bbs_name,
          c.data_dir,
          c.log_name,
          c.daily_report_path,
          c.todate_report_path,
          c.daily_ansi_report_path,
          c.todate_ansi_report_path};
}

// The numbers are compared exactly and not within a tolerance, so their text must carry enough
// digits to give back the same float.
void expect_same_config(const BoardConfig& read, const BoardConfig& written) {
  EXPECT_EQ(config_texts(read), config_texts(written));
  EXPECT_EQ(read.hours_per_day, written.hours_per_day);
  EXPECT_EQ(read.cfg_field9, written.cfg_field9);
  EXPECT_EQ(read.last_call_day, written.last_call_day);
}

// Infinity and NaN have no text form in the file, so a save that meets one is expected to fail
// with an overflow.
bool numbers_have_text(const BoardConfig& c) {
  return std::isfinite(c.hours_per_day) && std::isfinite(c.cfg_field9) &&
         std::isfinite(c.last_call_day);
}

/// A save that fails, with one of `kinds`, has changed nothing: KESTRO.CFG holds what it held, and
/// no other file is left behind.
void expect_refused(MemoryFileSystem& fs, const BoardConfig& config, const std::string& old,
                    const std::vector<ErrorKind>& kinds) {
  try {
    save_config_alone(fs, config);
    ADD_FAILURE() << "saved";
  } catch (const RunError& error) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), error.kind()), kinds.end()) << error.what();
  }
  EXPECT_EQ(fs.contents("KESTRO.CFG"), old);
  EXPECT_EQ(fs.file_paths(), std::vector<std::string>{"KESTRO.CFG"});
}

// The round trip as a property: for any values, the saved file reads back as those very
// values, or the save is refused with the old file in place; it is refused exactly when
// some text reads back in no form (the readers judge) or a number has no text.
TEST(ConfigFileTest, AnyConfigurationReadsBackAsSavedOrIsRefusedWithTheFileAsItWas) {
  constexpr int kConfigs = 3000;
  RandomFields random(0x4346472d72742d31);
  const auto text = [&random] {
    return random.below(3) == 0 ? random.text() : random.plain_text();
  };
  int saved = 0;
  int refused = 0;
  for (int i = 0; i < kConfigs; ++i) {
    SCOPED_TRACE(testing::Message() << "configuration " << i);
    BoardConfig config;
    for (std::string* field : {&config.bbs_name, &config.data_dir, &config.log_name,
                               &config.daily_report_path, &config.todate_report_path,
                               &config.daily_ansi_report_path, &config.todate_ansi_report_path}) {
      *field = text();
    }
    config.hours_per_day = random.single();
    config.cfg_field9 = random.single();
    config.last_call_day = random.single();
    MemoryFileSystem fs;
    fs.put("KESTRO.CFG", kWrittenConfig);
    const std::vector<std::string> texts = config_texts(config);
    if (std::all_of(texts.begin(), texts.end(), text_is_storable)) {
      save_config_alone(fs, config);
      expect_same_config(load_config(fs), config);
      ++saved;
    } else {
      expect_refused(fs, config, kWrittenConfig, {ErrorKind::unstorable_text});
      ++refused;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(saved, kConfigs / 10);
  EXPECT_GT(refused, kConfigs / 10);
}

// And for the values the reader gives: whatever an operator typed, what the reader made of
// it is saved so that it reads back the same. A file with a setting out of place is never
// read (among them every text the reader cut at 255 characters, its rest left for the
// next field), and a number too large for a single is refused at the save.
TEST(ConfigFileTest, WhatTheReaderGivesIsSavedSoThatItReadsBackTheSame) {
  constexpr int kFiles = 3000;
  RandomFields random(0x4346472d72742d32);
  int saved = 0;
  int refused = 0;
  int misplaced = 0;
  for (int i = 0; i < kFiles; ++i) {
    std::string typed;
    const std::size_t fields = 10 + random.below(3);
    for (std::size_t f = 0; f < fields; ++f)
      typed += random.typed_field() + random.typed_separator();
    SCOPED_TRACE(testing::Message() << "file " << i << ": " << testing::PrintToString(typed));
    MemoryFileSystem fs;
    fs.put("KESTRO.CFG", typed);
    BoardConfig config;
    try {
      config = load_config(fs);
    } catch (const RunError& error) {
      // A Ctrl-Z cut the file short, or a setting is out of place.
      if (error.kind() == ErrorKind::misplaced_field) {
        ++misplaced;
      } else {
        EXPECT_EQ(error.kind(), ErrorKind::read_past_end);
      }
      EXPECT_EQ(fs.contents("KESTRO.CFG"), typed);
      continue;
    }
    const std::vector<std::string> texts = config_texts(config);
    EXPECT_TRUE(std::none_of(texts.begin(), texts.end(), [](const std::string& t) {
      return t.size() == kFieldLimit;
    })) << "a text cut at the field limit was read";
    if (numbers_have_text(config)) {
      save_config_alone(fs, config);
      expect_same_config(load_config(fs), config);
      ++saved;
    } else {
      expect_refused(fs, config, typed, {ErrorKind::overflow});
      ++refused;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(saved, kFiles / 10);
  EXPECT_GT(refused, kFiles / 200);
  EXPECT_GT(misplaced, kFiles / 20);
}

}  // namespace
}  // namespace kestro
