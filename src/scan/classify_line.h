#pragma once

#include <string_view>

#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/scan_period.h"

namespace kestro {

/// Counts one log line (not line 1) into the tally, by fixed keywords at fixed places
/// tested in a fixed order; call and log-off lines also drive the call timing.
void classify_line(std::string_view log_line, CallTally& tally, CallState& call, ScanPeriod& period,
                   float& last_call_day);

/// The same for a line with the room around it that every line a TextReader hands out
/// has (kLineRoomBefore and kLineRoomAfter bytes that may be loaded): the scan's way,
/// which needs no copy of a short line. What the room holds changes nothing.
void classify_read_line(std::string_view log_line, CallTally& tally, CallState& call,
                        ScanPeriod& period, float& last_call_day);

}  // namespace kestro
