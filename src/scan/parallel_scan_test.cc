// The scan in chunks against the scan front to back, which is the model: over generated
// logs of both boards' mixes and over logs built to break the cutting into chunks, at 1 to
// 16 threads and with pieces from 1 KiB up, every field of the tally, the period and the
// call state must come out with the same bits.

#include "scan/parallel_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "files/run_error.h"
#include "scan/log_digest.h"
#include "testing/generated_log.h"
#include "testing/log_lines.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

/// A route by its name, for the tallies and the failures of these tests.
const char* scan_route_name(ScanRoute route) {
  switch (route) {
    case ScanRoute::chunked:
      return "chunked";
    case ScanRoute::small_log:
      return "small_log";
    case ScanRoute::front_to_back_only:
      return "front_to_back_only";
    case ScanRoute::no_line_start:
      return "no_line_start";
    case ScanRoute::large_log:
      return "large_log";
    case ScanRoute::counter_limit:
      return "counter_limit";
    case ScanRoute::fractional_minutes:
      return "fractional_minutes";
    case ScanRoute::early_logoffs:
      return "early_logoffs";
  }
  return "?";
}

using test::call_line;
using test::denial_line;
using test::event_line;
using test::local_logon_line;
using test::logoff_line;

constexpr char kLogPath[] = "BBS/ACTIVITY.LOG";

/// What a scan leaves: the records and the last call day.
struct Scanned {
  CallTally tally;
  ScanPeriod period;
  CallState call;
  float last_call_day = 0;
  ScanRoute route = ScanRoute::chunked;
};

/// Every field, with the bits of every number, one "name=bits" a field.
std::string bits_of(const Scanned& s) {
  std::ostringstream out;
  auto single = [&](std::string_view name, float value) {
    out << name << '=' << std::hex << std::bit_cast<std::uint32_t>(value) << std::dec << ' ';
  };
  const CallTally& t = s.tally;
  for (const TallyCounter& counter : kTallyCounters) {
    single(counter.name, t.*counter.field);
  }
  single("call_days", t.call_days);
  for (std::size_t h = 0; h <= kHoursOfDay; ++h) {
    single(h == kNoHour ? "calls_no_hour" : "calls_hour_" + std::to_string(h), t.calls_by_hour[h]);
  }
  out << "minutes_used=" << std::hex << std::bit_cast<std::uint64_t>(t.minutes_used) << std::dec
      << '\n';
  out << "from='" << s.period.from_month_text << "' ";
  single("from_day", s.period.from_day);
  single("from_year", s.period.from_year);
  out << "to='" << s.period.to_month_text << "' ";
  single("to_day", s.period.to_day);
  single("to_year", s.period.to_year);
  out << "first='" << s.period.first_month_text << "' known=" << s.period.first_call_known << ' ';
  single("first_day", s.period.first_day);
  single("first_year", s.period.first_year);
  out << '\n';
  single("logon_hour", s.call.logon_hour);
  single("logon_minute", s.call.logon_minute);
  single("logoff_hour", s.call.logoff_hour);
  single("logoff_minute", s.call.logoff_minute);
  single("in_call", s.call.in_call);
  single("called_at_column", s.call.called_at_column);
  out << "fractional_minutes=" << s.call.fractional_minutes << ' ';
  single("last_call_day", s.last_call_day);
  return out.str();
}

/// The state a scan starts from: a run's is all zero but for the last call day.
struct Entry {
  CallTally tally;
  float last_call_day = 0;
};

Scanned scan(const std::string& log, const ParallelScanSettings& settings, const Entry& entry) {
  MemoryFileSystem fs;
  fs.put(kLogPath, log);
  Scanned s;
  s.tally = entry.tally;
  // Every scan takes the log's digest too, in its own reads, whatever its route: it must
  // be the digest of the whole log's bytes, taken front to back.
  ScannedLog digested;
  const ParallelScanResult result = scan_log_in_parallel(fs, kLogPath, entry.last_call_day, s.tally,
                                                         s.period, s.call, settings, &digested);
  s.last_call_day = result.last_call_day;
  s.route = result.route;
  EXPECT_EQ(fs.open_count(), 0) << "the log is closed at the end";
  LogDigest whole;
  whole.add(log);
  EXPECT_EQ(digested.bytes, log.size());
  EXPECT_EQ(digested.digest, whole.hex())
      << settings.threads << " threads, pieces of " << settings.piece_size << " bytes, route "
      << scan_route_name(result.route);
  // Where the scan stopped at a Ctrl-Z: the log's first, wherever the chunks were cut.
  const std::size_t mark = log.find('\x1a');
  EXPECT_EQ(digested.end_mark,
            mark == std::string::npos ? std::nullopt : std::optional<std::uint64_t>(mark))
      << settings.threads << " threads, pieces of " << settings.piece_size << " bytes, route "
      << scan_route_name(result.route);
  return s;
}

/// The model: the same log front to back.
Scanned front_to_back(const std::string& log, const Entry& entry) {
  ParallelScanSettings settings;
  settings.smallest_log = std::numeric_limits<std::uint64_t>::max();
  Scanned s = scan(log, settings, entry);
  EXPECT_EQ(s.route, ScanRoute::small_log);
  return s;
}

/// Scans tallied over the whole test program, for its summary.
struct Tallies {
  int scans = 0;
  std::map<std::string, int> routes;
  ~Tallies() {
    // Nothing ran (a listing of the tests, or a filter that left these out): nothing to say.
    if (scans == 0) return;
    std::printf("[ chunked scans compared with the scan front to back: %d;", scans);
    for (const auto& [route, count] : routes) std::printf(" %s %d", route.c_str(), count);
    std::printf(" ]\n");
  }
};
Tallies tallies;

/// Scans `log` in chunks with every combination asked for and compares each with the
/// model; gives the routes taken.
std::map<ScanRoute, int> compare_with_model(const std::string& log, const Entry& entry,
                                            std::initializer_list<unsigned> threads,
                                            std::initializer_list<std::size_t> pieces) {
  const Scanned model = front_to_back(log, entry);
  const std::string expected = bits_of(model);
  std::map<ScanRoute, int> routes;
  for (unsigned thread_count : threads) {
    for (std::size_t piece : pieces) {
      ParallelScanSettings settings;
      settings.threads = thread_count;
      settings.piece_size = piece;
      const Scanned chunked = scan(log, settings, entry);
      EXPECT_EQ(bits_of(chunked), expected) << thread_count << " threads, pieces of " << piece
                                            << " bytes, route " << scan_route_name(chunked.route);
      ++routes[chunked.route];
      ++tallies.scans;
      ++tallies.routes[scan_route_name(chunked.route)];
    }
  }
  return routes;
}

using test::generated_log;

std::string header(std::string_view date = "06-14-89") {
  return test::line_with({{1, "Activity log"}, {46, date}}) + "\r\n";
}

/// Lines ended with CR LF.
std::string lines(std::initializer_list<std::string> texts) {
  std::string out;
  for (const std::string& text : texts) out += text + "\r\n";
  return out;
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

/// A visit of every common kind of line, with its day and times from `i`.
std::string visit(unsigned i) {
  const unsigned day = 1 + i / 7 % 28;
  const unsigned hour = 8 + i % 16;
  char hh_mm[6];
  char end[6];
  char date[9];
  std::snprintf(hh_mm, sizeof hh_mm, "%02u:%02u", hour, i * 7 % 60);
  std::snprintf(end, sizeof end, "%02u:%02u", (hour + i % 3) % 24, i * 11 % 60);
  std::snprintf(date, sizeof date, "06-%02u-89", day);
  return lines({call_line(hh_mm, date, i % 3 == 0 ? "1200 baud." : "2400 baud."),
                event_line("Bulletin #3"), event_line("Downloaded X.ZIP"),
                event_line("Executed Door #2"), event_line("Changed phone number"),
                i % 5 == 0 ? denial_line() : event_line("Public message"), logoff_line(end),
                denial_line()});
}

const std::initializer_list<unsigned> kEveryThreadCount = {1, 2,  3,  4,  5,  6,  7,  8,
                                                           9, 10, 11, 12, 13, 14, 15, 16};

TEST(ParallelScan, GeneratedLogsGiveTheModelsResultsAtEveryThreadCountAndPieceSize) {
  struct Log {
    const char* generator;
    const char* size;
    unsigned seed;
  };
  const Log logs[] = {
      {KESTRO_LOGGEN, "700K", 1989},
      {KESTRO_LOGGEN, "300K", 7},
      {KESTRO_TERSE_LOGGEN, "700K", 1989},
      {KESTRO_TERSE_LOGGEN, "300K", 7},
  };
  for (const Log& log : logs) {
    SCOPED_TRACE(std::string(log.generator) + " " + log.size + " " + std::to_string(log.seed));
    const std::string bytes = generated_log(log.generator, log.size, log.seed);
    ASSERT_GT(bytes.size(), 100000u);
    // Calls at every hour of the day, each counted in one hour or as giving none.
    const Scanned whole = front_to_back(bytes, {});
    const CallTally& t = whole.tally;
    float by_hour = 0;
    std::size_t hours = 0;
    for (std::size_t h = 0; h < kHoursOfDay; ++h) {
      by_hour += t.calls_by_hour[h];
      hours += t.calls_by_hour[h] > 0;
    }
    EXPECT_EQ(hours, kHoursOfDay);
    EXPECT_EQ(by_hour + t.calls_by_hour[kNoHour],
              t.calls_2400 + t.calls_1200 + t.calls_300 + t.local_logons);
    for (float last_call_day : {0.0f, 14.0f}) {
      const auto routes = compare_with_model(bytes, {CallTally{}, last_call_day}, kEveryThreadCount,
                                             {1024, 4093, 65536});
      // An ordinary log is never scanned again front to back.
      EXPECT_EQ(routes.size(), 1u);
      EXPECT_EQ(routes.begin()->first, ScanRoute::chunked);
    }
  }
}

TEST(ParallelScan, TheFirstCallDateIsTheFirstCallLinesWhereverTheChunksAreCut) {
  // Some 60 KB before the first call line, then calls of later days, in many chunks.
  const std::string quiet = repeated(lines({event_line("Bulletin #3"), denial_line()}), 1500);
  std::string calls;
  for (unsigned i = 0; i < 400; ++i) calls += visit(i);
  const std::string first = lines({call_line("23:58", "12-14-26", "2400 baud."),
                                   logoff_line("00:03"), local_logon_line("00:10")});
  const struct {
    const char* what;
    std::string log;
    bool known;
  } cases[] = {
      {"after a quiet stretch", header() + quiet + first + calls, true},
      {"on the first line", header() + first + quiet + calls, true},
      {"no call line at all", header() + quiet + lines({local_logon_line("00:10")}) + quiet, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Scanned model = front_to_back(c.log, {});
    EXPECT_EQ(model.period.first_call_known, c.known);
    if (c.known) {
      EXPECT_EQ(model.period.first_month_text, "12");
      EXPECT_EQ(model.period.first_day, 14);
      EXPECT_EQ(model.period.first_year, 26);
    }
    compare_with_model(c.log, {}, {1, 3, 8}, {1024, 4093});
  }
}

TEST(ParallelScan, LogsThatBreakTheCuttingGiveTheModelsResults) {
  std::string generated = generated_log(KESTRO_LOGGEN, "40K", 3);
  std::string ctrl_z_in_the_middle = generated;
  ctrl_z_in_the_middle.insert(ctrl_z_in_the_middle.size() / 2, "\x1a");
  std::string ctrl_z_after_a_cr = generated;
  ctrl_z_after_a_cr.insert(ctrl_z_after_a_cr.find('\r', ctrl_z_after_a_cr.size() / 3) + 1, "\x1a");

  std::string long_lines = header();
  for (unsigned i = 0; i < 120; ++i) {
    // Lines of 256 to 700 characters: the pieces of 255 that the reader cuts them into
    // put keywords at column 9 and at the end of a piece only in the one true history.
    const std::string filler(i * 37 % 400, static_cast<char>('a' + i % 26));
    long_lines += std::string(247, 'x') + "(14:05) Bulletin " + filler + visit(i) +
                  std::string(255 - 9, '-') + "logged off at 15:1" + std::to_string(i % 10) +
                  "\r\n" + std::string(255 + i % 30, 'y') + "denied access at 12:00\r\n";
  }

  std::string lf_before_cr = header();
  for (unsigned i = 0; i < 300; ++i) {
    // A CR right after an LF is part of the line; the line ends at the next CR.
    lf_before_cr += event_line("Bulletin") + "\n\r" + event_line("Downloaded") + "\r\n";
    lf_before_cr += i % 4 == 0 ? "\n\r\n\r\r\n" : "\n\n\r";
    lf_before_cr += visit(i);
  }

  std::string bare_runs = header();
  for (unsigned i = 0; i < 300; ++i) {
    bare_runs += visit(i) + std::string(i % 5, '\r') + std::string(i % 7, '\n') +
                 event_line("Requested CHAT") + "\r" + std::string(i % 3, '\r');
  }

  std::string lf_only = header();
  for (unsigned i = 0; i < 400; ++i)
    lf_only += event_line("Bulletin") + "\n" + logoff_line("10:10") + "\n";

  std::string no_calls = header();
  for (unsigned i = 0; i < 1500; ++i) {
    char hh_mm[6];
    std::snprintf(hh_mm, sizeof hh_mm, "%02u:%02u", i % 24, i * 13 % 60);
    no_calls +=
        lines({logoff_line(hh_mm), denial_line(), event_line("Uploaded A.ZIP"), denial_line()});
  }

  // Log-offs alone, more to a piece of 64 KiB than a chunk keeps.
  std::string many_logoffs = header();
  for (unsigned i = 0; i < 5000; ++i)
    many_logoffs += logoff_line(i % 2 ? "10:10" : "09:59") + "\r\n";

  std::string local_logons = header();
  for (unsigned i = 0; i < 400; ++i) {
    // A log-on line too short to hold its time (43 characters) reads it as 0.
    local_logons +=
        lines({local_logon_line("23:5" + std::to_string(i % 10), 44 + i % 9),
               event_line("Comment left for Sysop"), logoff_line("00:1" + std::to_string(i % 10)),
               std::string(31, ' ') + "LOCAL LOG ON"});
  }

  // Log-offs whose hour reads below 0 or above the start's, at the start of chunks that
  // know no start time yet: their hours are put together with the start coming in.
  std::string odd_hours = header();
  for (unsigned i = 0; i < 300; ++i) {
    odd_hours +=
        lines({call_line(i % 2 ? "23:10" : "01:20", "06-14-89"),
               logoff_line(i % 3 ? "-1:30" : "-9:05"), logoff_line("00:4" + std::to_string(i % 10)),
               event_line("Bulletin #2"), logoff_line("30:00")});
  }

  // Start and log-off times such as '.1' and '.7' give minutes that are not whole, whose
  // sum depends on the order of its terms.
  std::string fractional = header();
  for (unsigned i = 0; i < 300; ++i) {
    fractional += visit(i);
    if (i % 50 == 7) {
      fractional += lines({call_line("12:." + std::to_string(1 + i % 9), "06-15-89"),
                           logoff_line("1" + std::to_string(i % 10) + ":.7")});
    }
  }

  // Long stretches with no line start, which the pieces they cross must look through
  // once between them: zeros to the end (a log grown by truncate), lines ended by LF alone
  // to the end, the same with a Ctrl-Z far into them, and such a stretch between two runs
  // of common lines.
  const std::string lf_only_lines = repeated(event_line("Bulletin") + "\n" + logoff_line("10:10") +
                                                 "\n" + call_line("09:00", "06-20-89") + "\n",
                                             600);
  const std::string zero_tail = generated + std::string(200000, '\0');
  const std::string lf_only_tail = generated + lf_only_lines;
  std::string ctrl_z_in_the_tail = lf_only_tail;
  ctrl_z_in_the_tail.insert(generated.size() + lf_only_lines.size() * 2 / 3, "\x1a");
  const std::string lf_only_middle = generated + lf_only_lines + repeated(visit(9), 200);

  // Runs of empty lines that fill whole pieces: CRs alone, and LF CR pairs, where every CR
  // follows an LF; and LF CR pairs within lines, which keep their CRs until the reader
  // cuts them off at 255 characters.
  std::string empty_lines = header();
  std::string lf_cr_in_lines = header();
  for (unsigned i = 0; i < 40; ++i) {
    empty_lines += repeated(i % 2 ? "\r" : "\n\r", 3000 + i * 101) + visit(i);
    lf_cr_in_lines +=
        std::string(200 + i * 7 % 90, 'a') + repeated("\n\r", 400 + i * 13) + "\r\n" + visit(i);
  }

  // Days of the month that read as -0 and as 0: the same day to the scan, whichever sign
  // the one coming in has, so the day kept is the one a reader front to back keeps.
  std::string signed_zero_days = header();
  for (unsigned i = 0; i < 300; ++i) {
    signed_zero_days +=
        lines({call_line("12:00", i % 5 == 0   ? "06-05-89"
                                  : i % 5 == 3 ? "06-00-89"
                                               : "06--0-89"),
               event_line("Bulletin"), logoff_line("12:3" + std::to_string(i % 10))});
  }

  std::string quoted_header = "  \"Activity, \r\n log\r\n\r" + std::string(36, ' ') +
                              "06-14-89\"  , " + event_line("Bulletin") + "\r\n" +
                              repeated(visit(4), 300);

  struct Case {
    const char* name;
    std::string log;
    ScanRoute route;  // taken by at least one of the scans
  };
  const Case cases[] = {
      {"a Ctrl-Z in the middle", ctrl_z_in_the_middle, ScanRoute::chunked},
      {"a Ctrl-Z right after a CR", ctrl_z_after_a_cr, ScanRoute::chunked},
      {"lines over 255 characters", long_lines, ScanRoute::chunked},
      {"LF before CR", lf_before_cr, ScanRoute::chunked},
      {"bare CR and LF runs", bare_runs, ScanRoute::chunked},
      {"lines ended by LF alone", lf_only, ScanRoute::no_line_start},
      {"no call lines at all", no_calls, ScanRoute::chunked},
      {"many log-offs before any start time", many_logoffs, ScanRoute::early_logoffs},
      {"local log-ons past midnight, short ones", local_logons, ScanRoute::chunked},
      {"log-offs of odd hours before any start time", odd_hours, ScanRoute::chunked},
      {"fractional minutes", fractional, ScanRoute::fractional_minutes},
      {"a quoted line 1 across line ends", quoted_header, ScanRoute::chunked},
      {"runs of empty lines", empty_lines, ScanRoute::chunked},
      {"LF CR pairs within lines", lf_cr_in_lines, ScanRoute::chunked},
      {"days of -0 and 0", signed_zero_days, ScanRoute::chunked},
      {"zeros to the end", zero_tail, ScanRoute::chunked},
      {"lines ended by LF alone to the end", lf_only_tail, ScanRoute::chunked},
      {"a Ctrl-Z among lines ended by LF alone", ctrl_z_in_the_tail, ScanRoute::chunked},
      {"lines ended by LF alone between common ones", lf_only_middle, ScanRoute::chunked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto routes = compare_with_model(c.log, {}, {1, 2, 3, 8, 16}, {1024, 1500, 4096, 65536});
    EXPECT_GT(routes.count(c.route), 0u) << "route " << scan_route_name(c.route);
    if (c.route == ScanRoute::fractional_minutes) {
      EXPECT_EQ(routes.count(ScanRoute::chunked), 0u) << "a fractional minute in any chunk";
    }
  }
}

TEST(ParallelScan, WholeMinutesArePutTogetherHoweverLargeTheirSumInAChunk) {
  // Each call's minutes are told whole or not where they are added, not from the steps
  // of the sum: log-offs of 5999 minutes each pass 2^26 within any piece of 1 MiB, and
  // whole minutes still add exactly in any order.
  std::string long_calls = header();
  for (unsigned i = 0; i < 800; ++i) {
    long_calls += call_line("00:00", "06-14-89") + "\r\n";
    long_calls += repeated(logoff_line("99:59") + "\r\n", 100);
  }
  const auto routes = compare_with_model(long_calls, {}, {2, 3}, {std::size_t{1} << 22});
  EXPECT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes.begin()->first, ScanRoute::chunked);
  EXPECT_GT(front_to_back(long_calls, {}).tally.minutes_used, 67108864.0);
}

TEST(ParallelScan, CountsStopAtTheLimitOfASingleAsTheyDoFrontToBack) {
  // A single counts by one up to 2^24 and stays there: the chunks' counts must not add up
  // past it. Each visit holds a bulletin, a bad name, a door and a phone-number change.
  const std::string log = header() + repeated(visit(5), 400);
  constexpr float kLimit = 16777216.0f;
  struct Case {
    float CallTally::*counter;
    float start;
    bool chunked;  // put together from the chunks, or scanned again front to back
  };
  const Case cases[] = {
      // Counts that only go up end at the limit.
      {&CallTally::bltns_read, kLimit - 300, true},
      {&CallTally::bltns_read, kLimit - 3, true},
      {&CallTally::bad_name_used, kLimit - 3, true},
      {&CallTally::call_days, kLimit - 1, true},
      {&CallTally::bltns_read, -kLimit + 2, true},
      {&CallTally::bltns_read, kLimit, true},
      // Past the limit a count may even move by two: front to back only.
      {&CallTally::bltns_read, kLimit + 2, false},
      // Doors go up and down: near either limit the way there decides.
      {&CallTally::door_use, kLimit - 300, false},
      {&CallTally::door_use, -kLimit + 2, false},
      {&CallTally::door_use, kLimit - 1000000, true},
  };
  for (const Case& c : cases) {
    Entry entry;
    entry.tally.*c.counter = c.start;
    const auto routes = compare_with_model(log, entry, {1, 4}, {1024, 8192});
    EXPECT_EQ(routes.begin()->first, c.chunked ? ScanRoute::chunked : ScanRoute::counter_limit)
        << c.start;
    EXPECT_EQ(routes.size(), 1u) << c.start;
  }
  // The scan front to back stops the count at 2^24.
  Entry entry;
  entry.tally.bltns_read = kLimit - 3;
  EXPECT_EQ(front_to_back(log, entry).tally.bltns_read, kLimit);

  // So do the calls by hour: every call of the log starts at 13:35.
  const std::size_t hour = 13;
  for (const auto& [start, chunked] :
       {std::pair{kLimit - 300, true}, {kLimit - 3, true}, {kLimit, true}, {kLimit + 2, false}}) {
    Entry near;
    near.tally.calls_by_hour[hour] = start;
    const auto routes = compare_with_model(log, near, {1, 4}, {1024, 8192});
    EXPECT_EQ(routes.begin()->first, chunked ? ScanRoute::chunked : ScanRoute::counter_limit)
        << start;
    EXPECT_EQ(routes.size(), 1u) << start;
  }
  Entry near;
  near.tally.calls_by_hour[hour] = kLimit - 3;
  const Scanned counted = front_to_back(log, near);
  EXPECT_EQ(counted.tally.calls_by_hour[hour], kLimit);
  EXPECT_EQ(counted.tally.calls_2400 + counted.tally.calls_1200, 400);
}

TEST(ParallelScan, RandomMixturesOfLineFragmentsGiveTheModelsResults) {
  // Bytes drawn from the pieces that matter to the reader and the classifier.
  const std::string fragments[] = {
      "\r",
      "\n",
      "\r\n",
      "\n\r",
      "\r\n\n",
      " ",
      "x",
      "0",
      ".",
      "\x1a",
      event_line("Bulletin"),
      event_line("Message deleted"),
      "2400 baud.",
      "LOCAL LOG ON",
      " called at 12:34 on 06-15-89, ",
      "logged off at 13:05",
      "denied access at 00:00",
      std::string(200, 'z'),
      "called at 23:5",
      " logged off at 00:1",
      "(14:05) Executed Door",
      "(14:05) Changed phone number",
  };
  std::uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state >> 33);
  };
  for (int round = 0; round < 60; ++round) {
    std::string log = header();
    const unsigned pieces = 300 + next() % 900;
    for (unsigned i = 0; i < pieces; ++i) {
      const unsigned pick = next() % std::size(fragments);
      if (fragments[pick] == "\x1a" && next() % 8 != 0) continue;
      log += fragments[pick];
    }
    SCOPED_TRACE("round " + std::to_string(round));
    compare_with_model(log, {CallTally{}, static_cast<float>(next() % 32)}, {1, 3, 16},
                       {1024, 1024 + next() % 3000});
  }
}

/// A file system that counts the bytes read by position.
class CountedReads : public MemoryFileSystem {
 public:
  std::size_t read_at(FileHandle file, std::uint64_t offset, char* buffer,
                      std::size_t size) override {
    const std::size_t got = MemoryFileSystem::read_at(file, offset, buffer, size);
    bytes_ += got;
    return got;
  }
  std::uint64_t bytes() const { return bytes_.load(); }

 private:
  std::atomic<std::uint64_t> bytes_{0};
};

TEST(ParallelScan, AStretchWithNoLineStartIsReadOnceWhateverThePiecesItHolds) {
  // Each piece looks for its first line start in its own bytes only: a piece that has none
  // must not look on to the log's end, or a log whose tail holds no CR is read once for
  // each piece of that tail. Such a tail is read twice, whatever its pieces: by the pieces
  // looking for their starts (by two threads at once, at worst) and by the scan of the
  // chunk before it.
  const std::string head = generated_log(KESTRO_LOGGEN, "40K", 5);
  struct Case {
    const char* name;
    std::string log;
  };
  const Case cases[] = {
      {"zeros to the end", head + std::string(std::size_t{1} << 20, '\0')},
      {"lines ended by LF alone to the end",
       head + repeated(event_line("Bulletin") + "\n" + logoff_line("10:10") + "\n", 12000)},
      {"a common log", head + repeated(visit(2), 2000)},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 4u}) {
      CountedReads fs;
      fs.put(kLogPath, c.log);
      ParallelScanSettings settings;
      settings.threads = threads;
      settings.piece_size = 4096;
      Scanned s;
      const ParallelScanResult result =
          scan_log_in_parallel(fs, kLogPath, 0, s.tally, s.period, s.call, settings);
      s.last_call_day = result.last_call_day;
      EXPECT_EQ(result.route, ScanRoute::chunked) << c.name;
      EXPECT_EQ(bits_of(s), bits_of(front_to_back(c.log, {}))) << c.name;
      EXPECT_LT(fs.bytes(), 4 * c.log.size()) << c.name << ", " << threads << " threads";
    }
  }
}

TEST(ParallelScan, AChunkIsPutTogetherUnlessItHoldsTheLinesOfAFullCount) {
  // A chunk's counts are exact while it holds fewer than 2^24 lines, however many bytes
  // (on one thread, each log below is one piece and one chunk):
  // a chunk of 20 MiB of lines ended by LF alone is put together; one of 2^24 empty lines
  // (bare CRs) could hold a count past 2^24 and is scanned again front to back.
  const std::string head = header() + repeated(visit(6), 100);
  const std::string tail = repeated(visit(8), 100);
  struct Case {
    const char* name;
    std::string log;
    ScanRoute route;
  };
  const Case cases[] = {
      {"20 MiB with no line start",
       head +
           repeated(event_line("Bulletin") + "\n" + logoff_line("10:10") + "\n",
                    (std::size_t{20} << 20) / 80) +
           tail,
       ScanRoute::chunked},
      {"2^24 lines, short of it", head + std::string((std::size_t{1} << 24) - 2000, '\r') + tail,
       ScanRoute::chunked},
      {"2^24 lines", head + std::string(std::size_t{1} << 24, '\r') + tail,
       ScanRoute::counter_limit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto routes = compare_with_model(c.log, {}, {1}, {std::size_t{1} << 25});
    EXPECT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes.begin()->first, c.route);
  }
}

TEST(ParallelScan, PiecesHashedBeforeTheScanGoIntoTheDigestAsTheyAre) {
  // The pieces known before the scan (the log's first bytes, hashed to compare it with
  // its nights) are given marked hashes, which no bytes hash to: the digest must be had
  // from them as they are, and from the log's bytes for every other piece, whatever the
  // route and however the chunks are cut. A known piece hashed again would show as the
  // piece's true hash. Only the whole pieces of what is known count: a piece that its
  // size cuts short is hashed whole from the log.
  constexpr std::uint64_t kPiece = kDigestPieceSize;
  const std::string log = header() + repeated(visit(4), 4000);
  ASSERT_GT(log.size(), 16 * kPiece);
  const std::uint64_t pieces = (log.size() + kPiece - 1) / kPiece;
  const auto marked = [](std::uint64_t piece, unsigned char* hash) {
    for (int i = 0; i < 16; ++i) hash[i] = static_cast<unsigned char>(0xa5 ^ (piece * 16 + i));
  };
  const Scanned model = front_to_back(log, {});
  const std::uint64_t known_sizes[] = {1, 5 * kPiece + 300, 12 * kPiece, log.size()};
  for (const std::uint64_t known_size : known_sizes) {
    PieceHashes known(known_size);
    PieceHashes expected(log.size());
    for (std::uint64_t piece = 0; piece < pieces; ++piece) {
      unsigned char hash[16];
      const std::uint64_t begin = piece * kPiece;
      if (begin < known_size) {
        marked(piece, hash);
        known.set(piece, hash);
      }
      if (begin + kPiece > known_size) {
        const std::size_t length = std::min<std::uint64_t>(kPiece, log.size() - begin);
        hash_piece(log.data() + begin, length, hash);
      }
      expected.set(piece, hash);
    }
    struct Setting {
      unsigned threads;
      std::size_t piece_size;
      std::uint64_t smallest_log;
      ScanRoute route;
    };
    const Setting settings[] = {
        {1, 0, std::numeric_limits<std::uint64_t>::max(), ScanRoute::small_log},
        {1, 4096, 0, ScanRoute::chunked},
        {4, 4096, 0, ScanRoute::chunked},
        {3, 100000, 0, ScanRoute::chunked},
        {8, 0, 0, ScanRoute::chunked},
    };
    for (const Setting& setting : settings) {
      SCOPED_TRACE("known " + std::to_string(known_size) + " bytes, " +
                   std::to_string(setting.threads) + " threads, pieces of " +
                   std::to_string(setting.piece_size));
      MemoryFileSystem fs;
      fs.put(kLogPath, log);
      FileBytes file(fs, fs.open_read(kLogPath), kLogPath);
      ParallelScanSettings scan_settings;
      scan_settings.threads = setting.threads;
      scan_settings.piece_size = setting.piece_size;
      scan_settings.smallest_log = setting.smallest_log;
      Scanned s;
      ScannedLog scanned;
      const ParallelScanResult result = scan_log_in_parallel(fs, file, 0, s.tally, s.period, s.call,
                                                             scan_settings, &scanned, true, &known);
      file.close();
      s.last_call_day = result.last_call_day;
      EXPECT_EQ(result.route, setting.route);
      EXPECT_EQ(bits_of(s), bits_of(model));
      EXPECT_EQ(scanned.bytes, log.size());
      EXPECT_EQ(scanned.digest, expected.hex());
    }
  }
}

/// A file system whose reads by position fail from one offset on.
class FailingReads : public MemoryFileSystem {
 public:
  FailingReads(std::uint64_t from, ErrorKind kind) : from_(from), kind_(kind) {}
  std::size_t read_at(FileHandle file, std::uint64_t offset, char* buffer,
                      std::size_t size) override {
    if (offset + size > from_) throw RunError(kind_);
    return MemoryFileSystem::read_at(file, offset, buffer, size);
  }

 private:
  std::uint64_t from_;
  ErrorKind kind_;
};

TEST(ParallelScan, AFailedReadEndsTheScanUnlessTheLogEndedBeforeIt) {
  const std::string log = header() + repeated(visit(3), 300);
  ParallelScanSettings settings;
  settings.threads = 4;
  settings.piece_size = 1024;
  for (ErrorKind kind : {ErrorKind::file_failure, ErrorKind::access_denied}) {
    FailingReads fs(log.size() / 2, kind);
    fs.put(kLogPath, log);
    CallTally tally;
    ScanPeriod period;
    CallState call;
    try {
      scan_log_in_parallel(fs, kLogPath, 0, tally, period, call, settings);
      ADD_FAILURE() << "no failure";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), kind);
    }
    EXPECT_EQ(fs.open_count(), 0) << "the log is closed";
  }
  // A Ctrl-Z before the bytes that cannot be read ends the log: they are never needed.
  std::string ended = log;
  ended.insert(log.size() / 3, "\x1a");
  FailingReads fs(log.size() / 2, ErrorKind::file_failure);
  fs.put(kLogPath, ended);
  Scanned s;
  const ParallelScanResult result =
      scan_log_in_parallel(fs, kLogPath, 0, s.tally, s.period, s.call, settings);
  s.last_call_day = result.last_call_day;
  EXPECT_EQ(result.route, ScanRoute::chunked);
  EXPECT_EQ(bits_of(s), bits_of(front_to_back(ended, {})));
}

}  // namespace
}  // namespace kestro
