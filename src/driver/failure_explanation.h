#pragma once

#include <optional>
#include <string>

#include "driver/board_config.h"
#include "driver/board_warnings.h"
#include "driver/run_failure.h"
#include "files/file_system.h"

namespace kestro {

/// Why a run failed, in the operator's words: the one wording of a failure, which a failed
/// run writes on standard error and `--check` gives as its verdict.
struct FailureExplanation {
  RunStep step = RunStep::none;
  /// What the run was doing: "reading the activity log", "reading KESTRO.DAT", ...
  std::string what;
  /// The file it concerned, by the name the operator knows it by.
  std::string path;
  std::string reason;
  /// The run gave up on a lock another process holds, before it changed anything.
  bool lock_held = false;
};

/// Explains `failure`, a run's over `fs`, which is looked at where the failure's own words
/// leave more to tell (failure_words) and for a failure that no call of it reported (a
/// report path that names a file of the board); `settings` is KESTRO.CFG as the run read
/// it, as far as it went (none where the run did not get to it: a setting out of place is
/// then read again).
FailureExplanation explain_failure(const RunFailure& failure, FileSystem& fs,
                                   const SettingsReading* settings);

/// A failed run's line: "reading the activity log: data/ACTIVITY.LOG: no such file
/// (status 6)".
std::string failure_message(const FailureExplanation& explanation);

/// The verdict of `--check` after "a run now would ": "fail at step 6 (reading the
/// activity log): data/ACTIVITY.LOG: no such file".
std::string check_failure_words(const FailureExplanation& explanation);

}  // namespace kestro
