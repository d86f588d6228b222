#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "scan/call_tally.h"
#include "totals/history_file.h"

namespace kestro {

/// The calls by hour of day of the latest nights of a history, summed over the nights
/// whose records hold them; the nights counted before the history kept them are told
/// apart, never taken for nights without calls.
struct NightsByHour {
  /// The nights looked at (the last kHoursNights), and how many of them hold their hours.
  std::size_t nights = 0;
  std::size_t with_hours = 0;
  /// The dates (shown_night_date) of the first and the last night that hold their hours; ""
  /// when none does.
  std::string first_date;
  std::string last_date;
  /// The sums: the calls of each hour of the day, then (at kNoHour) those whose line gave
  /// no readable hour.
  std::array<double, kHoursOfDay + 1> calls{};
  /// The calls of the nights that hold no hours: in none of the sums above.
  double calls_left_out = 0;

  /// The calls of the nights that hold their hours: every sum above.
  double calls_with_hours() const;
  /// The hour of the most calls and the hour of the fewest, the earliest of equals.
  std::size_t busiest_hour() const;
  std::size_t quietest_hour() const;
  /// The longest stretch of hours in a row (past midnight too) that all have as few calls
  /// as the quietest hour, the earliest of equals: its first hour and its length.
  std::pair<std::size_t, std::size_t> quietest_hours() const;
};

/// The calls by hour of the last kHoursNights of `nights` (in file order).
NightsByHour sum_by_hour(const std::vector<NightRecord>& nights);

/// --history=hours: the last kHoursNights nights' calls by hour of day as a table of 24
/// rows and a bar chart of 24 bars, lines ended by "\n", ASCII, at most 79 columns.
std::string history_hours(const std::vector<NightRecord>& nights);

/// --history=ansi-hours: the callers' "best time to call" bulletin, the same sums as a
/// chart, CP437 text with ANSI colours, CR LF ended, at most 80 columns and 23 lines
/// whatever the board's name holds (as history_bulletin).
std::string history_hours_bulletin(const std::string& bbs_name,
                                   const std::vector<NightRecord>& nights);

}  // namespace kestro
