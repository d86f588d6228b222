#include "driver/failure_explanation.h"

#include "commit/file_replacement.h"
#include "driver/board_locks.h"
#include "driver/config_file.h"
#include "driver/file_failure_words.h"
#include "driver/report_aliases.h"
#include "textio/cp437.h"
#include "totals/history_file.h"
#include "totals/totals_file.h"

namespace kestro {

namespace {

const char* step_words(RunStep step) {
  switch (step) {
    case RunStep::read_config:
      return "reading KESTRO.CFG";
    case RunStep::print_header:
      return "printing the header";
    case RunStep::scan_log:
      return "reading the activity log";
    case RunStep::reports:
      return "writing the reports";
    case RunStep::save_totals:
      return "saving KESTRO.DAT";
    case RunStep::save_config:
      return "saving KESTRO.CFG";
    case RunStep::none:
      break;
  }
  return "starting";
}

bool is_file_kind(ErrorKind kind) {
  return kind == ErrorKind::file_not_found || kind == ErrorKind::path_not_found ||
         kind == ErrorKind::access_denied;
}

}  // namespace

FailureExplanation explain_failure(const RunFailure& failure, FileSystem& fs,
                                   const SettingsReading* settings) {
  const std::optional<BoardConfig> config = settings ? settings->config : std::nullopt;
  const RunError& cause = failure.cause;
  FailureExplanation explanation{failure.step, step_words(failure.step), cause.path(),
                                 failure_reason(failure.kind)};
  // A call of the file system failed or refused, or the failure came with its words.
  const bool call_failed = is_call_failure(cause);
  std::optional<ReportAlias> alias;
  // The run refuses at once to write a report over a file of the board's own.
  if (config && failure.step == RunStep::reports && !call_failed && !failure.out_of_memory) {
    alias = find_report_alias(fs, *config);
  }
  const bool blocked = failure.recovery_blocked;
  FailureWords words;
  if (failure.out_of_memory) {
    explanation.reason = "out of memory";
  } else if (call_failed) {
    words = failure_words(fs, cause);
    explanation.path = words.path;
    explanation.reason = words.reason;
    if (blocked) explanation.what = "putting back what an unfinished save left";
  } else if (alias) {
    explanation.path = alias->report_path;
    explanation.reason = std::string("would overwrite ") + board_file_name(alias->board_file);
  } else if (failure.kind == ErrorKind::read_past_end) {
    explanation.reason =
        failure.step == RunStep::scan_log ? "is empty" : "ends before its last total";
  } else if (failure.kind == ErrorKind::overflow && failure.step == RunStep::print_header) {
    explanation.path = kConfigPath;
    explanation.reason = "the hours per day is no finite number";
  } else if (is_file_kind(failure.kind) && !explanation.path.empty()) {
    // Refused after a look at the path (KESTRO.DAT a device, or a link to a missing file).
    explanation.reason =
        failure_words(fs, RunError(failure.kind, FileCall::other, explanation.path)).reason;
  }
  explanation.lock_held = failure.kind == ErrorKind::lock_held;
  // A save fails while its new version is written under a temporary name; the operator
  // knows the file by its own, unless that temporary itself is in the way.
  const bool as_named = words.as_named;
  explanation.path = directory_argument(explanation.path);
  if (!as_named) explanation.path = replaced_path(explanation.path);
  // A lock file that could not be made or locked is told as the lock of its file.
  const bool lock_step =
      failure.step == RunStep::save_config || failure.step == RunStep::save_totals;
  if (!blocked && !explanation.lock_held && lock_step && is_lock_path(explanation.path)) {
    explanation.what =
        failure.step == RunStep::save_config ? "locking KESTRO.CFG" : "locking KESTRO.DAT";
  }
  // Step 9 saves KESTRO.HIS with KESTRO.CFG, in the data directory: a failure there (the
  // one file of that name a run writes, in whatever directory) is told as the history's.
  if (!blocked && failure.step == RunStep::save_config &&
      explanation.what == step_words(failure.step) &&
      explanation.path.ends_with(kHistoryFileName)) {
    explanation.what = "saving KESTRO.HIS";
  }
  // A data directory without its closing "/" runs into the log's name; the log is there
  // under the name meant.
  if (settings && config && call_failed && failure.step == RunStep::scan_log &&
      (failure.kind == ErrorKind::file_not_found || failure.kind == ErrorKind::path_not_found) &&
      explanation.path == config->data_dir + config->log_name) {
    if (const std::optional<UnslashedDataDirectory> meant =
            unslashed_data_directory(fs, *settings)) {
      const std::string log = meant->directory + config->log_name;
      if (fs.inspect(log).exists) {
        explanation.reason += "; " + cp437_display(log) + " is there: " + meant->setting +
                              " needs a \"/\" at its end";
      }
    }
  }
  // The history is read before the reports, the totals in their middle, before the
  // system-to-date ones.
  if (config && !alias && failure.step == RunStep::reports) {
    if (explanation.path == config->data_dir + kTotalsFileName)
      explanation.what = "reading KESTRO.DAT";
    if (explanation.path == config->data_dir + kHistoryFileName)
      explanation.what = "reading KESTRO.HIS";
  }
  return explanation;
}

std::string failure_message(const FailureExplanation& explanation) {
  return explanation.what + ": " + cp437_display(explanation.path) + ": " + explanation.reason +
         " (status " + std::to_string(static_cast<int>(explanation.step)) + ")";
}

std::string check_failure_words(const FailureExplanation& explanation) {
  if (explanation.lock_held) {
    // Whatever the step, the run gives up before it has changed anything.
    return "not get a lock and would change nothing (status " + std::to_string(kLockHeldStatus) +
           "): " + cp437_display(explanation.path) + ": " + explanation.reason;
  }
  return "fail at step " + std::to_string(static_cast<int>(explanation.step)) + " (" +
         explanation.what + "): " + cp437_display(explanation.path) + ": " + explanation.reason;
}

}  // namespace kestro
