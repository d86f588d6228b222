#include "driver/night_run.h"

#include <optional>
#include <string>
#include <vector>

#include "driver/board_warnings.h"
#include "driver/failure_explanation.h"
#include "driver/noting_file_system.h"

namespace kestro {

int run_night(Platform& platform, RunMode mode) {
  // What the settings were before the run rewrites them: a mistake that the rewrite
  // erases is still told once. The words for the operator never change the status: what
  // goes wrong while they are found (no memory left) only loses them.
  std::optional<SettingsReading> settings;
  try {
    settings = read_settings(platform.fs);
  } catch (...) {
  }
  NotingFileSystem noted(platform.fs);
  Platform run_platform{noted, platform.clock, platform.console, platform.diagnostics,
                        platform.steady_clock};
  RunFailure failure;
  RunNotes notes;
  const int status = run_statistics(run_platform, &failure, mode, &notes);
  if (!platform.diagnostics) return status;
  try {
    if (status != 0 && failure.kind != ErrorKind::lock_held) {
      const std::optional<BoardConfig> config =
          settings ? settings->config : std::optional<BoardConfig>();
      platform.diagnostics->write(
          failure_message(explain_failure(failure, noted, platform.fs, config)));
    } else if (status == 0 && mode == RunMode::count) {
      for (const std::string& warning : notes.warnings) {
        platform.diagnostics->write("warning: " + warning);
      }
      if (!settings) return status;
      // The warnings say what a run saves back; accepting the totals saves them as they are.
      for (const std::string& warning : board_warnings(platform.fs, *settings)) {
        platform.diagnostics->write("warning: " + warning);
      }
    }
  } catch (...) {
  }
  return status;
}

}  // namespace kestro
