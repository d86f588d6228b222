#include "driver/check_board.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commit/file_replacement.h"
#include "driver/board_config.h"
#include "driver/board_locks.h"
#include "driver/board_warnings.h"
#include "driver/config_file.h"
#include "driver/dry_run_file_system.h"
#include "driver/failure_explanation.h"
#include "driver/failure_handler.h"
#include "driver/file_failure_words.h"
#include "driver/run_statistics.h"
#include "files/run_error.h"
#include "textio/cp437.h"
#include "textio/number_text.h"
#include "textio/system_clock.h"
#include "totals/history_file.h"
#include "totals/totals_file.h"

namespace kestro {

namespace {

/// The board's run prints its header here; a check never clears the screen.
class CheckConsole : public Console {
 public:
  explicit CheckConsole(Console& out) : out_(out) {}
  void clear_screen() override {}
  void write_line(std::string_view text) override { out_.write_line(text); }

 private:
  Console& out_;
};

/// Whether the board keeps a history and how many nights it holds, or that it cannot be
/// read (the verdict says why); `nights` is set to the nights it holds (0 where it keeps
/// none), and left as it is where it cannot be read.
std::string history_line(FileSystem& fs, const BoardConfig& config,
                         std::optional<std::size_t>& nights) {
  const std::string path = cp437_display(config.data_dir + kHistoryFileName);
  try {
    const History history = load_history(fs, config.data_dir, nullptr, /*last_only=*/true);
    if (!history.on) {
      nights = 0;
      return "history: off (no " + path + "; touch it to start one)";
    }
    nights = history.night_count;
    return "history: on, " + path + " holds " + std::to_string(*nights) +
           (*nights == 1 ? " night" : " nights");
  } catch (const RunError&) {
  } catch (const std::bad_alloc&) {
  }
  return "history: on, but " + path + " cannot be read";
}

/// Where KESTRO.DAT keeps no month for the start of its period (a file made before the
/// month was kept there), how the operator may give it one; nothing when it keeps one,
/// or is not there, or cannot be read (the verdict tells of that).
std::optional<std::string> start_month_line(FileSystem& fs, const BoardConfig& config) {
  try {
    TextReader reader = open_totals(fs, config.data_dir);
    PriorTotals prior;
    ScanPeriod period;
    TotalsExtras extras;
    load_totals(reader, prior, period, extras);
    if (holds_start_month(extras.spare_text)) return std::nullopt;
    const auto shown = [](float value) {
      std::string text = number_text(value);
      while (!text.empty() && text.front() == ' ') text.erase(0, 1);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return text;
    };
    return "totals: " + cp437_display(config.data_dir + kTotalsFileName) +
           " keeps no month for the start of its period (day " + shown(period.from_day) + " of " +
           shown(period.from_year) +
           "), so the system-to-date reports take the month of the log's first line: to keep "
           "the month the statistics began in, put its two digits (01 to 12) before the "
           "first comma of line 3";
  } catch (const RunError&) {
  } catch (const std::bad_alloc&) {
  }
  return std::nullopt;
}

/// What a run would first do with the commit a crash left unfinished, file by file.
std::vector<std::string> recovery_lines(const RecoveryPlan& plan) {
  using Found = RecoveredFile::Found;
  using Action = RecoveredFile::Action;
  std::vector<std::string> lines;
  if (plan.journal.empty()) return lines;
  const std::string journal = cp437_display(plan.journal);
  if (plan.journal_only) {
    lines.push_back("recovery: " + journal + " is no journal a save wrote: a run removes it");
    return lines;
  }
  lines.push_back("recovery pending: " + journal + " is the journal of an unfinished save; " +
                  (plan.blocked ? "a run stops at it, changing nothing (see the last line)"
                                : "a run first finishes it"));
  for (const RecoveredFile& file : plan.files) {
    std::string words;
    if (file.found == Found::neither) {
      words = "neither the save's new version nor the one before it: a run stops here";
    } else if (file.action == Action::put_back_old) {
      words = plan.blocked ? "the save's new version: the one from before goes back once nothing "
                             "stops the run"
                           : "the save's new version: a run puts the one from before back";
    } else if (file.action == Action::remove_new) {
      words = plan.blocked ? "the save's new version, with no file before it: removed once "
                             "nothing stops the run"
                           : "the save's new version, with no file before it: a run removes it";
    } else if (file.was_new) {
      words = "not there, as before the save: nothing to do";
    } else {
      words = plan.before_renames
                  ? "the version from before the save, the new one never put in place: left"
                  : "the version from before the save: left as it is";
    }
    lines.push_back("recovery: " + cp437_display(file.target) + ": " + words);
  }
  return lines;
}

}  // namespace

int check_board(FileSystem& real, Clock& clock, Console& console, Diagnostics* diagnostics,
                SteadyClock* steady_clock) {
  DryRunFileSystem dry(real);
  // The board's lock files are locked shared where they are there, for the whole check,
  // so that it reads no board a run is changing; it makes none.
  SystemSteadyClock host_steady_clock;
  BoardLocks locks(dry, steady_clock ? *steady_clock : host_steady_clock, diagnostics,
                   LockAccess::shared);
  // A lock that cannot be had is the verdict at once: the run would stop there, and the
  // check waits no second time.
  std::optional<RunFailure> lock_failure;
  const auto note_lock_failure = [&](const RunError& error) {
    const std::string noted = failure_words(real, error).path;
    if (error.kind() == ErrorKind::lock_held || (is_call_failure(error) && is_lock_path(noted))) {
      lock_failure =
          RunFailure{error.kind(),
                     noted == lock_path(kConfigPath) ? RunStep::save_config : RunStep::save_totals};
      lock_failure->cause = error;
    }
  };
  try {
    if (board_here(dry)) locks.lock(kConfigPath);
  } catch (const RunError& error) {
    note_lock_failure(error);
  }
  std::vector<std::string> pending;
  if (!lock_failure) {
    try {
      pending = recovery_lines(plan_board_recovery(dry, &locks));
    } catch (const RunError& error) {
      // What cannot be looked at fails the run's own recovery, which the verdict words.
      note_lock_failure(error);
    } catch (const std::bad_alloc&) {
    }
  }
  // A commit that a crash left unfinished is gone through as the run would finish it (and
  // as the run does again, in vain: it is gone for this check), so that what is shown is
  // what the run would read; the journal and the files stay as they are.
  if (!lock_failure) {
    try {
      recover_board_commit(dry, {}, &locks);
    } catch (const RunError& error) {
      note_lock_failure(error);
    }
  }
  std::optional<FailureExplanation> lock_explanation;
  if (lock_failure) lock_explanation = explain_failure(*lock_failure, real, nullptr);
  CheckConsole run_console(console);
  Platform platform{dry, clock, run_console, diagnostics, steady_clock, &locks};
  RunFailure failure;
  RunNotes notes;
  const int status = lock_failure ? exit_status(*lock_failure)
                                  : run_statistics(platform, &failure, RunMode::count, &notes);
  // What each setting took, as the run read it under the lock; read on its own only where
  // the run stopped before it read them (nothing was written by then).
  const bool settings_read = !notes.settings.bytes.empty() || !notes.settings.spans.empty();
  const SettingsReading settings = settings_read ? std::move(notes.settings) : read_settings(dry);
  // Whether what the run writes fits where it goes is told only by writing it.
  dry.weigh_free_space();
  const std::string verdict =
      status == 0
          ? std::string("check: a run now would complete")
          : "check: a run now would " +
                check_failure_words(lock_explanation ? *lock_explanation
                                                     : explain_failure(failure, real, &settings));

  for (std::size_t i = 0; i < settings.spans.size(); ++i) {
    const ConfigSetting& setting = kConfigSettings[i];
    console.write_line("KESTRO.CFG line " + std::to_string(setting_line(settings, i)) + " (" +
                       setting.label + "): \"" + cp437_display(setting_text(settings, i)) +
                       "\" -> " + setting_value_text(settings.values, setting));
  }

  // Unknown where the history cannot be read: the run fails on it, and says so.
  std::optional<std::size_t> history_nights;
  if (settings.config) {
    console.write_line(history_line(real, *settings.config, history_nights));
    if (const auto line = start_month_line(real, *settings.config)) console.write_line(*line);
  }
  for (const std::string& line : pending) console.write_line(line);
  if (!notes.log_verdict.empty()) console.write_line("log: " + notes.log_verdict);

  // The log's first bytes are the ones the run read, where it read them.
  std::vector<std::string> warnings = notes.warnings;
  for (std::string& warning :
       board_warnings(real, settings, notes.log_head ? &*notes.log_head : nullptr)) {
    warnings.push_back(std::move(warning));
  }
  if (settings.config && history_nights) {
    if (std::optional<std::string> fresh =
            fresh_totals_warning(real, *settings.config, *history_nights)) {
      warnings.push_back(std::move(*fresh));
    }
  }
  // What only writing could tell counts as a warning: the run may still fail on it.
  for (const std::string& doubt : dry.doubts()) warnings.push_back(cp437_display(doubt));
  for (const std::string& warning : warnings) console.write_line("warning: " + warning);

  for (const DryRunFileSystem::Written& file : dry.written()) {
    console.write_line("would write " + cp437_display(file.path) + ": " +
                       std::to_string(file.size) + " bytes");
  }
  if (status == 0 && !warnings.empty()) {
    console.write_line("check: a run now would complete, with " + std::to_string(warnings.size()) +
                       (warnings.size() == 1 ? " warning" : " warnings"));
    return kCompletesWithWarningsStatus;
  }
  console.write_line(verdict);
  return status;
}

}  // namespace kestro
