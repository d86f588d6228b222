#pragma once

#include <string>

#include "driver/exit_status.h"
#include "files/run_error.h"

namespace kestro {

/// Steps of the run at which a failure can happen. Their numbers are the run's exit
/// statuses, so a board's batch script can tell where a night's run stopped.
enum class RunStep : int {
  none = kCompletedStatus,
  read_config = kReadConfigStatus,
  print_header = kPrintHeaderStatus,
  scan_log = kScanLogStatus,
  reports = kReportsStatus,
  save_totals = kSaveTotalsStatus,
  save_config = kSaveConfigStatus,
};

/// A failure as the run's one handler sees it: what went wrong and the step it ended.
struct RunFailure {
  ErrorKind kind = ErrorKind::file_failure;
  RunStep step = RunStep::none;
  /// Set when the failure came while opening the totals file for reading in pass 2.
  bool opening_totals = false;
  /// Set when the run ran out of memory (`kind` is then file_failure).
  bool out_of_memory = false;
  /// Something stopped the rollback of an unfinished commit (RecoveryBlocked).
  bool recovery_blocked = false;
  /// The failure as it was thrown: the call, the path and why, as far as it knew them.
  RunError cause{kind};
};

}  // namespace kestro
