// A board that keeps a history counts each line of its log once: a log counted, grown and
// counted again leaves the board as one run over the whole grown log would; the same log
// again leaves it as it was.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "driver/run_statistics.h"
#include "testing/board_builders.h"
#include "testing/fixed_clock.h"
#include "testing/generated_log.h"
#include "testing/memory_file_system.h"
#include "testing/recording_console.h"
#include "testing/recording_diagnostics.h"

namespace kestro {
namespace {

const char* const kLog = "data/ACTIVITY.LOG";
const char* const kHistory = "data/KESTRO.HIS";
/// The files a run leaves that must not depend on how the log was split.
const char* const kStateFiles[] = {"data/KESTRO.DAT", "KESTRO.CFG", "reports/TODATE.TXT",
                                   "reports/TODATE.ANS"};

using test::generated_log;

/// A board after some earlier nights: KESTRO.DAT already holds totals, so that the
/// system-to-date reports are written.
void put_board(MemoryFileSystem& fs, bool history) {
  fs.add_directory("reports");
  ConfigFields config;
  config.last_call_day = "3";
  fs.put("KESTRO.CFG", config_file_bytes(config));
  fs.put("data/KESTRO.DAT", totals_file_bytes(first_run_totals()));
  if (history) fs.put(kHistory, "");
}

int run(MemoryFileSystem& fs, RecordingDiagnostics* diagnostics = nullptr) {
  FixedClock clock(2026, 12, 30, 5 * 3600.0);
  RecordingConsole console;
  Platform platform{fs, clock, console, diagnostics};
  return run_statistics(platform);
}

/// The offsets just past each line end (CR and the LFs after it) of `log` after line 1.
std::vector<std::size_t> line_ends(const std::string& log) {
  std::vector<std::size_t> ends;
  for (std::size_t at = log.find('\r'); at != std::string::npos; at = log.find('\r', at + 1)) {
    std::size_t end = at + 1;
    while (end < log.size() && log[end] == '\n') ++end;
    if (!ends.empty() || at > 0) ends.push_back(end);
  }
  if (!ends.empty()) ends.erase(ends.begin());  // line 1 is the header
  return ends;
}

/// A field of the last record of a history, by its column's name.
std::string record_field(const std::string& history, const std::string& column) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row(1);
  for (char c : history) {
    if (c == ',') {
      row.emplace_back();
    } else if (c == '\n') {
      rows.push_back(row);
      row.assign(1, "");
    } else if (c != '\r') {
      row.back() += c;
    }
  }
  for (std::size_t i = 0; i < rows.front().size(); ++i) {
    if (rows.front()[i] == column) return rows.back().at(i);
  }
  ADD_FAILURE() << "no column " << column;
  return "";
}

TEST(RunResume, AGrownLogCountedAgainLeavesTheBoardAsOneRunOverItWould) {
  struct Log {
    const char* generator;
    const char* size;
    unsigned seed;
  };
  const Log logs[] = {
      {KESTRO_LOGGEN, "200K", 1989},
      {KESTRO_LOGGEN, "90K", 7},
      {KESTRO_TERSE_LOGGEN, "200K", 1989},
      {KESTRO_TERSE_LOGGEN, "90K", 7},
  };
  constexpr int kSplitsPerLog = 25;
  std::mt19937 random(20261230);
  int splits = 0;
  int inside_a_call = 0;
  for (const Log& log : logs) {
    SCOPED_TRACE(std::string(log.generator) + " " + log.size + " " + std::to_string(log.seed));
    const std::string bytes = generated_log(log.generator, log.size, log.seed);
    const std::vector<std::size_t> ends = line_ends(bytes);
    ASSERT_GT(ends.size(), 100u);

    MemoryFileSystem whole;
    put_board(whole, false);
    whole.put(kLog, bytes);
    ASSERT_EQ(run(whole), 0);

    for (int i = 0; i < kSplitsPerLog; ++i) {
      const std::size_t split =
          ends[std::uniform_int_distribution<std::size_t>(0, ends.size() - 2)(random)];
      SCOPED_TRACE("split after byte " + std::to_string(split));
      MemoryFileSystem parts;
      put_board(parts, true);
      parts.put(kLog, bytes.substr(0, split));
      ASSERT_EQ(run(parts), 0);
      // Whether a call was going on at the split: the record's in_call.
      inside_a_call += record_field(parts.contents(kHistory), "in_call") == "1";
      parts.put(kLog, bytes);
      ASSERT_EQ(run(parts), 0);
      for (const char* file : kStateFiles) {
        EXPECT_EQ(parts.contents(file), whole.contents(file)) << file;
      }
      ++splits;
    }
  }
  RecordProperty("split_points", splits);
  std::printf("[ %d split points, each a run over the first part and one over the whole ]\n",
              splits);
  EXPECT_EQ(splits, 4 * kSplitsPerLog);
  EXPECT_GT(inside_a_call, 0) << "no split fell inside a call";
}

TEST(RunResume, TheSameLogAgainWritesNothingAndSaysSinceWhen) {
  MemoryFileSystem fs;
  put_board(fs, true);
  fs.put(kLog, generated_log(KESTRO_LOGGEN, "20K", 3));
  ASSERT_EQ(run(fs), 0);
  std::vector<std::pair<std::string, std::string>> before;
  for (const std::string& path : fs.file_paths()) before.emplace_back(path, fs.contents(path));
  RecordingDiagnostics diagnostics;
  EXPECT_EQ(run(fs, &diagnostics), 0);
  std::vector<std::pair<std::string, std::string>> after;
  for (const std::string& path : fs.file_paths()) after.emplace_back(path, fs.contents(path));
  EXPECT_EQ(after, before);
  ASSERT_EQ(diagnostics.lines().size(), 1u);
  EXPECT_EQ(
      diagnostics.lines()[0].rfind(
          "kestro: nothing new in data/ACTIVITY.LOG since 2026-12-30T05:00:00+00:00: its ", 0),
      0u)
      << diagnostics.lines()[0];
}

TEST(RunResume, ALogThatIsNotTheOneRecordedIsCountedWhole) {
  const std::string first = generated_log(KESTRO_LOGGEN, "20K", 3);
  std::string changed = first;
  changed[changed.size() / 2] ^= 1;  // one byte of the counted part changed, then grown
  changed += generated_log(KESTRO_LOGGEN, "5K", 4).substr(100);
  std::string shorter = first.substr(0, first.size() - 10);
  for (const std::string* second : {&changed, &shorter}) {
    MemoryFileSystem fs;
    put_board(fs, true);
    fs.put(kLog, first);
    ASSERT_EQ(run(fs), 0);
    fs.put(kLog, *second);
    ASSERT_EQ(run(fs), 0);
    // Counted whole: the daily report is the one a board without a history writes for it.
    MemoryFileSystem plain;
    put_board(plain, false);
    plain.put(kLog, *second);
    ASSERT_EQ(run(plain), 0);
    EXPECT_EQ(fs.contents("reports/DAILY.TXT"), plain.contents("reports/DAILY.TXT"));
  }
}

}  // namespace
}  // namespace kestro
