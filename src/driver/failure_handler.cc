#include "driver/failure_handler.h"

namespace kestro {

Resolution handle_run_error(const RunFailure& failure) {
  if (failure.kind == ErrorKind::file_not_found && failure.opening_totals) {
    return Resolution::resume_at_totals_save;
  }
  return Resolution::end_run;
}

int exit_status(const RunFailure& failure) {
  // The line that tells the operator so is written where the wait ends
  // (src/driver/board_locks.cc).
  if (failure.kind == ErrorKind::lock_held) return kLockHeldStatus;
  return static_cast<int>(failure.step);
}

}  // namespace kestro
