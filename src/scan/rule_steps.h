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
      read_call_start(line, call, tally, period, last_call_day);
      break;
    case CallStep::starts_local:
      read_local_logon_time(line, call);
      call.in_call = 1;
      read_call_start(line, call, tally, period, last_call_day);
      break;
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
