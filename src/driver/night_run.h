#pragma once

#include "driver/run_statistics.h"

namespace kestro {

/// The night's run as the operator starts it: run_statistics, and then one word for the
/// operator on `platform.diagnostics`. A run that fails writes one line, what failed, the
/// path and why, with its status; a run that completes writes a warning for each thing
/// that `--check` warns of (the settings as they were before the run rewrote them), and
/// nothing for a board with none. Returns the run's status.
int run_night(Platform& platform, RunMode mode = RunMode::count);

}  // namespace kestro
