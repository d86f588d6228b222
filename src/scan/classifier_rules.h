#pragma once

// The rules by which a log line (any line after line 1) is counted: one row per test,
// in the order the tests are made. This table is the only place they are stated; the
// classifier of the scan (classify_line.h, line_keywords.h) is built from it when the
// program is compiled, and the tests check that classifier against a plain walk of the
// same rows.
//
// To change a rule, change its row. Each row's test is made only if no earlier row that
// held said stop; a row holds when the line passes its test and the call is in the state
// the row asks for. A row that holds raises its counter by 1 (and lowers `lowered` by 1),
// takes its step of the call, and then stops the line or lets the later rows go on.

#include <array>
#include <cstddef>
#include <string_view>

#include "scan/call_tally.h"

namespace kestro {

/// Where a keyword must stand for a line to pass a row's test (columns count from 1).
enum class Place : unsigned char {
  /// From column 9 on, in full; whatever follows does not matter.
  column9,
  /// At the very end of the line: a blank after it fails.
  line_end,
  /// In a line longer than 19 characters, from column length - 18: the line ends with
  /// the keyword and six more characters (the log-off time).
  log_off,
  /// At the start of the last 22 characters (of the whole line, when shorter): the line
  /// ends with the keyword and six more characters, or a line of 16 to 21 begins with it.
  denial,
};

/// The state of the call a row asks for.
enum class WhenCall : unsigned char { any, in_call, not_in_call };

/// What a row that holds does to the current call.
enum class CallStep : unsigned char {
  none,
  /// A call line: a call is in progress, its start time and date come from "called at".
  starts,
  /// A local log-on: the start time from the columns before the line's end, then as a
  /// call line (so a "called at" in the line overrides that time).
  starts_local,
  /// A log-off: no call is in progress; the log-off time is read and the call's minutes
  /// added to minutes_used.
  logs_off,
  /// A denial during a call: no call is in progress any more.
  ends,
};

/// Whether the later rows still test a line once a row has held for it.
enum class Then : unsigned char { stop, go_on };

struct ClassifierRule {
  Place place;
  std::string_view keyword;
  WhenCall when;
  /// Raised by 1 when the row holds; none for a row that only moves the call.
  float CallTally::*counter;
  CallStep call;
  Then then;
  /// Lowered by 1 when the row holds, or none.
  float CallTally::*lowered = nullptr;
};

namespace rule_parts {
using enum Place;
using enum WhenCall;
using enum CallStep;
using enum Then;
using T = CallTally;
}  // namespace rule_parts

// clang-format off
inline constexpr std::array kClassifierRules = [] {
  using namespace rule_parts;
  return std::array<ClassifierRule, 26>{{
    // place   keyword                       when         counter                call          then   lowered
    {column9,  "Requested CHAT",             any,         &T::sysop_paged,       none,         stop},
    {column9,  "Bulletin",                   any,         &T::bltns_read,        none,         stop},
    {column9,  "ANSI Color",                 any,         &T::ansi_color,        none,         stop},
    {column9,  "Changed password at",        any,         &T::change_password,   none,         stop},
    {column9,  "NEW USER ADDED",             any,         &T::new_users,         none,         stop},
    {column9,  "Public message",             any,         &T::messages_public,   none,         stop},
    {column9,  "No activity log off",        any,         &T::inactive_log_off,  none,         stop},
    {line_end, "2400 baud.",                 any,         &T::calls_2400,        starts,       stop},
    {line_end, "1200 baud.",                 any,         &T::calls_1200,        starts,       stop},
    {line_end, "300 baud.",                  any,         &T::calls_300,         starts,       stop},
    {line_end, "LOCAL LOG ON",               any,         &T::local_logons,      starts_local, stop},
    {log_off,  "logged off at",              any,         nullptr,               logs_off,     go_on},
    {column9,  "Downloaded",                 any,         &T::downloaded_files,  none,         go_on},
    {column9,  "Uploaded",                   any,         &T::uploaded_files,    none,         go_on},
    {column9,  "External file transfer",     any,         &T::external_trans,    none,         stop},
    {column9,  "Batch transfer invoked",     any,         &T::batch_file_trans,  none,         stop},
    {column9,  "Message deleted",            any,         &T::messages_deleted,  none,         go_on},
    {column9,  "Second password",            any,         &T::invalid_2nd_pswd,  none,         stop},
    {column9,  "Password failure",           any,         &T::invalid_password,  none,         stop},
    // The first denial after a call line ends that call; any other is a caller trying
    // names while no call is in progress.
    {denial,   "denied access at",           in_call,     &T::denied_access,     ends,         stop},
    {denial,   "denied access at",           not_in_call, &T::bad_name_used,     none,         stop},
    {column9,  "Private message",            any,         &T::messages_pvt,      none,         stop},
    {column9,  "Added entry to BBS listing", any,         &T::bbs_listing_added, none,         stop},
    // door_use counts doors run less phone-number changes, so it may go below 0.
    {column9,  "Changed phone number",       any,         &T::change_phone,      none,         stop,  &T::door_use},
    {column9,  "Executed Door",              any,         &T::door_use,          none,         stop},
    {column9,  "Comment left for Sysop",     any,         &T::comments,          none,         stop},
  }};
}();
// clang-format on

}  // namespace kestro
