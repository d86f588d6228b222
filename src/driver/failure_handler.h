#pragma once

#include "driver/run_failure.h"

namespace kestro {

/// What the run does after a failure.
enum class Resolution {
  /// The board's first run: KESTRO.DAT does not exist yet, so the system-to-date
  /// reports are skipped and the run goes on to create the totals file.
  resume_at_totals_save,
  /// Anything else ends the run at once, silently, with the failing step's exit status.
  end_run,
};

/// The one failure handler of the run.
Resolution handle_run_error(const RunFailure& failure);

/// The exit status of a run that ended on `failure`: the number of its step, or
/// kLockHeldStatus for a run that gave up on a lock.
int exit_status(const RunFailure& failure);

}  // namespace kestro
