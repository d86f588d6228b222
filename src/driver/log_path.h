#pragma once

#include <string>

#include "textio/file_system.h"

namespace kestro {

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
/// gives no path either. Opens nothing for writing and takes no lock: a run replaces
/// KESTRO.CFG whole and never changes the log's path, so the answer is the same before,
/// during and after a run. A path that holds a control byte (a line end among them) is
/// refused: the answer is one line, and such a path cannot be one.
LogPathAnswer log_path_answer(FileSystem& fs);

}  // namespace kestro
