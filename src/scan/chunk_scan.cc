#include "scan/chunk_scan.h"

#include <string_view>

#include "scan/classifier_rules.h"
#include "scan/classify_line.h"

namespace kestro {

namespace {

/// A chunk is scanned without knowing whether a call is in progress coming in, and only
/// the denials are settled against that afterwards (combine_chunks.cc): the first denial
/// after a call line ends the call and counts as denied access, any other is a bad name.
/// So every rule that asks for the call's state, or ends a call, must be such a pair of
/// denial rows. A rule change that breaks this stops the build here: the scan in chunks
/// must learn to settle the new rule before the program can count it.
constexpr bool chunks_settle_every_rule() {
  const auto& rules = kClassifierRules;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const ClassifierRule& rule = rules[i];
    if (rule.call == CallStep::ends && rule.when != WhenCall::in_call) return false;
    if (rule.when == WhenCall::in_call) {
      if (rule.call != CallStep::ends || rule.then != Then::stop ||
          rule.counter != &CallTally::denied_access || rule.lowered != nullptr) {
        return false;
      }
      if (i + 1 == rules.size()) return false;
      const ClassifierRule& twin = rules[i + 1];
      if (twin.when != WhenCall::not_in_call || twin.place != rule.place ||
          twin.keyword != rule.keyword || twin.counter != &CallTally::bad_name_used ||
          twin.call != CallStep::none || twin.lowered != nullptr) {
        return false;
      }
    }
    if (rule.when == WhenCall::not_in_call && (i == 0 || rules[i - 1].when != WhenCall::in_call)) {
      return false;
    }
  }
  return true;
}
static_assert(chunks_settle_every_rule(),
              "a classifier rule asks for or ends the call in a way the scan in chunks does not "
              "settle: teach chunk_scan.cc and combine_chunks.cc that rule");

}  // namespace

void scan_chunk(TextReader& reader, ChunkScan& chunk) {
  CallTally& tally = chunk.tally;
  CallState& call = chunk.call;
  call = CallState{.logon_known = false, .logoff_known = false, .called_at_known = false};

  // The opening stretch, line by line, until the chunk knows whether a call is in
  // progress, its start time and its call day. With `in_call` 0 and no log-off time yet,
  // a denial counts as a bad name; with no start time, a log-off's minutes are not yet
  // known and are set aside.
  bool in_call_open = true;
  bool start_open = true;
  bool day_open = true;
  while ((in_call_open || start_open || day_open) && !reader.at_end_of_file()) {
    // Empty lines count nothing (kEmptyLinesCountNothing): a run of them is lines alone.
    if (const std::size_t empty = reader.skip_empty_lines(); empty != 0) {
      chunk.lines += empty;
      continue;
    }
    const std::string_view line = reader.read_line();
    ++chunk.lines;
    const float bad_names_before = tally.bad_name_used;
    const float call_days_before = tally.call_days;
    const double minutes_before = tally.minutes_used;
    const bool fractional_before = call.fractional_minutes;
    classify_read_line(line, tally, call, chunk.period, chunk.last_call_day);
    if (in_call_open) {
      // A call line sets `in_call`, a log-off line its time; a denial in the same line
      // after a log-off already knows that no call is in progress.
      if (call.in_call != 0 || call.logoff_known) {
        in_call_open = false;
        chunk.in_call_known = true;
      } else if (tally.bad_name_used != bad_names_before) {
        ++chunk.early_denials;
      }
    }
    if (start_open) {
      if (call.logon_known) {
        start_open = false;
        // From here on the chunk's log-offs are its own.
        call.logoff_known = false;
      } else if (call.logoff_known) {
        if (chunk.early_logoffs.size() < kEarlyLogoffLimit) {
          chunk.early_logoffs.push_back({call.logoff_hour, call.logoff_minute});
        } else {
          chunk.too_many_early_logoffs = true;
        }
        // Its minutes, reckoned from no start time, are none of the chunk's: its log-off
        // time is put together with the start time coming in.
        tally.minutes_used = minutes_before;
        call.fractional_minutes = fractional_before;
        call.logoff_known = false;
      }
    }
    if (day_open && call.called_at_known) {
      // The chunk's first call date counts a call day whatever the day before it held;
      // putting the chunks together takes it back when that day was the same.
      day_open = false;
      tally.call_days = call_days_before + 1;
      // The day as the line gives it, sign and all: a day of 0 or -0 equals the chunk's
      // own start of 0 and would not have been taken.
      chunk.last_call_day = chunk.period.to_day;
      chunk.first_call_day = chunk.last_call_day;
    }
  }

  ScanPeriod& period = chunk.period;
  float& last_call_day = chunk.last_call_day;
  std::uint64_t lines = 0;
  reader.for_each_line([&](std::string_view line) {
    ++lines;
    classify_read_line(line, tally, call, period, last_call_day);
  });
  chunk.lines += lines;
  // Each call's minutes were told whole or not where they were added (call_timing.h).
  chunk.fractional_minutes = call.fractional_minutes;
}

}  // namespace kestro
