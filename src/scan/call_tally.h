#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kestro {

/// Hours of the day, 0 to 23, and the place after them.
inline constexpr std::size_t kHoursOfDay = 24;
inline constexpr std::size_t kNoHour = kHoursOfDay;

/// Calls by the hour of their start as each call's line gives it: a count for each hour
/// of the day, 0 to 23, then (at kNoHour) the calls whose line gives no readable hour.
/// Every call counts in exactly one of them, so they add up to the calls (the 2400, 1200
/// and 300 baud calls and the local log-ons). Kept for the history only: no report and
/// no totals file holds them.
using CallHours = std::array<float, kHoursOfDay + 1>;

/// The run's counts. The scan fills them from the activity log (the daily figures); in
/// the system-to-date pass the stored running totals are added in, and the sums are
/// stored again. Every counter is a single and grows by exactly 1 per event.
///
/// An event counter added here goes into kTallyCounters below as well: the build fails
/// until it does.
struct CallTally {
  float sysop_paged = 0;
  float bltns_read = 0;
  float ansi_color = 0;
  float change_password = 0;
  float new_users = 0;
  float messages_public = 0;
  float inactive_log_off = 0;
  float calls_2400 = 0;
  float calls_1200 = 0;
  float calls_300 = 0;
  float local_logons = 0;
  float downloaded_files = 0;
  float uploaded_files = 0;
  float external_trans = 0;
  float batch_file_trans = 0;
  float messages_deleted = 0;
  float invalid_2nd_pswd = 0;
  float invalid_password = 0;
  /// Denials that end a call in progress ("Denied Access").
  float denied_access = 0;
  /// Denials while no call is in progress ("Bad Name used").
  float bad_name_used = 0;
  float messages_pvt = 0;
  float bbs_listing_added = 0;
  float change_phone = 0;
  /// Doors run, less one for each phone-number change; may go below 0.
  float door_use = 0;
  float comments = 0;
  /// Connect time in minutes, summed at each log-off.
  double minutes_used = 0;
  /// Changes of the call date's day of the month.
  float call_days = 0;
  /// The calls by the hour of their start; each grows by exactly 1 per call.
  CallHours calls_by_hour{};
};

/// One event counter of a tally, by its field name.
struct TallyCounter {
  std::string_view name;
  float CallTally::*field;
};

/// The 25 event counters of CallTally, once each, in field order. The three fields that
/// are no event counter, minutes_used, call_days and calls_by_hour, come from the call
/// timing and are named on their own wherever a whole tally is handled. Whatever handles a whole
/// tally walks this list (the totals file's load, merge and save, a sum of tallies, the tests'
/// comparisons), so no counter is left out of one.
inline constexpr std::array<TallyCounter, 25> kTallyCounters = {{
    {"sysop_paged", &CallTally::sysop_paged},
    {"bltns_read", &CallTally::bltns_read},
    {"ansi_color", &CallTally::ansi_color},
    {"change_password", &CallTally::change_password},
    {"new_users", &CallTally::new_users},
    {"messages_public", &CallTally::messages_public},
    {"inactive_log_off", &CallTally::inactive_log_off},
    {"calls_2400", &CallTally::calls_2400},
    {"calls_1200", &CallTally::calls_1200},
    {"calls_300", &CallTally::calls_300},
    {"local_logons", &CallTally::local_logons},
    {"downloaded_files", &CallTally::downloaded_files},
    {"uploaded_files", &CallTally::uploaded_files},
    {"external_trans", &CallTally::external_trans},
    {"batch_file_trans", &CallTally::batch_file_trans},
    {"messages_deleted", &CallTally::messages_deleted},
    {"invalid_2nd_pswd", &CallTally::invalid_2nd_pswd},
    {"invalid_password", &CallTally::invalid_password},
    {"denied_access", &CallTally::denied_access},
    {"bad_name_used", &CallTally::bad_name_used},
    {"messages_pvt", &CallTally::messages_pvt},
    {"bbs_listing_added", &CallTally::bbs_listing_added},
    {"change_phone", &CallTally::change_phone},
    {"door_use", &CallTally::door_use},
    {"comments", &CallTally::comments},
}};

namespace tally_detail {

/// Stands for a value of any type in a brace initialiser.
struct AnyField {
  template <typename T>
  constexpr operator T() const;  // NOLINT(google-explicit-constructor): counts fields only
};

/// The number of fields of the aggregate T: the most values it can be brace-initialised
/// from.
template <typename T, typename... Fields>
constexpr std::size_t field_count() {
  if constexpr (requires { T{Fields{}..., AnyField{}}; }) {
    return field_count<T, Fields..., AnyField>();
  } else {
    return sizeof...(Fields);
  }
}

constexpr bool counters_differ() {
  for (std::size_t i = 0; i < kTallyCounters.size(); ++i) {
    for (std::size_t j = i + 1; j < kTallyCounters.size(); ++j) {
      if (kTallyCounters[i].field == kTallyCounters[j].field) return false;
    }
  }
  return true;
}

}  // namespace tally_detail

// The fields are the counters, minutes_used, call_days and calls_by_hour.
static_assert(tally_detail::field_count<CallTally>() == kTallyCounters.size() + 3,
              "every event counter of CallTally belongs in kTallyCounters");
static_assert(tally_detail::counters_differ(), "kTallyCounters names a field twice");

}  // namespace kestro
