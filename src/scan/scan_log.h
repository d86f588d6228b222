#pragma once

#include <string>

#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/scan_period.h"
#include "textio/file_system.h"

namespace kestro {

/// Reads the activity log at `log_path` once, front to back: the period start from line 1,
/// then every later line through `classify_line`. `last_call_day` is the day of the month
/// of the latest call counted by earlier runs; returns it as this log leaves it. Failures
/// (a missing log, an empty log) throw RunError.
float scan_log(FileSystem& fs, const std::string& log_path, float last_call_day, CallTally& tally,
               ScanPeriod& period, CallState& call);

}  // namespace kestro
