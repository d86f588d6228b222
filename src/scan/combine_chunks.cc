#include "scan/combine_chunks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "scan/call_timing.h"

namespace kestro {

namespace {

/// Every count of the tally that changes by one at a time: the event counters and the
/// call days.
constexpr auto kCounts = [] {
  std::array<float CallTally::*, kTallyCounters.size() + 1> counts{};
  for (std::size_t i = 0; i < kTallyCounters.size(); ++i) counts[i] = kTallyCounters[i].field;
  counts[kTallyCounters.size()] = &CallTally::call_days;
  return counts;
}();
constexpr std::size_t kCountCount = kCounts.size();

constexpr std::size_t index_of(float CallTally::*count) {
  for (std::size_t i = 0; i < kCountCount; ++i) {
    if (kCounts[i] == count) return i;
  }
  return kCountCount;
}
constexpr std::size_t kDeniedAccess = index_of(&CallTally::denied_access);
constexpr std::size_t kBadName = index_of(&CallTally::bad_name_used);
constexpr std::size_t kChangePhone = index_of(&CallTally::change_phone);
constexpr std::size_t kDoorUse = index_of(&CallTally::door_use);
constexpr std::size_t kCallDays = index_of(&CallTally::call_days);

/// A single counts by one exactly while it stays below this.
constexpr double kCountLimit = 16777216.0;  // 2^24
/// Whole numbers add exactly, in any order, while every sum stays below this.
constexpr double kMinuteLimit = 4503599627370496.0;  // 2^52

bool whole_below(double value, double limit) {
  return std::fabs(value) < limit && std::floor(value) == value;
}

}  // namespace

ChunkLimit combine_chunks(ScanRecords& records, std::span<const ChunkScan> chunks) {
  ScanRecords out = records;
  // Each count as a whole number, and how many changes of one it has seen in all. A
  // single counts by one exactly up to 2^24 and stays there: a count that only goes up
  // ends at the sum of the chunks' counts, or at 2^24 when that is more. `door_use` goes
  // down too; while its changes stay below 2^24 it never came near the limit on the way.
  std::int64_t sums[kCountCount];
  double changes[kCountCount];
  for (std::size_t i = 0; i < kCountCount; ++i) {
    const float value = out.tally.*kCounts[i];
    // A count that only goes up may have reached the limit already, not passed it.
    const bool exact =
        i == kDoorUse ? whole_below(value, kCountLimit) : whole_below(value, kCountLimit + 1);
    if (!exact) return ChunkLimit::counter_limit;
    sums[i] = static_cast<std::int64_t>(value);
    changes[i] = std::fabs(value);
  }
  // The calls by hour only go up, one for each call.
  std::int64_t hour_sums[kHoursOfDay + 1];
  for (std::size_t h = 0; h <= kHoursOfDay; ++h) {
    const float value = out.tally.calls_by_hour[h];
    if (!whole_below(value, kCountLimit + 1)) return ChunkLimit::counter_limit;
    hour_sums[h] = static_cast<std::int64_t>(value);
  }
  double minutes = out.tally.minutes_used;
  double minute_changes = std::fabs(minutes);
  if (!whole_below(minutes, kMinuteLimit)) return ChunkLimit::fractional_minutes;

  for (const ChunkScan& chunk : chunks) {
    if (chunk.too_many_early_logoffs) return ChunkLimit::early_logoffs;
    if (chunk.fractional_minutes) return ChunkLimit::fractional_minutes;
    // A chunk's own counts are exact while it has fewer lines than 2^24.
    if (static_cast<double>(chunk.lines) >= kCountLimit) return ChunkLimit::counter_limit;

    for (std::size_t i = 0; i < kCountCount; ++i) {
      const float value = chunk.tally.*kCounts[i];
      sums[i] += static_cast<std::int64_t>(value);
      changes[i] += std::fabs(value);
    }
    for (std::size_t h = 0; h <= kHoursOfDay; ++h) {
      hour_sums[h] += static_cast<std::int64_t>(chunk.tally.calls_by_hour[h]);
    }
    // Doors run and phone numbers changed move `door_use` up and down.
    changes[kDoorUse] += 2 * static_cast<double>(chunk.tally.*kCounts[kChangePhone]);

    // The chunk's early denials were counted as bad names: the first ends a call that is
    // in progress coming in.
    if (chunk.early_denials > 0) {
      if (out.call.in_call == 1) {
        sums[kDeniedAccess] += 1;
        sums[kBadName] -= 1;
        changes[kDeniedAccess] += 1;
      }
      out.call.in_call = 0;
    }
    if (chunk.in_call_known) out.call.in_call = chunk.call.in_call;

    // The chunk's first call date counted a call day: not one when the day is the same
    // as the one coming in.
    if (chunk.first_call_day) {
      const bool same_day = out.last_call_day == *chunk.first_call_day;
      if (same_day) sums[kCallDays] -= 1;
      // The same day (0 and -0 are one) keeps the day coming in, as one reader front to
      // back does, until a later call line changes it.
      if (!same_day || chunk.tally.call_days > 1) out.last_call_day = chunk.last_call_day;
      out.period.to_month_text = chunk.period.to_month_text;
      out.period.to_day = chunk.period.to_day;
      out.period.to_year = chunk.period.to_year;
      if (!out.period.first_call_known && chunk.period.first_call_known) {
        out.period.first_call_known = true;
        out.period.first_month_text = chunk.period.first_month_text;
        out.period.first_day = chunk.period.first_day;
        out.period.first_year = chunk.period.first_year;
      }
    }
    if (chunk.call.called_at_known) {
      out.call.called_at_column = chunk.call.called_at_column;
    }

    // The log-offs before the chunk's first start time take the start time coming in.
    for (const EarlyLogoff& logoff : chunk.early_logoffs) {
      out.call.logoff_hour = logoff.hour;
      out.call.logoff_minute = logoff.minute;
      CallTally call_minutes;
      add_call_minutes(out.call, call_minutes);
      if (!whole_below(call_minutes.minutes_used, kMinuteLimit)) {
        return ChunkLimit::fractional_minutes;
      }
      minutes += call_minutes.minutes_used;
      minute_changes += std::fabs(call_minutes.minutes_used);
    }
    minutes += chunk.tally.minutes_used;
    minute_changes += std::fabs(chunk.tally.minutes_used);
    if (chunk.call.logon_known) {
      out.call.logon_hour = chunk.call.logon_hour;
      out.call.logon_minute = chunk.call.logon_minute;
    }
    if (chunk.call.logoff_known) {
      out.call.logoff_hour = chunk.call.logoff_hour;
      out.call.logoff_minute = chunk.call.logoff_minute;
    }
  }

  if (changes[kDoorUse] >= kCountLimit) return ChunkLimit::counter_limit;
  for (std::size_t i = 0; i < kCountCount; ++i) {
    const auto limit = static_cast<std::int64_t>(kCountLimit);
    out.tally.*kCounts[i] = static_cast<float>(i == kDoorUse ? sums[i] : std::min(sums[i], limit));
  }
  for (std::size_t h = 0; h <= kHoursOfDay; ++h) {
    out.tally.calls_by_hour[h] =
        static_cast<float>(std::min(hour_sums[h], static_cast<std::int64_t>(kCountLimit)));
  }
  // The sum of the terms' sizes bounds every partial sum in any order.
  if (minute_changes >= kMinuteLimit) return ChunkLimit::fractional_minutes;
  out.tally.minutes_used = minutes;
  records = std::move(out);
  return ChunkLimit::none;
}

}  // namespace kestro
