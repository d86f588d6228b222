#include "driver/night_run.h"

#include <string>

#include "driver/board_warnings.h"
#include "driver/failure_explanation.h"
#include "driver/noting_file_system.h"

namespace kestro {

int run_night(Platform& platform) {
  // What the settings were before the run rewrites them: a mistake that the rewrite
  // erases is still told once.
  const SettingsReading settings = read_settings(platform.fs);
  NotingFileSystem noted(platform.fs);
  Platform run_platform{noted, platform.clock, platform.console, platform.diagnostics};
  RunFailure failure;
  const int status = run_statistics(run_platform, &failure);
  if (!platform.diagnostics) return status;
  if (status != 0) {
    platform.diagnostics->write(
        failure_message(explain_failure(failure, noted, platform.fs, settings.config)));
    return status;
  }
  for (const std::string& warning : board_warnings(platform.fs, settings)) {
    platform.diagnostics->write("warning: " + warning);
  }
  return status;
}

}  // namespace kestro
