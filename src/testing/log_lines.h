#pragma once

// Builders for activity-log lines in the scanner's tests: a line is laid out by the
// columns its fields occupy, so no test depends on hand-counted blanks.

#include <cstddef>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "scan/call_tally.h"

namespace kestro::test {

/// A line with each text placed at its column (columns count from 1), blanks between.
inline std::string line_with(
    std::initializer_list<std::pair<std::size_t, std::string_view>> pieces) {
  std::string line;
  for (const auto& [column, text] : pieces) {
    const std::size_t index = column - 1;
    if (line.size() < index + text.size()) line.resize(index + text.size(), ' ');
    line.replace(index, text.size(), text);
  }
  return line;
}

/// A line of exactly `length` characters that ends with `text`.
inline std::string ending_with(std::string_view text, std::size_t length) {
  return line_with({{length - text.size() + 1, text}});
}

/// An event line: the time of day in the prefix columns 1-8, the event text from column 9.
inline std::string event_line(std::string_view text) { return "(14:05) " + std::string(text); }

/// A call line: "called at" begins in column 18, the time and the date follow it.
inline std::string call_line(std::string_view hh_mm, std::string_view mm_dd_yy,
                             std::string_view speed = "2400 baud.") {
  return event_line("Jane Doe called at " + std::string(hh_mm) + " on " + std::string(mm_dd_yy) +
                    ", " + std::string(speed));
}

inline std::string logoff_line(std::string_view hh_mm) {
  return event_line("Jane Doe logged off at " + std::string(hh_mm));
}

inline std::string denial_line(std::string_view hh_mm = "14:06") {
  return event_line("Jane Doe denied access at " + std::string(hh_mm));
}

/// A local log-on line of `length` (44 or more) characters: the time starts 43 columns
/// before its end.
inline std::string local_logon_line(std::string_view hh_mm, std::size_t length = 50) {
  return line_with({{length - 43, hh_mm}, {length - 11, "LOCAL LOG ON"}});
}

/// The fields of a tally that are not zero, in field order, as "name=value ..."; "" for
/// an all-zero tally. Tests compare whole tallies through it, so a count that goes where
/// it should not is caught as surely as one that is missing.
inline std::string nonzero_fields(const CallTally& tally) {
  std::ostringstream out;
  const char* separator = "";
  const auto field = [&](std::string_view name, double value) {
    if (value == 0) return;
    out << separator << name << '=' << value;
    separator = " ";
  };
  for (const TallyCounter& counter : kTallyCounters) field(counter.name, tally.*counter.field);
  field("minutes_used", tally.minutes_used);
  field("call_days", tally.call_days);
  for (std::size_t h = 0; h < kHoursOfDay; ++h) {
    field("calls_hour_" + std::to_string(h / 10) + std::to_string(h % 10), tally.calls_by_hour[h]);
  }
  field("calls_no_hour", tally.calls_by_hour[kNoHour]);
  return out.str();
}

}  // namespace kestro::test
