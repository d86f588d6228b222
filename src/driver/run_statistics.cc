#include "driver/run_statistics.h"

#include <optional>
#include <vector>

#include "driver/config_file.h"
#include "driver/failure_handler.h"
#include "driver/run_failure.h"
#include "driver/run_header.h"
#include "driver/run_state.h"
#include "report/ansi_report.h"
#include "report/banner_text.h"
#include "report/compute_report_figures.h"
#include "report/plain_report.h"
#include "scan/scan_log.h"
#include "textio/file_replacement.h"
#include "totals/totals_file.h"

namespace kestro {

namespace {

/// Advisory locks on the board's directories, held until the run ends, so that a run
/// started while another is still going waits for it instead of losing its counts.
class BoardLocks {
 public:
  explicit BoardLocks(FileSystem& fs) : fs_(fs) {}
  /// Never throws: it runs while the run is being left, perhaps on a failure's way out.
  ~BoardLocks() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
      try {
        fs_.unlock_directory(*it);
      } catch (...) {
      }
    }
  }
  BoardLocks(const BoardLocks&) = delete;
  BoardLocks& operator=(const BoardLocks&) = delete;

  /// Locks the directory unless it is one already locked (a second lock on the same
  /// directory would wait for this run itself).
  void lock(const std::string& directory) {
    PathInfo info = fs_.inspect(directory);
    for (const PathInfo& held : infos_) {
      if (info.exists && held.device == info.device && held.inode == info.inode) return;
    }
    held_.push_back(fs_.lock_directory(directory));
    infos_.push_back(info);
  }

 private:
  FileSystem& fs_;
  std::vector<FileHandle> held_;
  std::vector<PathInfo> infos_;
};

std::string totals_directory(const BoardConfig& config) {
  return directory_of(config.data_dir + kTotalsFileName);
}

ReportSettings report_settings(const BoardConfig& config) {
  return {config.bbs_name, config.hours_per_day, config.last_call_day};
}

/// Pass 2 begins by adding the stored running totals into the counts. False when the
/// board has no totals file yet.
bool merge_stored_totals(FileSystem& fs, RunState& state) {
  std::optional<TextReader> totals;
  try {
    totals.emplace(open_totals(fs, state.config.data_dir));
  } catch (const RunError& error) {
    const RunFailure failure{error.kind(), RunStep::reports, /*opening_totals=*/true};
    if (handle_run_error(failure) == Resolution::resume_at_totals_save) return false;
    throw;
  }
  load_totals(*totals, state.prior, state.period, state.extras);
  merge_totals(state.prior, state.tally, state.extras);
  return true;
}

void write_reports(Platform& platform, RunState& state) {
  for (state.report_pass = 1; state.report_pass <= 2; ++state.report_pass) {
    const BoardConfig& config = state.config;
    if (state.report_pass == 1) {
      state.plain_out_path = config.daily_report_path;
      state.ansi_out_path = config.daily_ansi_report_path;
    } else {
      state.plain_out_path = config.todate_report_path;
      state.ansi_out_path = config.todate_ansi_report_path;
      if (!merge_stored_totals(platform.fs, state)) return;
    }
    state.figures =
        compute_report_figures(state.tally, state.period, report_settings(config), platform.clock);
    write_plain_report(platform.fs, state.plain_out_path, config.bbs_name, state.banner_text,
                       state.tally, state.period, state.figures);
    write_ansi_report(platform.fs, state.ansi_out_path, config.bbs_name, state.banner_text,
                      state.tally, state.period, state.figures);
  }
}

}  // namespace

int run_statistics(Platform& platform) {
  FileSystem& fs = platform.fs;
  RunState state;
  RunStep step = RunStep::none;
  BoardLocks locks(fs);
  try {
    platform.console.clear_screen();
    // From here on every failure reaches the handler below.
    state.banner_text = kBannerText;

    step = RunStep::read_config;
    locks.lock(directory_of(kConfigPath));
    state.config = load_config(fs);

    step = RunStep::print_header;
    print_run_header(platform.console, state.config, state.banner_text);

    step = RunStep::scan_log;
    locks.lock(totals_directory(state.config));
    const BoardConfig& config = state.config;
    state.config.last_call_day =
        scan_log(fs, config.data_dir + config.log_name, config.last_call_day, state.tally,
                 state.period, state.call);

    step = RunStep::reports;
    write_reports(platform, state);

    // KESTRO.DAT and KESTRO.CFG commit together: both new files are written and synced
    // before either takes the old one's place, KESTRO.DAT first. A failure up to that
    // rename leaves the board's state as it was (the unfinished files are removed on the
    // way out); everything after it is step 9's: the rename of KESTRO.CFG and the syncs.
    FileReplacements state_files(fs);
    step = RunStep::save_totals;
    save_totals(state_files, state.config.data_dir, state.tally, state.period, state.extras);

    step = RunStep::save_config;
    save_config(state_files, state.config);

    step = RunStep::save_totals;
    state_files.put_next_in_place();
    step = RunStep::save_config;
    state_files.put_next_in_place();
    return 0;
  } catch (const RunError& error) {
    const RunFailure failure{error.kind(), step};
    handle_run_error(failure);
    return exit_status(failure);
  } catch (...) {
    // Out of memory, or anything else no step reports as a RunError, still ends the run
    // with the status of the step it stopped, never with an abort.
    return exit_status(RunFailure{ErrorKind::file_failure, step});
  }
}

}  // namespace kestro
