#include "driver/run_statistics.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "commit/file_replacement.h"
#include "driver/board_locks.h"
#include "driver/board_warnings.h"
#include "driver/config_file.h"
#include "driver/failure_handler.h"
#include "driver/file_failure_words.h"
#include "driver/report_aliases.h"
#include "driver/run_failure.h"
#include "driver/run_header.h"
#include "driver/run_state.h"
#include "files/run_error.h"
#include "report/ansi_report.h"
#include "report/banner_text.h"
#include "report/compute_report_figures.h"
#include "report/plain_report.h"
#include "scan/log_digest.h"
#include "scan/parallel_scan.h"
#include "scan/prefix_digests.h"
#include "scan/scan_log.h"
#include "textio/byte_source.h"
#include "textio/cp437.h"
#include "textio/system_clock.h"
#include "textio/text_writer.h"
#include "totals/history_file.h"
#include "totals/history_totals.h"
#include "totals/totals_file.h"

namespace kestro {

namespace {

/// A day or year of the log's first line as it stood there: two digits.
std::string two_digits(float value) {
  if (value >= 0 && value < 100 && value == static_cast<float>(static_cast<int>(value))) {
    const int whole = static_cast<int>(value);
    return {static_cast<char>('0' + whole / 10), static_cast<char>('0' + whole % 10)};
  }
  return "??";
}

/// What this night counted, before the stored totals are added in: the history's record.
void record_night(Platform& platform, RunState& state, const ScannedLog& scanned) {
  NightRecord& night = state.night;
  night.run_time = iso_local_time(platform.clock.now());
  night.log_start = state.period.from_month_text + "-" + two_digits(state.period.from_day) + "-" +
                    two_digits(state.period.from_year);
  night.counts = state.tally;
  night.hours_known = true;
  night.last_call_day = state.config.last_call_day;
  night.call = state.call;
  night.period = state.period;
  night.log_bytes = scanned.bytes;
  night.log_digest = scanned.digest;
  night.first_call_date = first_call_date(state.period, night_date(night));
}

/// The step of a file of the run's commit, by its place among the versions prepared:
/// KESTRO.DAT first, then KESTRO.CFG, then the history where there is one (whose failures
/// are step 9's, as KESTRO.CFG's); the journal lies beside KESTRO.CFG.
RunStep state_file_step(std::size_t version) {
  return version == 0 ? RunStep::save_totals : RunStep::save_config;
}

/// How the log stands against the nights of the history.
struct LogComparison {
  enum Kind {
    /// Not a log recorded, nor one grown from one: counted whole.
    new_log,
    /// The very bytes a night recorded: nothing new.
    same,
    /// The bytes a night recorded, then more.
    grown,
  };
  Kind kind = new_log;
  std::uint64_t size = 0;
  /// The night whose bytes the log holds: of those that match, the one that recorded the
  /// most of it (the latest of those that recorded as much).
  std::size_t night = 0;
  /// The pieces of the log's bytes read to compare them, hashed: a new log's scan takes
  /// them as they are.
  std::optional<PieceHashes> prefix;
  /// The recorded bytes end with a line end (a CR, or the LFs after one).
  bool after_line_end = false;
};

/// Holds the open log against every night of the history that recorded no more bytes than
/// it has, in one read of its first bytes: the digest of each recorded size is had from
/// the same pieces. Every failure throws; none makes the log a new one.
LogComparison compare_with_history(FileSystem& fs, FileBytes& log,
                                   const std::vector<NightRecord>& nights) {
  LogComparison compared;
  const std::optional<std::uint64_t> size = log.size();
  // A log that can only be read front to back is counted whole, as without a history.
  if (!size) return compared;
  std::vector<std::uint64_t> cuts;
  std::vector<std::size_t> candidates;
  std::uint64_t longest = 0;
  for (std::size_t i = 0; i < nights.size(); ++i) {
    const NightRecord& night = nights[i];
    if (night.log_bytes == 0 || night.log_bytes > *size) continue;
    candidates.push_back(i);
    cuts.push_back(night.log_bytes);
    longest = std::max(longest, night.log_bytes);
  }
  if (candidates.empty()) return compared;
  compared.prefix.emplace(longest);
  const std::vector<PieceHash> cut_hashes =
      hash_log_prefix(fs, log.file(), *compared.prefix, cuts, available_cpus());
  // The most bytes first, the latest night first among equals.
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return cuts[a] != cuts[b] ? cuts[a] > cuts[b] : candidates[a] > candidates[b];
  });
  for (std::size_t i : order) {
    const NightRecord& night = nights[candidates[i]];
    if (compared.prefix->prefix_hex(cuts[i], cut_hashes[i].data()) != night.log_digest) continue;
    compared.night = candidates[i];
    compared.size = *size;
    if (night.log_bytes == *size) {
      compared.kind = LogComparison::same;
    } else {
      compared.kind = LogComparison::grown;
      char byte = 0;
      if (fs.read_at(log.file(), night.log_bytes - 1, &byte, 1) != 1) {
        throw RunError(ErrorKind::read_past_end);  // the file shrank meanwhile
      }
      compared.after_line_end = byte == '\r' || byte == '\n';
    }
    return compared;
  }
  return compared;
}

/// What the log is against the history, and so how its count goes on: from its start
/// (a new log), not at all (the bytes a night counted), or from where the night whose bytes
/// it begins with left the scan (a grown log).
struct LogStanding {
  LogComparison compared;
  /// The night whose bytes the log holds; null for a new log.
  const NightRecord* since = nullptr;
};

LogStanding hold_log_to_history(FileSystem& fs, FileBytes& log,
                                const std::vector<NightRecord>& nights) {
  LogStanding standing;
  if (!nights.empty()) standing.compared = compare_with_history(fs, log, nights);
  if (standing.compared.kind != LogComparison::new_log) {
    standing.since = &nights[standing.compared.night];
  }
  return standing;
}

/// The standing in the words of RunNotes::log_verdict.
std::string log_verdict(const LogStanding& standing) {
  const NightRecord* since = standing.since;
  const LogComparison& compared = standing.compared;
  return !since ? "new, counted whole"
         : compared.kind == LogComparison::same
             ? "nothing new since " + since->run_time
             : "grown since " + since->run_time + ", " +
                   std::to_string(compared.size - since->log_bytes) + " new bytes";
}

/// A log that holds nothing new ends the run here, with nothing written.
void say_nothing_new(Platform& platform, const std::string& log_path, const LogStanding& standing) {
  if (platform.diagnostics) {
    platform.diagnostics->write("nothing new in " + cp437_display(log_path) + " since " +
                                standing.since->run_time + ": its " +
                                std::to_string(standing.compared.size) +
                                " bytes were counted then; nothing written");
  }
}

/// A log grown from a night before the history's last is counted from that night on.
void warn_of_growth_since_earlier_night(RunNotes* notes, const std::string& log_path,
                                        const LogStanding& standing, std::size_t nights) {
  const LogComparison& compared = standing.compared;
  if (!notes || compared.kind != LogComparison::grown || compared.night + 1 == nights) return;
  const NightRecord& last = *standing.since;
  notes->warnings.push_back(cp437_display(log_path) + ": the log counted on " + last.run_time +
                            " (not the last night's) has grown by " +
                            std::to_string(compared.size - last.log_bytes) +
                            " bytes since: only those are counted, going on from that "
                            "night's scan, into the totals as they stand");
}

/// Counts the log as its standing says, into the run's tally, period and call state: a
/// grown log from the bytes after the recorded ones, on from the scan's state there; a new
/// one whole (with a history, its size and digest taken in the scan's own reads, the pieces
/// hashed to compare it kept as they are; the size and where a Ctrl-Z ended the log, on
/// every board).
ScannedLog count_log(FileSystem& fs, FileBytes& log, const LogStanding& standing, RunState& state,
                     bool history_asked) {
  ScannedLog scanned;
  const LogComparison& compared = standing.compared;
  if (compared.kind != LogComparison::grown) {
    state.config.last_call_day =
        scan_log(fs, log, state.config.last_call_day, state.tally, state.period, state.call,
                 &scanned, history_asked, compared.prefix ? &*compared.prefix : nullptr);
    return scanned;
  }
  const NightRecord& last = *standing.since;
  state.period = last.period;
  // The night's first call is one of the new bytes.
  state.period.first_call_known = false;
  state.call = last.call;
  PieceHashes whole(compared.size);
  whole.take_whole_pieces(*compared.prefix);
  const std::optional<std::uint64_t> mark = compared.prefix->first_end_mark();
  if (mark && *mark < last.log_bytes) {
    // A Ctrl-Z ended the log for the night that counted it: nothing after it is read as
    // the log's, then or now.
    whole.fill_missing(fs, log.file());
    state.config.last_call_day = last.last_call_day;
    scanned.end_mark = mark;
  } else {
    state.config.last_call_day =
        scan_log_from(fs, log, last.log_bytes, compared.after_line_end, last.last_call_day,
                      state.tally, state.period, state.call, &whole, scanned.end_mark);
  }
  scanned.bytes = compared.size;
  scanned.digest = whole.hex();
  return scanned;
}

/// `--accept-totals`, under the run's locks: the history's last record is made to name
/// the present KESTRO.DAT, in the run's commit. The record's own figures stay as they
/// are, and no night is added: the history still holds only nights that were counted.
/// KESTRO.DAT and KESTRO.CFG go through the commit with their bytes as they are.
int accept_present_totals(Platform& platform, const RunState& state, RunStep& step) {
  FileSystem& fs = platform.fs;
  const std::string& data_dir = state.config.data_dir;
  const std::string history_path = data_dir + kHistoryFileName;
  const auto say = [&platform](const std::string& line) {
    if (platform.diagnostics) platform.diagnostics->write(line);
  };
  if (state.history.nights.empty()) {
    say("nothing to accept: " + cp437_display(history_path) +
        (state.history.on ? " holds no night yet" : " does not exist") + "; nothing written");
    return 0;
  }
  step = RunStep::reports;
  const PresentTotals present = read_present_totals(fs, data_dir);
  const NightRecord& last = state.history.nights.back();
  const std::string totals_path = cp437_display(data_dir + kTotalsFileName);
  if (last.totals_digest == present.digest) {
    say("nothing to accept: " + totals_path + " is the one " + cp437_display(history_path) +
        " names; nothing written");
    return 0;
  }
  step = RunStep::read_config;
  const std::string config_bytes = read_file_bytes(fs, kConfigPath);
  const std::string history_bytes =
      with_last_totals_digest(history_in_current_columns(state.history), present.digest);

  FileReplacements state_files(fs, journal_path(kConfigPath));
  step = RunStep::save_totals;
  state_files.prepare(data_dir + kTotalsFileName,
                      [&](TextWriter& writer) { write_text(writer, present.bytes); });
  step = RunStep::save_config;
  state_files.prepare(kConfigPath, [&](TextWriter& writer) { write_text(writer, config_bytes); });
  state_files.prepare(history_path, [&](TextWriter& writer) { write_text(writer, history_bytes); });
  state_files.commit([&step](std::size_t version) { step = state_file_step(version); });
  say("accepted " + totals_path + " as the totals of " + cp437_display(history_path) +
      "'s last night (" + last.run_time + ")");
  return 0;
}

/// Where a Ctrl-Z leaves bytes of the log that no scan counts.
void warn_of_bytes_past_end_mark(RunNotes* notes, const std::string& log_path, std::uint64_t size,
                                 std::optional<std::uint64_t> mark) {
  if (!notes || !mark || *mark + 1 >= size) return;
  notes->warnings.push_back(cp437_display(log_path) + ": a Ctrl-Z at byte " +
                            std::to_string(*mark + 1) + " ends the log for every reader, so the " +
                            std::to_string(size - *mark - 1) + " bytes after it are not counted");
}

/// The log's first bytes for its warnings, through the descriptor the run counted it from,
/// of the `size` bytes it counted; nullopt where it is read front to back only, or the
/// reading fails (the warnings then open the log themselves).
std::optional<std::string> read_log_head(FileSystem& fs, FileBytes& log, std::uint64_t size) {
  try {
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kLogHead)), '\0');
    std::size_t got = 0;
    while (got < head.size()) {
      const std::size_t n = fs.read_at(log.file(), got, head.data() + got, head.size() - got);
      if (n == 0) break;
      got += n;
    }
    head.resize(got);
    return head;
  } catch (...) {
    // Only the warnings' own reading is lost: the run goes on as counted.
    return std::nullopt;
  }
}

ReportSettings report_settings(const BoardConfig& config) {
  return {config.bbs_name, config.hours_per_day, config.last_call_day};
}

/// Pass 2 begins by adding the stored running totals into the counts, read now unless the
/// history's check read them. False when the board has no totals file yet.
bool merge_stored_totals(FileSystem& fs, RunState& state) {
  if (!state.stored_totals) {
    std::optional<TextReader> totals;
    try {
      totals.emplace(open_totals(fs, state.config.data_dir));
    } catch (const RunError& error) {
      const RunFailure failure{error.kind(), RunStep::reports, /*opening_totals=*/true};
      if (handle_run_error(failure) == Resolution::resume_at_totals_save) {
        // The totals start here: their period start keeps its month from now on.
        state.extras.spare_text = stored_start_month(state.period.from_month_text);
        return false;
      }
      throw;
    }
    state.stored_totals = read_totals(*totals);
  }
  take_totals(std::move(*state.stored_totals), state.prior, state.period, state.extras);
  merge_totals(state.prior, state.tally, state.extras);
  return true;
}

void write_reports(Platform& platform, RunState& state, std::vector<std::size_t>* report_files) {
  ReportLooks looks;
  // A report written over the log, KESTRO.DAT or KESTRO.CFG would destroy the board's
  // history: such a run writes nothing at all. The reports' directory may be another's to
  // write (a web server's): a link put in a report's place after this check is caught
  // where the report is opened, on the file it opened, against the files this check found.
  if (find_report_alias(platform.fs, state.config, &looks)) {
    throw RunError(ErrorKind::access_denied);
  }
  const std::vector<RefusedFile>& refused = looks.refused;
  if (report_files) *report_files = std::move(looks.report_files);
  // Nor does a run whose totals are out of reach (a device, a link into a share that is
  // not mounted) write daily reports that no totals will ever hold.
  check_totals_entry(platform.fs, state.config.data_dir, &looks.totals_entry);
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

/// Takes the lock of `file`. A failure is `file_step`'s where the file's directory exists,
/// `step`'s as it stands otherwise; the directory is looked at only then.
void lock_with_step(FileSystem& fs, BoardLocks& locks, const std::string& file, RunStep file_step,
                    RunStep& step) {
  try {
    locks.lock(file);
  } catch (...) {
    if (fs.inspect(directory_argument(directory_of(file))).is_directory) step = file_step;
    throw;
  }
}

/// A run's first lock, KESTRO.CFG's, taken before anything of the board is read; `step` is
/// the step a failure here ends the run with, and is read_config again once it is held.
void lock_board_config(FileSystem& fs, BoardLocks& locks, RunStep& step) {
  // A lock file that cannot be made is KESTRO.CFG's step (a missing directory stays the
  // step of reading the settings). A directory that holds no board gets none, and fails
  // here as reading the settings fails (a KESTRO.CFG put there meanwhile is locked and
  // read as anywhere).
  if (!board_here(fs)) {
    SettingsReading settings;
    read_board_settings(fs, settings);
  }
  lock_with_step(fs, locks, kConfigPath, RunStep::save_config, step);
  step = RunStep::read_config;
}

/// A run's lock of KESTRO.DAT at `totals_path`, taken once the settings are read (with
/// `step` at scan_log) and held with the first until the run ends; `step` as
/// lock_board_config, and scan_log again once it is held.
void lock_board_totals(FileSystem& fs, BoardLocks& locks, const std::string& totals_path,
                       RunStep& step) {
  // A missing data directory stays the log's step, as it is where the log is looked for.
  lock_with_step(fs, locks, totals_path, RunStep::save_totals, step);
  step = RunStep::scan_log;
}

/// The backups of the board's state files that a commit killed before its journal was
/// written, or after the journal went, leaves behind; `history` is KESTRO.HIS's entry as the
/// run found it (only a link is followed to where its backup would be).
void remove_leftover_backups(FileSystem& fs, const BoardConfig& config, const PathInfo& history) {
  for (const std::string& path : {config.data_dir + kTotalsFileName, std::string(kConfigPath)}) {
    remove_leftover_backup(fs, fs.resolve_links(path));
  }
  const std::string history_path = config.data_dir + kHistoryFileName;
  remove_leftover_backup(fs, history.is_link ? fs.resolve_links(history_path) : history_path);
}

}  // namespace

int run_statistics(Platform& platform, RunFailure* failure_out, RunMode mode, RunNotes* notes) {
  FileSystem& fs = platform.fs;
  RunState state;
  // A failure before the settings are read (no memory for the banner) ends the run as one
  // reading them does, with nothing written; never as a completed run.
  RunStep step = RunStep::read_config;
  SystemSteadyClock host_steady_clock;
  BoardLocks own_locks(fs, platform.steady_clock ? *platform.steady_clock : host_steady_clock,
                       platform.diagnostics);
  BoardLocks& locks = platform.locks ? *platform.locks : own_locks;
  const auto failed = [failure_out](const RunFailure& failure) {
    if (failure_out) *failure_out = failure;
    return exit_status(failure);
  };
  try {
    platform.console.clear_screen();
    // From here on every failure reaches the handler below.
    state.banner_text = kBannerText;

    // KESTRO.CFG's lock first, before anything of the board is read.
    lock_board_config(fs, locks, step);
    // A commit of KESTRO.DAT and KESTRO.CFG that a crash (or a failure in its rollback)
    // left unfinished is rolled back before the settings are read, so that the run, like
    // every status but 0 before it, starts from the old files. A recovery that cannot
    // finish ends the run with the status of the file it could not put back.
    recover_board_commit(
        fs, [&step](std::size_t version) { step = state_file_step(version); }, &locks);
    step = RunStep::read_config;
    SettingsReading own_settings;
    SettingsReading& settings = notes ? notes->settings : own_settings;
    read_board_settings(fs, settings);
    state.config = *settings.config;

    if (mode == RunMode::count) {
      step = RunStep::print_header;
      print_run_header(platform.console, state.config, state.banner_text);
    }

    // Then KESTRO.DAT's, held with the first until the run ends.
    step = RunStep::scan_log;
    lock_board_totals(fs, locks, state.config.data_dir + kTotalsFileName, step);
    const BoardConfig& config = state.config;
    // A board with a history (an entry of its name, even a link that leads nowhere) counts
    // each line of its log once: the log is held to the last night's record before anything
    // is counted.
    const PathInfo history_entry = fs.inspect_entry(config.data_dir + kHistoryFileName);
    const bool history_asked = history_entry.exists;
    // With both locks held, a backup that no journal names is a leftover of a killed
    // commit: it goes now, whatever the night then finds.
    remove_leftover_backups(fs, config, history_entry);
    const std::string log_path = config.data_dir + config.log_name;
    if (history_asked) {
      // A history that cannot be read fails the run as KESTRO.DAT does, before anything
      // is written.
      step = RunStep::reports;
      // Every night is read: the log is held against each of them.
      state.history = load_history(fs, config.data_dir);
      // Nor is anything counted into totals that are not the ones the history went with
      // (unless they are what is to be accepted).
      if (mode != RunMode::accept_totals) {
        state.stored_totals = check_history_totals(fs, config.data_dir, state.history);
      }
      step = RunStep::scan_log;
    }
    if (mode == RunMode::accept_totals) return accept_present_totals(platform, state, step);
    // The log is opened once: it is compared, counted and digested through this one
    // descriptor, so a log put in its place meanwhile is never read in part.
    FileBytes log(fs, fs.open_read(log_path), log_path);
    // What the log's readers find wrong in it is a failure of the log.
    const auto of_the_log = [&](auto&& work) {
      try {
        return work();
      } catch (RunError& error) {
        error.name_file(log_path);
        throw;
      }
    };
    const LogStanding standing =
        of_the_log([&] { return hold_log_to_history(fs, log, state.history.nights); });
    if (notes && history_asked) notes->log_verdict = log_verdict(standing);
    if (standing.compared.kind == LogComparison::same) {
      log.close();
      say_nothing_new(platform, log_path, standing);
      return 0;
    }
    warn_of_growth_since_earlier_night(notes, log_path, standing, state.history.nights.size());
    ScannedLog scanned =
        of_the_log([&] { return count_log(fs, log, standing, state, history_asked); });

    // A history made while the log was scanned is the next run's to take up.
    if (state.history.on) record_night(platform, state, scanned);
    warn_of_bytes_past_end_mark(notes, log_path, scanned.bytes, scanned.end_mark);
    if (notes) notes->log_head = read_log_head(fs, log, scanned.bytes);
    log.close();

    step = RunStep::reports;
    write_reports(platform, state, notes ? &notes->report_files : nullptr);

    // KESTRO.DAT, KESTRO.CFG and the history commit together, all or nothing: the new
    // files are written and synced, then put in place under a journal beside KESTRO.CFG.
    // Any failure leaves all of them as they were (the commit rolls itself back, or the
    // next run does); each part of the commit's work is the step of the file it is about,
    // the journal's that of KESTRO.CFG.
    FileReplacements state_files(fs, journal_path(kConfigPath));
    step = RunStep::save_totals;
    state.night.totals_digest =
        save_totals(state_files, state.config.data_dir, state.tally, state.period, state.extras);

    step = RunStep::save_config;
    save_config(state_files, state.config);
    if (state.history.on) {
      save_history(state_files, state.config.data_dir, state.history, state.night);
    }

    state_files.commit([&step](std::size_t version) { step = state_file_step(version); });
    return 0;
  } catch (const RunError& error) {
    // The one recovery, the board's first run, was settled where pass 2 opens KESTRO.DAT:
    // whatever comes here ends the run. What is in the way of putting back an unfinished
    // commit is told in the operator's words.
    RunFailure failure{error.kind(), step};
    failure.recovery_blocked = dynamic_cast<const RecoveryBlocked*>(&error) != nullptr;
    failure.cause = error;
    return failed(failure);
  } catch (const std::bad_alloc&) {
    // Out of memory, or anything else no step reports as a RunError, still ends the run
    // with the status of the step it stopped, never with an abort.
    return failed({ErrorKind::file_failure, step, false, /*out_of_memory=*/true});
  } catch (...) {
    return failed({ErrorKind::file_failure, step});
  }
}

}  // namespace kestro
