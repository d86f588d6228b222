#pragma once

#include <string>

#include "files/file_system.h"

namespace kestro {

class BoardLocks;

/// What `kestro --log-path` gives: the path of the activity log that KESTRO.CFG in the
/// current directory names (the data directory followed by the log name), the path a run
/// opens, for a nightly job that moves the log aside after a completed run.
struct LogPathAnswer {
  /// 0, or the status of reading KESTRO.CFG when no path can be given.
  int status = 0;
  /// With status 0: the path's bytes as KESTRO.CFG holds them, not converted, and "\n".
  std::string line;
  /// Otherwise: why not, a message for diagnostic_line.
  std::string refusal;
};

/// Reads KESTRO.CFG as a run reads it, all ten settings, so that a file a run would refuse
/// gives no path either. Opens nothing for writing; with `locks` (shared ones), KESTRO.CFG's
/// lock file is locked first where it is there, waiting for a run that changes the board
/// (status kLockHeldStatus, with no refusal of its own, once the wait gives up). A path that
/// holds a control byte (a line end among them) is refused: the answer is one line, and
/// such a path cannot be one.
LogPathAnswer log_path_answer(FileSystem& fs, BoardLocks* locks = nullptr);

}  // namespace kestro
