#include "driver/run_statistics.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "driver/config_file.h"
#include "driver/directory_lock.h"
#include "driver/failure_handler.h"
#include "driver/report_aliases.h"
#include "driver/run_failure.h"
#include "driver/run_header.h"
#include "driver/run_state.h"
#include "report/ansi_report.h"
#include "report/banner_text.h"
#include "report/compute_report_figures.h"
#include "report/plain_report.h"
#include "scan/scan_log.h"
#include "textio/file_replacement.h"
#include "textio/system_clock.h"
#include "totals/totals_file.h"

namespace kestro {

namespace {

/// Advisory locks on the board's directories, held until the run ends, so that a run
/// started while another is still going waits for it instead of losing its counts (for a
/// while: see wait_for_directory_lock).
/// Every run takes its locks in one order, that of the directories' device and inode, so
/// that two boards whose directories cross (each one's KESTRO.CFG beside the other's
/// data) never each hold a lock the other waits for.
class BoardLocks {
 public:
  BoardLocks(FileSystem& fs, SteadyClock& steady_clock, Diagnostics* diagnostics)
      : fs_(fs), steady_clock_(steady_clock), diagnostics_(diagnostics) {}
  /// Never throws: it runs while the run is being left, perhaps on a failure's way out.
  ~BoardLocks() { unlock_all(); }
  BoardLocks(const BoardLocks&) = delete;
  BoardLocks& operator=(const BoardLocks&) = delete;

  /// Locks the directory unless it is one already locked (a second lock on the same
  /// directory would wait for this run itself). False when locks already held had to be
  /// given back to take this one in its place in the order: what was read under them may
  /// have changed meanwhile.
  bool lock(const std::string& directory) {
    Held wanted{directory, fs_.inspect(directory), kNoLock};
    for (const Held& held : held_) {
      if (wanted.info.exists && same_directory(held, wanted)) return true;
    }
    // A directory that is not there fails its lock as it is, with whatever is held.
    // Room for the lock is made before it is taken, so that a lock held is a lock kept.
    if (held_.empty() || !wanted.info.exists || comes_before(held_.back(), wanted)) {
      held_.reserve(held_.size() + 1);
      wanted.lock = take(directory);
      held_.push_back(wanted);
      return true;
    }
    std::vector<Held> all = held_;
    all.push_back(wanted);
    std::sort(all.begin(), all.end(), comes_before);
    held_.reserve(all.size());
    unlock_all();
    for (Held& held : all) {
      held.lock = take(held.directory);
      held_.push_back(held);
    }
    return false;
  }

 private:
  struct Held {
    std::string directory;
    PathInfo info;
    FileHandle lock;
  };

  FileHandle take(const std::string& directory) {
    return wait_for_directory_lock(fs_, steady_clock_, diagnostics_, directory);
  }
  static bool same_directory(const Held& a, const Held& b) {
    return a.info.device == b.info.device && a.info.inode == b.info.inode;
  }
  static bool comes_before(const Held& a, const Held& b) {
    return a.info.device != b.info.device ? a.info.device < b.info.device
                                          : a.info.inode < b.info.inode;
  }
  void unlock_all() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
      try {
        fs_.unlock_directory(it->lock);
      } catch (...) {
      }
    }
    held_.clear();
  }

  FileSystem& fs_;
  SteadyClock& steady_clock_;
  Diagnostics* diagnostics_;
  /// In the order taken, which is the lock order.
  std::vector<Held> held_;
};

std::string totals_directory(const BoardConfig& config) {
  return directory_of(config.data_dir + kTotalsFileName);
}

/// The step of a file of the run's commit, by its place among the versions prepared:
/// KESTRO.DAT first, then KESTRO.CFG; the journal lies beside KESTRO.CFG.
RunStep state_file_step(std::size_t version) {
  return version == 0 ? RunStep::save_totals : RunStep::save_config;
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
  // A report written over the log, KESTRO.DAT or KESTRO.CFG would destroy the board's
  // history: such a run writes nothing at all. The reports' directory may be another's to
  // write (a web server's): a link put in a report's place after this check is caught
  // where the report is opened, which is held against the same files as they are then.
  if (find_report_alias(platform.fs, state.config)) throw RunError(ErrorKind::access_denied);
  const std::vector<std::string> refused =
      refused_report_targets(board_paths(platform.fs, state.config));
  // Nor does a run whose totals are out of reach (a device, a link into a share that is
  // not mounted) write daily reports that no totals will ever hold.
  check_totals_entry(platform.fs, state.config.data_dir);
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
    write_plain_report(platform.fs, state.plain_out_path, refused, config.bbs_name,
                       state.banner_text, state.tally, state.period, state.figures);
    write_ansi_report(platform.fs, state.ansi_out_path, refused, config.bbs_name, state.banner_text,
                      state.tally, state.period, state.figures);
  }
}

}  // namespace

void recover_board_commit(FileSystem& fs, const std::function<void(std::size_t)>& entering) {
  // Told without reading the settings, which come after the recovery: KESTRO.DAT, by
  // whatever directory, and then KESTRO.CFG, each where its links lead now.
  CommitFiles owned;
  owned.count = 2;
  owned.owns = [&fs](std::size_t index, const std::string& named, const std::string& target) {
    const bool name_fits = index == 0 ? named.substr(directory_of(named).size()) == kTotalsFileName
                                      : named == kConfigPath;
    return name_fits && fs.resolve_links(named) == target;
  };
  recover_replacements(fs, journal_path(kConfigPath), owned, entering);
}

int run_statistics(Platform& platform, RunFailure* failure_out) {
  FileSystem& fs = platform.fs;
  RunState state;
  // A failure before the settings are read (no memory for the banner) ends the run as one
  // reading them does, with nothing written; never as a completed run.
  RunStep step = RunStep::read_config;
  SystemSteadyClock host_steady_clock;
  BoardLocks locks(fs, platform.steady_clock ? *platform.steady_clock : host_steady_clock,
                   platform.diagnostics);
  try {
    platform.console.clear_screen();
    // From here on every failure reaches the handler below.
    state.banner_text = kBannerText;

    // A commit of KESTRO.DAT and KESTRO.CFG that a crash (or a failure in its rollback)
    // left unfinished is rolled back before the settings are read, so that the run, like
    // every status but 0 before it, starts from the old files. A recovery that cannot
    // finish ends the run with the status of the file it could not put back.
    const auto read_settings = [&] {
      recover_board_commit(fs, [&step](std::size_t version) { step = state_file_step(version); });
      step = RunStep::read_config;
      state.config = load_config(fs);
    };
    locks.lock(directory_of(kConfigPath));
    read_settings();

    step = RunStep::print_header;
    print_run_header(platform.console, state.config, state.banner_text);

    step = RunStep::scan_log;
    while (!locks.lock(totals_directory(state.config))) {
      // KESTRO.CFG was unlocked for a moment: what another run left in it counts.
      read_settings();
      step = RunStep::scan_log;
    }
    const BoardConfig& config = state.config;
    state.config.last_call_day =
        scan_log(fs, config.data_dir + config.log_name, config.last_call_day, state.tally,
                 state.period, state.call);

    step = RunStep::reports;
    write_reports(platform, state);

    // KESTRO.DAT and KESTRO.CFG commit together, all or nothing: both new files are
    // written and synced, then put in place under a journal beside KESTRO.CFG. Any failure
    // leaves both as they were (the commit rolls itself back, or the next run does); each
    // part of the commit's work is the step of the file it is about, the journal's that of
    // KESTRO.CFG.
    FileReplacements state_files(fs, journal_path(kConfigPath));
    step = RunStep::save_totals;
    save_totals(state_files, state.config.data_dir, state.tally, state.period, state.extras);

    step = RunStep::save_config;
    save_config(state_files, state.config);

    state_files.commit([&step](std::size_t version) { step = state_file_step(version); });
    return 0;
  } catch (const RecoveryBlocked& blocked) {
    // What is in the way of putting back an unfinished commit, in the operator's words.
    RunFailure failure{blocked.kind(), step};
    failure.blocked_path = blocked.path();
    failure.blocked_reason = blocked.reason();
    if (failure_out) *failure_out = failure;
    return exit_status(failure);
  } catch (const RunError& error) {
    // The one recovery, the board's first run, was settled where pass 2 opens KESTRO.DAT:
    // whatever comes here ends the run.
    const RunFailure failure{error.kind(), step};
    if (failure_out) *failure_out = failure;
    return exit_status(failure);
  } catch (const std::bad_alloc&) {
    // Out of memory, or anything else no step reports as a RunError, still ends the run
    // with the status of the step it stopped, never with an abort.
    const RunFailure failure{ErrorKind::file_failure, step, false, /*out_of_memory=*/true};
    if (failure_out) *failure_out = failure;
    return exit_status(failure);
  } catch (...) {
    const RunFailure failure{ErrorKind::file_failure, step};
    if (failure_out) *failure_out = failure;
    return exit_status(failure);
  }
}

}  // namespace kestro
