// A board that keeps a history counts each line of its log once: a log counted, grown and
// counted again leaves the board as one run over the whole grown log would; the same log
// again leaves it as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver/run_statistics.h"
#include "scan/log_digest.h"
#include "testing/board_builders.h"
#include "testing/faulty_file_system.h"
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

/// A night's run; `hour` tells the nights of one board apart in their records.
int run(MemoryFileSystem& fs, RecordingDiagnostics* diagnostics = nullptr, int hour = 5,
        RunNotes* notes = nullptr) {
  FixedClock clock(2026, 12, 30, hour * 3600.0);
  RecordingConsole console;
  Platform platform{fs, clock, console, diagnostics};
  return run_statistics(platform, nullptr, RunMode::count, notes);
}

/// A night's record time on a run() of that hour.
std::string night_at(int hour) {
  return "2026-12-30T" + std::string(hour < 10 ? "0" : "") + std::to_string(hour) + ":00:00+00:00";
}

/// A log whose lines count nothing: the night that counts it leaves the totals as they
/// were, and stands between a log's nights in the history.
const char* const kLineOneOnly = "Kestrel's Nest BBS activity log - started on 12-29-26\r\n";

/// `log` with a Ctrl-Z at the end of the line that ends nearest its middle: what follows
/// is no part of the log for any reader.
std::string with_end_mark(const std::string& log) {
  const std::size_t at = log.find('\n', log.size() / 2) + 1;
  return log.substr(0, at) + '\x1a' + log.substr(at);
}

std::vector<std::pair<std::string, std::string>> all_files(MemoryFileSystem& fs) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& path : fs.file_paths()) files.emplace_back(path, fs.contents(path));
  return files;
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
  // Each log is split at line ends into a night that counts the first part and one that
  // counts the whole, straight after it or after a night of another log that moved the
  // history on (the first part's night is then an earlier one, resumed from). A log with
  // a Ctrl-Z is split at every line end, before the mark and after it.
  struct Log {
    const char* generator;
    const char* size;
    unsigned seed;
    bool end_mark;
  };
  const Log logs[] = {
      {KESTRO_LOGGEN, "200K", 1989, false},
      {KESTRO_LOGGEN, "90K", 7, false},
      {KESTRO_TERSE_LOGGEN, "200K", 1989, false},
      {KESTRO_TERSE_LOGGEN, "90K", 7, false},
      {KESTRO_LOGGEN, "12K", 5, true},
      {KESTRO_TERSE_LOGGEN, "12K", 11, true},
  };
  constexpr int kSplitsPerLog = 25;
  std::mt19937 random(20261230);
  int splits = 0;
  int restored = 0;
  int past_end_mark = 0;
  int inside_a_call = 0;
  for (const Log& log : logs) {
    SCOPED_TRACE(std::string(log.generator) + " " + log.size + " " + std::to_string(log.seed));
    const std::string plain = generated_log(log.generator, log.size, log.seed);
    const std::string bytes = log.end_mark ? with_end_mark(plain) : plain;
    const std::size_t mark = bytes.find('\x1a');
    std::vector<std::size_t> ends = line_ends(bytes);
    ASSERT_GT(ends.size(), 100u);
    ends.pop_back();  // the whole log: no split
    if (!log.end_mark) {
      std::vector<std::size_t> some;
      for (int i = 0; i < kSplitsPerLog; ++i) {
        some.push_back(
            ends[std::uniform_int_distribution<std::size_t>(0, ends.size() - 1)(random)]);
      }
      ends = some;
    }

    MemoryFileSystem whole;
    put_board(whole, false);
    whole.put(kLog, bytes);
    ASSERT_EQ(run(whole, nullptr, 3), 0);

    for (std::size_t split : ends) {
      for (const bool restore : {false, true}) {
        SCOPED_TRACE("split after byte " + std::to_string(split) + (restore ? ", restored" : ""));
        MemoryFileSystem parts;
        put_board(parts, true);
        parts.put(kLog, bytes.substr(0, split));
        ASSERT_EQ(run(parts, nullptr, 1), 0);
        inside_a_call += record_field(parts.contents(kHistory), "in_call") == "1";
        if (restore) {
          parts.put(kLog, kLineOneOnly);
          ASSERT_EQ(run(parts, nullptr, 2), 0);
        }
        parts.put(kLog, bytes);
        RunNotes notes;
        ASSERT_EQ(run(parts, nullptr, 3, &notes), 0);
        for (const char* file : kStateFiles) {
          EXPECT_EQ(parts.contents(file), whole.contents(file)) << file;
        }
        EXPECT_EQ(notes.log_verdict, "grown since " + night_at(1) + ", " +
                                         std::to_string(bytes.size() - split) + " new bytes");
        const bool told_restored =
            !notes.warnings.empty() &&
            notes.warnings[0].find(night_at(1) + " (not the last") != std::string::npos;
        EXPECT_EQ(told_restored, restore);
        if (mark != std::string::npos) {
          EXPECT_NE(notes.warnings.back().find("a Ctrl-Z at byte " + std::to_string(mark + 1)),
                    std::string::npos);
        }
        ++splits;
        restored += restore;
        past_end_mark += split > mark;
      }
    }
  }
  RecordProperty("split_points", splits);
  RecordProperty("split_points_restored", restored);
  RecordProperty("split_points_past_a_ctrl_z", past_end_mark);
  std::printf(
      "[ %d split points (%d of them resumed from an earlier night, %d past a Ctrl-Z), each a "
      "run over the first part and one over the whole ]\n",
      splits, restored, past_end_mark);
  EXPECT_GT(past_end_mark, 0);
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

TEST(RunResume, ALogOfAnyNightAgainWritesNothingAndNamesThatNight) {
  // Three nights of three logs; each log copied back is found in its own night.
  const std::string logs[] = {generated_log(KESTRO_LOGGEN, "20K", 3),
                              generated_log(KESTRO_LOGGEN, "9K", 8),
                              generated_log(KESTRO_TERSE_LOGGEN, "15K", 9)};
  MemoryFileSystem fs;
  put_board(fs, true);
  for (int night = 0; night < 3; ++night) {
    fs.put(kLog, logs[night]);
    ASSERT_EQ(run(fs, nullptr, 1 + night), 0);
  }
  int compared = 0;
  for (int night = 0; night < 3; ++night) {
    SCOPED_TRACE("the log of night " + std::to_string(night + 1));
    fs.put(kLog, logs[night]);
    const auto before = all_files(fs);
    RecordingDiagnostics diagnostics;
    RunNotes notes;
    EXPECT_EQ(run(fs, &diagnostics, 9, &notes), 0);
    EXPECT_EQ(all_files(fs), before);
    ASSERT_EQ(diagnostics.lines().size(), 1u);
    EXPECT_EQ(diagnostics.lines()[0], "kestro: nothing new in data/ACTIVITY.LOG since " +
                                          night_at(1 + night) + ": its " +
                                          std::to_string(logs[night].size()) +
                                          " bytes were counted then; nothing written\n");
    EXPECT_EQ(notes.log_verdict, "nothing new since " + night_at(1 + night));
    ++compared;
  }
  RecordProperty("records_compared", compared * 3);
}

TEST(RunResume, ALogGrownFromAnEarlierNightAddsItsNewBytesToTheTotalsAsTheyStand) {
  // Night 1 counts the first part of a log, night 2 another log with calls of its own;
  // then the first log comes back grown. Its new bytes are counted from night 1's state
  // and added to totals that keep night 2's calls.
  const std::string first = generated_log(KESTRO_LOGGEN, "30K", 4);
  const std::size_t split = line_ends(first)[line_ends(first).size() / 2];
  const std::string other = generated_log(KESTRO_LOGGEN, "10K", 6);
  MemoryFileSystem fs;
  put_board(fs, true);
  fs.put(kLog, first.substr(0, split));
  ASSERT_EQ(run(fs, nullptr, 1), 0);
  fs.put(kLog, other);
  ASSERT_EQ(run(fs, nullptr, 2), 0);
  const std::string totals_before = fs.contents("data/KESTRO.DAT");
  fs.put(kLog, first);
  RecordingDiagnostics diagnostics;
  RunNotes notes;
  ASSERT_EQ(run(fs, &diagnostics, 3, &notes), 0);
  // The night's own counts are those of a board that counted the first part last night.
  MemoryFileSystem straight;
  put_board(straight, true);
  straight.put(kLog, first.substr(0, split));
  ASSERT_EQ(run(straight, nullptr, 1), 0);
  straight.put(kLog, first);
  ASSERT_EQ(run(straight, nullptr, 3), 0);
  EXPECT_EQ(fs.contents("reports/DAILY.TXT"), straight.contents("reports/DAILY.TXT"));
  EXPECT_EQ(record_field(fs.contents(kHistory), "calls_2400"),
            record_field(straight.contents(kHistory), "calls_2400"));
  // Night 2's calls stay in the totals: they differ from the straight board's by them.
  EXPECT_NE(fs.contents("data/KESTRO.DAT"), straight.contents("data/KESTRO.DAT"));
  EXPECT_NE(fs.contents("data/KESTRO.DAT"), totals_before);
  ASSERT_EQ(notes.warnings.size(), 1u);
  EXPECT_EQ(notes.warnings[0], "data/ACTIVITY.LOG: the log counted on " + night_at(1) +
                                   " (not the last night's) has grown by " +
                                   std::to_string(first.size() - split) +
                                   " bytes since: only those are counted, going on from that "
                                   "night's scan, into the totals as they stand");
  // Counted once: the same log again is nothing new, since this night.
  RunNotes again;
  EXPECT_EQ(run(fs, nullptr, 4, &again), 0);
  EXPECT_EQ(again.log_verdict, "nothing new since " + night_at(3));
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

TEST(RunResume, KestroDatIsReadOnceForTheHistorysCheckAndTheMerge) {
  // The check holds KESTRO.DAT to the history before anything is counted; the merge adds
  // in the totals it read, as a board without a history adds those it reads itself.
  MemoryFileSystem fs;
  put_board(fs, true);
  fs.put(kLog, generated_log(KESTRO_LOGGEN, "10K", 3));
  ASSERT_EQ(run(fs), 0);
  const std::string totals_before = fs.contents("data/KESTRO.DAT");
  MemoryFileSystem plain = fs;
  plain.remove(kHistory);
  const std::string log = generated_log(KESTRO_LOGGEN, "10K", 5);
  fs.put(kLog, log);
  plain.put(kLog, log);
  FaultyFileSystem watched(fs);
  FixedClock clock(2026, 12, 30, 5 * 3600.0);
  RecordingConsole console;
  Platform platform{watched, clock, console};
  ASSERT_EQ(run_statistics(platform), 0);
  int totals_read = 0;
  for (const FaultyFileSystem::Call& call : watched.calls()) {
    totals_read += call.operation == FileOperation::open_read && call.path == "data/KESTRO.DAT";
  }
  EXPECT_EQ(totals_read, 1);
  ASSERT_EQ(run(plain), 0);
  EXPECT_NE(fs.contents("data/KESTRO.DAT"), totals_before);
  for (const char* path : kStateFiles) EXPECT_EQ(fs.contents(path), plain.contents(path)) << path;
}

/// A file system that counts the bytes of the log's first `counted` bytes that are read,
/// front to back or by position, from any thread.
class CountedLogReads : public MemoryFileSystem {
 public:
  explicit CountedLogReads(std::uint64_t counted) : counted_(counted) {}
  std::uint64_t bytes() const { return bytes_.load(); }

  FileHandle open_read(const std::string& path) override {
    const FileHandle file = MemoryFileSystem::open_read(path);
    const std::lock_guard<std::mutex> hold(lock_);
    if (path == kLog) {
      logs_.insert(file);
      front_ = 0;
    }
    return file;
  }
  std::size_t read(FileHandle file, char* buffer, std::size_t size) override {
    const std::size_t got = MemoryFileSystem::read(file, buffer, size);
    if (is_log(file)) {
      count(front_, got);
      front_ += got;
    }
    return got;
  }
  std::size_t read_at(FileHandle file, std::uint64_t offset, char* buffer,
                      std::size_t size) override {
    const std::size_t got = MemoryFileSystem::read_at(file, offset, buffer, size);
    if (is_log(file)) count(offset, got);
    return got;
  }
  void close(FileHandle file) override {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      logs_.erase(file);
    }
    MemoryFileSystem::close(file);
  }

 private:
  bool is_log(FileHandle file) {
    const std::lock_guard<std::mutex> hold(lock_);
    return logs_.count(file) != 0;
  }
  void count(std::uint64_t offset, std::size_t got) {
    if (offset < counted_) bytes_ += std::min<std::uint64_t>(got, counted_ - offset);
  }

  const std::uint64_t counted_;
  std::mutex lock_;
  std::set<FileHandle> logs_;
  std::uint64_t front_ = 0;
  std::atomic<std::uint64_t> bytes_{0};
};

TEST(RunResume, ANewLogsBytesThatWereComparedAreReadOnceMoreForTheScanAndNoMore) {
  // A new log on a board with a history: its first bytes, as many as the night recorded,
  // are read and hashed to compare them, and the scan takes those pieces' hashes as they
  // are. Of those `recorded` bytes the comparison reads each once and the scan each once
  // more, but for what the scan reads twice anyway: the reader's first buffer (64 KiB),
  // read again by the first chunk; the first block of each chunk's piece (256 KiB or
  // more) looked through for its line start (256 bytes, the lines being shorter, by two
  // threads at worst); and the digest's piece that `recorded` cuts short (under 64 KiB of
  // it), the log's own piece, which the chunk that begins it may read on to its end. A
  // known piece hashed again would be read again as well, by the chunk ending in it, to
  // finish it: nearly a whole piece for each chunk. (With one CPU the log is scanned front
  // to back, and no piece is read again.)
  const std::string eight = generated_log(KESTRO_LOGGEN, "8M", 21);
  std::string changed = eight;
  changed[changed.size() / 2] ^= 1;
  struct Case {
    const char* name;
    std::string recorded;
    std::string log;
  };
  const Case cases[] = {
      {"a longer log", generated_log(KESTRO_LOGGEN, "5M", 22), eight},
      {"as long, one byte changed", eight, changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t recorded = c.recorded.size();
    CountedLogReads fs(recorded);
    put_board(fs, true);
    fs.put(kLog, c.recorded);
    ASSERT_EQ(run(fs, nullptr, 3), 0);
    fs.put(kLog, c.log);
    const std::uint64_t before = fs.bytes();
    // No notes: their head of the log is read again, after the count.
    ASSERT_EQ(run(fs, nullptr, 4), 0);
    const std::uint64_t slack = (std::uint64_t{64} << 10) + (std::uint64_t{64} << 10) +
                                512 * (recorded / (std::uint64_t{256} << 10) + 2);
    EXPECT_GE(fs.bytes() - before, 2 * recorded);
    EXPECT_LE(fs.bytes() - before, 2 * recorded + slack)
        << fs.bytes() - before - 2 * recorded << " bytes read again";
    // Counted whole as a new log, its digest the one taken front to back.
    LogDigest digest;
    digest.add(c.log);
    EXPECT_EQ(record_field(fs.contents(kHistory), "log_digest"), digest.hex());
    EXPECT_EQ(record_field(fs.contents(kHistory), "log_bytes"), std::to_string(c.log.size()));
  }
}

}  // namespace
}  // namespace kestro
