#include "driver/config_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "testing/board_builders.h"
#include "testing/memory_file_system.h"
#include "testing/random_fields.h"
#include "textio/file_replacement.h"
#include "textio/run_error.h"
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

TEST(ConfigFileTest, TextAfterANumberShiftsTheLaterFields) {
  MemoryFileSystem fs;
  fs.put("KESTRO.CFG",
         "BOARD\r\nDATA\\\r\nACTIVITY.LOG\r\n 24 hours\r\nDAILY.TXT\r\nTODATE.TXT\r\n"
         "DAILY.ANS\r\nTODATE.ANS\r\n 3 \r\n 7 \r\n");
  const BoardConfig config = load_config(fs);
  EXPECT_EQ(config.hours_per_day, 24);
  EXPECT_EQ(config.daily_report_path, "hours");
  EXPECT_EQ(config.todate_report_path, "DAILY.TXT");
  EXPECT_EQ(config.daily_ansi_report_path, "TODATE.TXT");
  EXPECT_EQ(config.todate_ansi_report_path, "DAILY.ANS");
  EXPECT_EQ(config.cfg_field9, 0);  // "TODATE.ANS" is no number
  EXPECT_EQ(config.last_call_day, 3);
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
    if (c.bytes != nullptr) fs.put("KESTRO.CFG", c.bytes);
    try {
      load_config(fs);
      ADD_FAILURE() << "load_config did not fail";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), c.kind);
    }
    EXPECT_EQ(fs.open_count(), 0);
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

void expect_same_config(const BoardConfig& read, const BoardConfig& written) {
  EXPECT_EQ(config_texts(read), config_texts(written));
  EXPECT_EQ(read.hours_per_day, written.hours_per_day);
  EXPECT_EQ(read.cfg_field9, written.cfg_field9);
  EXPECT_EQ(read.last_call_day, written.last_call_day);
}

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
// it is saved so that it reads back the same. Only a text the reader cut at 255 characters
// (its separator left for the next field) or a number too large for a single is refused.
TEST(ConfigFileTest, WhatTheReaderGivesIsSavedSoThatItReadsBackTheSame) {
  constexpr int kFiles = 3000;
  RandomFields random(0x4346472d72742d32);
  int saved = 0;
  int refused = 0;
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
      EXPECT_EQ(error.kind(), ErrorKind::read_past_end);  // a Ctrl-Z cut the file short
      continue;
    }
    const std::vector<std::string> texts = config_texts(config);
    const bool cut = std::any_of(texts.begin(), texts.end(),
                                 [](const std::string& t) { return t.size() == kFieldLimit; });
    if (!cut && numbers_have_text(config)) {
      save_config_alone(fs, config);
      expect_same_config(load_config(fs), config);
      ++saved;
    } else {
      std::vector<ErrorKind> kinds;
      if (cut) kinds.push_back(ErrorKind::unstorable_text);
      if (!numbers_have_text(config)) kinds.push_back(ErrorKind::overflow);
      expect_refused(fs, config, typed, kinds);
      ++refused;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(saved, kFiles / 10);
  EXPECT_GT(refused, kFiles / 20);
}

}  // namespace
}  // namespace kestro
