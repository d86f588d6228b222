#include "driver/night_run.h"

#include <optional>
#include <string>
#include <vector>

#include "driver/board_warnings.h"
#include "driver/failure_explanation.h"

namespace kestro {

int run_night(Platform& platform, RunMode mode) {
  // The words for the operator never change the status: what goes wrong while they are
  // found (no memory left) only loses them.
  RunFailure failure;
  RunNotes notes;
  const int status = run_statistics(platform, &failure, mode, &notes);
  if (!platform.diagnostics) return status;
  try {
    if (status != 0 && failure.kind != ErrorKind::lock_held) {
      platform.diagnostics->write(
          failure_message(explain_failure(failure, platform.fs, &notes.settings)));
    } else if (status == 0 && mode == RunMode::count) {
      for (const std::string& warning : notes.warnings) {
        platform.diagnostics->write("warning: " + warning);
      }
      // The warnings are of the settings as the run read them, before its rewrite (a mistake
      // that the rewrite erases is still told once); accepting the totals saves them as they
      // are, and has none.
      for (const std::string& warning :
           board_warnings(platform.fs, notes.settings, notes.log_head ? &*notes.log_head : nullptr,
                          &notes.report_files)) {
        platform.diagnostics->write("warning: " + warning);
      }
    }
  } catch (...) {
  }
  return status;
}

}  // namespace kestro
