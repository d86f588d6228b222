#include "driver/failure_handler.h"

namespace kestro {

Resolution handle_run_error(const RunError& error) {
  if (error.kind() == ErrorKind::file_not_found && error.opening_totals()) {
    return Resolution::resume_at_totals_save;
  }
  return Resolution::end_run;
}

int exit_status(const RunError& error) { return static_cast<int>(error.step()); }

}  // namespace kestro
