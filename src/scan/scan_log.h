#pragma once

#include "driver/board_config.h"
#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/scan_period.h"
#include "textio/file_system.h"

namespace kestro {

/// Reads the activity log `data_dir` + `log_name` once, front to back: the period
/// start from line 1, then every later line through `classify_line`. Updates
/// `config.last_call_day`. Failures (a missing log, an empty log) throw RunError.
void scan_log(FileSystem& fs, BoardConfig& config, CallTally& tally, ScanPeriod& period,
              CallState& call);

}  // namespace kestro
