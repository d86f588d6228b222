#include "driver/config_file.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/board_builders.h"
#include "testing/memory_file_system.h"
#include "textio/run_error.h"

namespace kestro {
namespace {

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
    save_config(fs, config);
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
  save_config(fs, config);
  EXPECT_EQ(fs.contents("KESTRO.CFG"),
            "THE  \"BEST\" BOARD \r\n\r\nLOG\r\n 12.5 \r\nD\r\nT\r\nDA\r\nTA\r\n-1 \r\n 31 \r\n");
  EXPECT_EQ(fs.open_count(), 0);
}

}  // namespace
}  // namespace kestro
