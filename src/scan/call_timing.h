#pragma once

#include <string_view>

#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/scan_period.h"

namespace kestro {

/// Finds "called at" in columns 1-75 and takes the call's start time and date from it;
/// the date moves the period end and counts a new call day when its day changed.
void read_call_start(std::string_view log_line, CallState& call, CallTally& tally,
                     ScanPeriod& period, float& last_call_day);
/// Start time of a local log-on, from columns counted back from the line's end. A line
/// too short to hold the hour reads it as 0 instead of ending the run.
void read_local_logon_time(std::string_view log_line, CallState& call);
/// Log-off time from the last six characters of the line.
void read_logoff_time(std::string_view log_line, CallState& call);
/// Adds the minutes from the latest start to the latest log-off.
void add_call_minutes(CallState& call, CallTally& tally);

}  // namespace kestro
