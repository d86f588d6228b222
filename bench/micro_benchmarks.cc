// Micro-benchmarks of the scanner's inner loop: classifying a line, reading a line from
// a buffered text file, and the text form of a number.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/classify_line.h"
#include "scan/parallel_scan.h"
#include "scan/scan_log.h"
#include "scan/scan_period.h"
#include "testing/memory_file_system.h"
#include "testing/plain_classifier.h"
#include "textio/number_text.h"
#include "textio/text_reader.h"

namespace {

/// One visit of each common kind, in the proportions of a busy evening on the board:
/// mostly column-9 events, some call and log-off lines, a few lines that match nothing.
constexpr std::string_view kMix[] = {
    "  21:02 MARY WRIGHT called at 21:02 on 06-14-89 - 2400 baud.",
    "  21:02 ANSI Color graphics selected",
    "  21:03 Bulletin #4 read by MARY WRIGHT",
    "  21:05 Downloaded GAMES1.ZIP (Zmodem), 212 blocks",
    "  21:06 Public message #1204 left to ALL",
    "  21:09 Executed Door #2 (POKER)",
    "  21:15 MARY WRIGHT logged off at 21:15",
    "  21:20 TOM REED called at 21:20 on 06-14-89 - 1200 baud.",
    "  21:21 Private message #1205 left to JOHN SMITH",
    "  21:22 Message deleted #1190",
    "  21:24 Uploaded CHESS.ARC (Xmodem), 88 blocks",
    "  21:25 Comment left for Sysop",
    "  21:25 TOM REED logged off at 21:25",
    "-------- 06-15-89 --------",
    "  23:51 RON HALL called at 23:51 on 06-15-89 - 300 baud.",
    "  23:52 Password failure - try #1",
    "  23:53 Password failure - try #2",
    "  23:53 RON HALL denied access at 23:53",
    "  00:04 SYSOP                     LOCAL LOG ON",
    "  00:05 Batch transfer invoked: 4 files",
    "  00:07 Changed phone number to 555-0142",
    "  00:09 SYSOP logged off at 00:09",
    "",
};

std::string mixed_log(std::size_t target_bytes) {
  std::string log = "Activity log of the board begun on           06-14-89 at 20:55\r\n";
  while (log.size() < target_bytes) {
    for (std::string_view line : kMix) {
      log += line;
      log += "\r\n";
    }
  }
  return log;
}

void BM_classify_line(benchmark::State& state) {
  kestro::CallTally tally;
  kestro::CallState call;
  kestro::ScanPeriod period;
  float last_call_day = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::string_view line : kMix) {
      kestro::classify_line(line, tally, call, period, last_call_day);
      bytes += line.size();
    }
    benchmark::DoNotOptimize(tally);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::size(kMix)));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_classify_line);

/// The lines of kMix, each with the room around it that a TextReader gives a line.
class LinesInRoom {
 public:
  LinesInRoom() {
    for (std::string_view line : kMix) {
      std::string room(kestro::kLineRoomBefore, '\0');
      room += line;
      room.append(kestro::kLineRoomAfter, '\0');
      rooms_.push_back(std::move(room));
    }
    for (std::size_t i = 0; i < rooms_.size(); ++i) {
      lines_.emplace_back(rooms_[i].data() + kestro::kLineRoomBefore, kMix[i].size());
    }
  }
  const std::vector<std::string_view>& lines() const { return lines_; }

 private:
  std::vector<std::string> rooms_;
  std::vector<std::string_view> lines_;
};

/// The three ways through the classifier, over the same lines as a scan hands them on:
///   0  classify_read_line: the common way (a line's column-9 row taken from the slot
///      table, no call made) and, for any other line, the compiled walk of the rows;
///   1  line_keywords::classify_in_order: the compiled walk of the rows for every line;
///   2  the plain walk of the rows (src/testing/plain_classifier.cc), row by row.
/// 1 against 2 shows what the compiled walk gains, 0 against 1 what the common way does.
void BM_classify_way(benchmark::State& state) {
  const LinesInRoom room;
  kestro::CallTally tally;
  kestro::CallState call;
  kestro::ScanPeriod period;
  float last_call_day = 0;
  const auto way = state.range(0);
  for (auto _ : state) {
    for (std::string_view line : room.lines()) {
      if (way == 0) {
        kestro::classify_read_line(line, tally, call, period, last_call_day);
      } else if (way == 1) {
        kestro::line_keywords::classify_in_order(line, tally, call, period, last_call_day);
      } else {
        kestro::test::plain_classify_line(line, tally, call, period, last_call_day);
      }
    }
    benchmark::DoNotOptimize(tally);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::size(kMix)));
}
BENCHMARK(BM_classify_way)->Arg(0)->Arg(1)->Arg(2);

void BM_read_line(benchmark::State& state) {
  kestro::MemoryFileSystem fs;
  std::string log = mixed_log(static_cast<std::size_t>(state.range(0)));
  const auto size = static_cast<std::int64_t>(log.size());
  fs.put("ACTIVITY.LOG", std::move(log));
  std::int64_t lines = 0;
  for (auto _ : state) {
    kestro::TextReader reader = kestro::open_for_reading(fs, "ACTIVITY.LOG");
    while (!kestro::at_end_of_file(reader)) {
      std::string_view line = kestro::read_line(reader);
      benchmark::DoNotOptimize(line.data());
      ++lines;
    }
    kestro::close_file(reader);
  }
  state.SetItemsProcessed(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_read_line)->Arg(1 << 22);

/// The whole scan of an in-memory log: reading, classifying and call timing together.
void BM_scan_log(benchmark::State& state) {
  kestro::MemoryFileSystem fs;
  std::string log = mixed_log(static_cast<std::size_t>(state.range(0)));
  const auto size = static_cast<std::int64_t>(log.size());
  fs.put("BBS/ACTIVITY.LOG", std::move(log));
  for (auto _ : state) {
    kestro::CallTally tally;
    kestro::ScanPeriod period;
    kestro::CallState call;
    kestro::scan_log(fs, "BBS/ACTIVITY.LOG", 0, tally, period, call);
    benchmark::DoNotOptimize(tally);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_scan_log)->Arg(1 << 22);

/// The same log front to back (0 threads) or in chunks of 256 KiB on 1 to 8 threads: on
/// one thread the cost of cutting and putting together, on more the share of the work.
void BM_scan_log_in_parallel(benchmark::State& state) {
  kestro::MemoryFileSystem fs;
  std::string log = mixed_log(std::size_t{1} << 22);
  const auto size = static_cast<std::int64_t>(log.size());
  fs.put("BBS/ACTIVITY.LOG", std::move(log));
  kestro::ParallelScanSettings settings;
  settings.threads = static_cast<unsigned>(state.range(0));
  settings.piece_size = std::size_t{1} << 18;
  if (settings.threads == 0) settings.smallest_log = ~std::uint64_t{0};
  for (auto _ : state) {
    kestro::CallTally tally;
    kestro::ScanPeriod period;
    kestro::CallState call;
    kestro::scan_log_in_parallel(fs, "BBS/ACTIVITY.LOG", 0, tally, period, call, settings);
    benchmark::DoNotOptimize(tally);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_scan_log_in_parallel)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

void BM_number_text(benchmark::State& state) {
  // Counts, hours, percentages and the odd value that needs an exponent, as the reports
  // and the totals file write them.
  const double values[] = {0.0,
                           12.0,
                           -3.0,
                           1949528.0,
                           47550095.0,
                           static_cast<double>(0.1f),
                           static_cast<double>(37.25f),
                           static_cast<double>(792501.6f),
                           0.05,
                           1e16};
  std::size_t chars = 0;
  for (auto _ : state) {
    for (double value : values) {
      std::string text = kestro::number_text(value);
      chars += text.size();
      benchmark::DoNotOptimize(text.data());
    }
  }
  benchmark::DoNotOptimize(chars);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::size(values)));
}
BENCHMARK(BM_number_text);

}  // namespace
