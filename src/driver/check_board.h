#pragma once

#include "driver/exit_status.h"
#include "files/file_system.h"
#include "textio/clock.h"
#include "textio/console.h"
#include "textio/diagnostics.h"

namespace kestro {

/// `kestro --check`: the night's run in the current directory, gone through on a file
/// system that reads for real and writes nowhere, followed by what the operator needs to
/// see: how each setting of KESTRO.CFG was read, warnings for what is allowed but almost
/// surely a mistake, the files a run would write, and whether the run would complete or
/// where it would fail and why. Everything goes to `console` line by line; the screen is
/// not cleared. Returns the exit status a run now would end with, but for a run that
/// would complete with warnings: kCompletesWithWarningsStatus.
/// The board's lock files are locked shared where they are there (none is made), in the
/// run's order and for the whole check, waiting as the run waits: the notice of a wait and
/// the line of giving up go to `diagnostics`, timed by `steady_clock` (the host's where it
/// is not given).
int check_board(FileSystem& real, Clock& clock, Console& console,
                Diagnostics* diagnostics = nullptr, SteadyClock* steady_clock = nullptr);

}  // namespace kestro
