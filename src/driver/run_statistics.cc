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
/// minute in all: see LockWait).
/// Every run takes its locks in one order, that of the directories' device and inode, and
/// never waits for one while it holds another: it gives back what it holds, waits for the
/// one that is busy, and takes the others again in the order. So two boards whose
/// directories cross (each one's KESTRO.CFG beside the other's data) never each hold a
/// lock the other waits for, and neither does a run that holds the board's directory while
/// the operator's wrapper holds only the data directory for a run started under it.
class BoardLocks {
 public:
  BoardLocks(FileSystem& fs, SteadyClock& steady_clock, Diagnostics* diagnostics)
      : fs_(fs), wait_(steady_clock, diagnostics) {}
  /// Never throws: it runs while the run is being left, perhaps on a failure's way out.
  ~BoardLocks() { unlock_all(); }
  BoardLocks(const BoardLocks&) = delete;
  BoardLocks& operator=(const BoardLocks&) = delete;

  /// Locks the directory unless it is one already locked (a second lock on the same
  /// directory would wait for this run itself). False when locks already held had to be
  /// given back, to take this one in its place in the order or to wait for it: what was
  /// read under them may have changed meanwhile.
  bool lock(const std::string& directory) {
    Held wanted{directory, fs_.inspect(directory), kNoLock};
    for (const Held& held : held_) {
      if (wanted.info.exists && same_directory(held, wanted)) return true;
    }
    // A directory that is not there fails its lock as it is, with whatever is held.
    // Room for the lock is made before it is taken, so that a lock held is a lock kept.
    const bool in_order =
        held_.empty() || !wanted.info.exists || comes_before(held_.back(), wanted);
    if (in_order) {
      held_.reserve(held_.size() + 1);
      if (held_.empty()) {
        wanted.lock = wait_.take(fs_, directory);
        held_.push_back(wanted);
        return true;
      }
      if (const std::optional<FileHandle> lock = wait_.try_once(fs_, directory)) {
        wanted.lock = *lock;
        held_.push_back(wanted);
        return true;
      }
    }
    std::vector<Held> all = held_;
    all.push_back(wanted);
    std::sort(all.begin(), all.end(), comes_before);
    held_.reserve(all.size());
    unlock_all();
    std::size_t waited_for = all.size();
    if (in_order) {
      // It was busy: it is waited for first, with nothing held.
      waited_for = static_cast<std::size_t>(
          std::find_if(all.begin(), all.end(),
                       [&](const Held& held) { return held.directory == directory; }) -
          all.begin());
      all[waited_for].lock = wait_.take(fs_, directory);
      held_.push_back(all[waited_for]);
    }
    take_in_order(all, waited_for);
    return false;
  }

 private:
  struct Held {
    std::string directory;
    PathInfo info;
    FileHandle lock;
  };

  /// Takes the locks of `all`, which is in the lock order, holding none while it waits.
  /// Room for all of them is made in held_. `waited_for` is the one whose lock was waited
  /// for and is held alone (all.size() for none), since the others were last given back.
  void take_in_order(std::vector<Held>& all, std::size_t waited_for) {
    std::size_t next = 0;
    while (next < all.size()) {
      Held& held = all[next];
      if (next != waited_for) {
        const std::optional<FileHandle> lock = wait_.try_once(fs_, held.directory);
        if (!lock) {
          unlock_all();
          held.lock = wait_.take(fs_, held.directory);
          held_.push_back(held);
          waited_for = next;
          next = 0;
          continue;
        }
        held.lock = *lock;
        held_.push_back(held);
      }
      ++next;
    }
    std::sort(held_.begin(), held_.end(), comes_before);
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
  /// One wait for the whole run, however many locks it waits for.
  LockWait wait_;
  /// Sorted in the lock order.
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
      recover_replacements(fs, journal_path(kConfigPath),
                           [&step](std::size_t version) { step = state_file_step(version); });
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
