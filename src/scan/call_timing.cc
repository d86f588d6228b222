#include "scan/call_timing.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scan/line_columns.h"
#include "scan/line_words.h"

namespace kestro {

namespace {

using call_timing::kCalledAt;
using call_timing::kCallFieldsEnd;
using call_timing::kDayAt;
using call_timing::kHourAt;
using call_timing::kMinuteAt;
using call_timing::kMonthAt;
using call_timing::kYearAt;

/// "called at" counts only when it begins in one of the first 75 columns.
constexpr std::size_t kLastCalledAtColumn = 75;

/// The index at which "called at" first begins, at most kLastCalledAtColumn - 1, with all
/// its nine characters in the line; npos when there is none.
std::size_t called_at_index(std::string_view line) {
  if (line.size() < kCalledAt.size()) return std::string_view::npos;
  const std::size_t last = std::min(kLastCalledAtColumn - 1, line.size() - kCalledAt.size());
  const char* text = line.data();
  constexpr std::uint64_t called_a = word_of(kCalledAt);
  if constexpr (std::endian::native == std::endian::little) {
    // Eight starts at a time: the high bit of each byte of `starts` that is a 'c' is set
    // (and perhaps of a 'b' just above a 'c', which the comparison turns away).
    static constexpr std::uint64_t kOnes = 0x0101010101010101u;
    for (std::size_t at = 0; at <= last; at += 8) {
      const std::uint64_t c_bytes = word_at(text + at) ^ (kOnes * 'c');
      std::uint64_t starts = (c_bytes - kOnes) & ~c_bytes & (kOnes * 0x80);
      if (last - at < 7) starts &= (std::uint64_t{1} << (8 * (last - at + 1))) - 1;
      while (starts != 0) {
        const std::size_t start = at + static_cast<std::size_t>(std::countr_zero(starts)) / 8;
        if (word_at(text + start) == called_a && text[start + 8] == kCalledAt[8]) return start;
        starts &= starts - 1;
      }
    }
    return std::string_view::npos;
  } else {
    return line.substr(0, last + kCalledAt.size()).find(kCalledAt);
  }
}

}  // namespace

int read_call_start_in_full(std::string_view log_line, CallState& call, CallTally& tally,
                            ScanPeriod& period, float& last_call_day) {
  const std::size_t found = called_at_index(log_line);
  if (found == std::string_view::npos) return call_hour::kNoCalledAt;

  // Each field is the number value of what the line holds of its two characters.
  call.called_at_column = static_cast<float>(found + 1);
  const auto c = static_cast<std::ptrdiff_t>(found) + 1;
  call.logon_hour = column_number(log_line, c + kHourAt, 2);
  call.logon_minute = column_number(log_line, c + kMinuteAt, 2);
  call.logon_known = true;
  call.called_at_known = true;
  period.to_month_text.assign(column_text(log_line, c + kMonthAt, 2));
  period.to_day = column_number(log_line, c + kDayAt, 2);
  period.to_year = column_number(log_line, c + kYearAt, 2);
  note_first_call(period);

  call_timing::count_call_day(period.to_day, tally, last_call_day);
  return call_timing::readable_hour(column_text(log_line, c + kHourAt, 2));
}

int read_local_logon_time(std::string_view log_line, CallState& call) {
  // The time sits 43 columns before the end of the line. A line shorter than 44
  // characters puts the hour before column 1; that field then reads as 0 rather than
  // ending the run, because one clipped log line must not cost a whole night's
  // statistics.
  const auto length = static_cast<std::ptrdiff_t>(log_line.size());
  call.logon_hour = column_number(log_line, length - 43, 2);
  call.logon_minute = column_number(log_line, length - 40, 2);
  call.logon_known = true;
  return call_timing::readable_hour(column_text(log_line, length - 43, 2));
}

void read_logoff_time(std::string_view log_line, CallState& call) {
  const auto length = static_cast<std::ptrdiff_t>(log_line.size());
  call.logoff_hour = column_number(log_line, length - 4, 2);
  call.logoff_minute = column_number(log_line, length - 1, 2);
}

void add_call_minutes(CallState& call, CallTally& tally) {
  call_timing::end_call_at<false>(call.logoff_hour, call.logoff_minute, call, tally);
}

void take_logoff_in_full(std::string_view log_line, CallState& call, CallTally& tally) {
  read_logoff_time(log_line, call);
  add_call_minutes(call, tally);
}

}  // namespace kestro
