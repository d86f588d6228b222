#include "scan/call_timing.h"

#include <cstddef>
#include <string_view>

#include "scan/line_columns.h"

namespace kestro {

namespace {

constexpr std::string_view kCalledAt = "called at";
/// "called at" counts only when it begins in one of the first 75 columns.
constexpr std::size_t kLastCalledAtColumn = 75;

}  // namespace

void read_call_start(std::string_view log_line, CallState& call, CallTally& tally,
                     ScanPeriod& period, float& last_call_day) {
  // Only the first 75 + 8 characters can hold a "called at" that begins in column 75 or
  // earlier, so the rest of a long line is never searched.
  const std::string_view searched = log_line.substr(0, kLastCalledAtColumn - 1 + kCalledAt.size());
  const std::size_t found = searched.find(kCalledAt);
  if (found == std::string_view::npos) return;

  const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(found) + 1;
  call.called_at_column = static_cast<float>(c);
  call.logon_hour = column_number(log_line, c + 10, 2);
  call.logon_minute = column_number(log_line, c + 13, 2);
  // At most two characters: the string's own buffer holds them, nothing is allocated.
  period.to_month_text.assign(column_text(log_line, c + 19, 2));
  period.to_day = column_number(log_line, c + 22, 2);
  period.to_year = column_number(log_line, c + 25, 2);

  // A new call day is a change of the day of the month alone; the day carried over from
  // the previous run keeps a day it already counted from being counted twice.
  if (last_call_day != period.to_day) {
    tally.call_days += 1;
    last_call_day = period.to_day;
  }
}

void read_local_logon_time(std::string_view log_line, CallState& call) {
  // The time sits 43 columns before the end of the line. A line shorter than 44
  // characters puts the hour before column 1; that field then reads as 0 rather than
  // ending the run, because one clipped log line must not cost a whole night's
  // statistics.
  const auto length = static_cast<std::ptrdiff_t>(log_line.size());
  call.logon_hour = column_number(log_line, length - 43, 2);
  call.logon_minute = column_number(log_line, length - 40, 2);
}

void read_logoff_time(std::string_view log_line, CallState& call) {
  const auto length = static_cast<std::ptrdiff_t>(log_line.size());
  call.logoff_hour = column_number(log_line, length - 4, 2);
  call.logoff_minute = column_number(log_line, length - 1, 2);
}

void add_call_minutes(CallState& call, CallTally& tally) {
  // A log-off hour below the start hour means the call ran past midnight. The same hour
  // is never taken as a wrap, so a log-off earlier in the start's hour subtracts.
  if (call.logon_hour > call.logoff_hour) call.logoff_hour += 24;

  const double logon_hour = call.logon_hour;
  const double logon_minute = call.logon_minute;
  const double logoff_hour = call.logoff_hour;
  const double logoff_minute = call.logoff_minute;
  if (logoff_hour == logon_hour) {
    tally.minutes_used += logoff_minute - logon_minute;
  } else {
    tally.minutes_used += 60 * (logoff_hour - logon_hour - 1) + (60 - logon_minute) + logoff_minute;
  }
}

}  // namespace kestro
