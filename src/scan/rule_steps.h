#pragma once

// What a row of the classifier's rules (scan/classifier_rules.h) does once it holds for a
// line: the one statement of each call state a row may ask for and of each call step,
// for the scan's classifier and for the plain walk of the rules that tests it.

#include <string_view>

#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/call_timing.h"
#include "scan/classifier_rules.h"
#include "scan/scan_period.h"

namespace kestro {

/// Whether every row that starts a call counts one of the calls, so that the calls by
/// hour, one for each row that starts a call, add up to the calls.
constexpr bool every_start_counts_a_call() {
  for (const ClassifierRule& rule : kClassifierRules) {
    const bool starts = rule.call == CallStep::starts || rule.call == CallStep::starts_local;
    const bool counts_a_call =
        rule.counter == &CallTally::calls_2400 || rule.counter == &CallTally::calls_1200 ||
        rule.counter == &CallTally::calls_300 || rule.counter == &CallTally::local_logons;
    if (starts != counts_a_call || (counts_a_call && rule.lowered != nullptr)) return false;
  }
  return true;
}
static_assert(every_start_counts_a_call(),
              "a row that starts a call counts a call, and a row that counts a call starts one");

/// Whether the call is in the state the row asks for.
inline bool call_is_as_asked(WhenCall when, const CallState& call) {
  switch (when) {
    case WhenCall::any:
      return true;
    case WhenCall::in_call:
      return call.in_call == 1;
    case WhenCall::not_in_call:
      return call.in_call == 0;
  }
  return false;
}

/// The counts and the call step of a row that holds for `line`.
[[gnu::always_inline]] inline void take_rule(const ClassifierRule& rule, std::string_view line,
                                             CallTally& tally, CallState& call, ScanPeriod& period,
                                             float& last_call_day) {
  if (rule.counter != nullptr) tally.*rule.counter += 1;
  if (rule.lowered != nullptr) tally.*rule.lowered -= 1;
  switch (rule.call) {
    case CallStep::none:
      break;
    case CallStep::starts:
      // `in_call` first: the start time and date are the last thing done with the line.
      call.in_call = 1;
      count_call_hour(read_call_start(line, call, tally, period, last_call_day), tally);
      break;
    case CallStep::starts_local: {
      // The call's hour is the one its start time came from: "called at" where the line
      // holds it, else the local time.
      const int local_hour = read_local_logon_time(line, call);
      call.in_call = 1;
      const int hour = read_call_start(line, call, tally, period, last_call_day);
      count_call_hour(hour == call_hour::kNoCalledAt ? local_hour : hour, tally);
      break;
    }
    case CallStep::logs_off:
      call.in_call = 0;
      take_logoff(line, call, tally);
      break;
    case CallStep::ends:
      call.in_call = 0;
      break;
  }
}

}  // namespace kestro
