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
  struct Field {
    const char* name;
    double value;
  };
  const Field fields[] = {
      {"sysop_paged", tally.sysop_paged},
      {"bltns_read", tally.bltns_read},
      {"ansi_color", tally.ansi_color},
      {"change_password", tally.change_password},
      {"new_users", tally.new_users},
      {"messages_public", tally.messages_public},
      {"inactive_log_off", tally.inactive_log_off},
      {"calls_2400", tally.calls_2400},
      {"calls_1200", tally.calls_1200},
      {"calls_300", tally.calls_300},
      {"local_logons", tally.local_logons},
      {"downloaded_files", tally.downloaded_files},
      {"uploaded_files", tally.uploaded_files},
      {"external_trans", tally.external_trans},
      {"batch_file_trans", tally.batch_file_trans},
      {"messages_deleted", tally.messages_deleted},
      {"invalid_2nd_pswd", tally.invalid_2nd_pswd},
      {"invalid_password", tally.invalid_password},
      {"denied_access", tally.denied_access},
      {"bad_name_used", tally.bad_name_used},
      {"messages_pvt", tally.messages_pvt},
      {"bbs_listing_added", tally.bbs_listing_added},
      {"change_phone", tally.change_phone},
      {"door_use", tally.door_use},
      {"comments", tally.comments},
      {"minutes_used", tally.minutes_used},
      {"call_days", tally.call_days},
  };
  std::ostringstream out;
  const char* separator = "";
  for (const Field& field : fields) {
    if (field.value == 0) continue;
    out << separator << field.name << '=' << field.value;
    separator = " ";
  }
  return out.str();
}

}  // namespace kestro::test
