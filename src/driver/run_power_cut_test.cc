#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commit/file_replacement.h"
#include "driver/run_statistics.h"
#include "testing/board_builders.h"
#include "testing/faulty_file_system.h"
#include "testing/fixed_clock.h"
#include "testing/memory_file_system.h"
#include "testing/recording_console.h"
#include "totals/history_file.h"

// The power is cut at every call of a whole run, one cut per run on a fresh copy of the
// board, and the disk is looked at as a reboot would find it: only what a sync made
// durable is left. KESTRO.DAT and KESTRO.CFG must each come back old or new, never torn,
// never missing, and never a new KESTRO.CFG beside an old KESTRO.DAT; as the next run
// reads them, once it has rolled back an unfinished commit, both old or both new; a run
// cut after its last call must have left both new; and the board must run again from
// what is left. Where a cut leaves a commit to roll back, or its backups, the power is cut
// again at every call of the next run up to its reading of the log (the rollback, then the
// removal of leftover backups), and the run after it must still find both old. And where a
// cut leaves a commit's journal, KESTRO.CFG is edited by hand before the next run (24 hours
// a day made 18): that run stops at KESTRO.CFG, with status 9, changing nothing, and once
// the operator has removed the journal the edit is what the board runs on.

namespace kestro {
namespace {

using Files = std::map<std::string, std::string>;

/// The log up to the end of its first visit.
std::string first_visit() {
  const std::string log = kTwoVisitsLog;
  return log.substr(0, log.find("09:15"));
}

/// What a run over the first visit alone leaves of `files` (a board of `data_dir` with a
/// history): its KESTRO.DAT and the history of that night, which names it.
void count_first_visit(Files& files, const std::string& data_dir) {
  MemoryFileSystem memory;
  memory.add_directory("reports");
  for (const auto& [path, bytes] : files) memory.put(path, bytes);
  memory.put(data_dir + "ACTIVITY.LOG", first_visit());
  memory.put(data_dir + "KESTRO.HIS", "");
  FixedClock clock(1991, 6, 14, 8 * 3600.0);
  RecordingConsole console;
  Platform platform{memory, clock, console};
  EXPECT_EQ(run_statistics(platform), 0);
  for (const char* name : {"KESTRO.DAT", "KESTRO.HIS"}) {
    files[data_dir + name] = memory.contents(data_dir + name);
  }
}

struct Board {
  const char* name;
  std::string data_dir;      // "" puts KESTRO.DAT beside KESTRO.CFG
  bool has_totals;           // false: the board's first run creates KESTRO.DAT
  bool has_history = false;  // a KESTRO.HIS of one night, to which the run adds one
  bool links = true;         // false: a file system without hard links, where backups are copies
  // The night recorded the log's first visit: the log has grown since, and the run
  // compares it, digests it and counts the second visit alone.
  bool log_grown = false;

  std::string totals_path() const { return data_dir + "KESTRO.DAT"; }
  std::string history_path() const { return data_dir + "KESTRO.HIS"; }

  Files files() const {
    ConfigFields config;
    config.data_dir = data_dir;
    // The calls of the 14th make the run write a new last_call_day.
    config.last_call_day = "13";
    Files files = {{"KESTRO.CFG", config_file_bytes(config)},
                   {data_dir + "ACTIVITY.LOG", kTwoVisitsLog}};
    if (has_totals) {
      TotalsFields totals;
      totals.tally.calls_2400 = 10;
      totals.tally.minutes_used = 372;
      totals.from_day = 5;
      totals.from_year = 91;
      files[totals_path()] = totals_file_bytes(totals);
    }
    if (has_history && log_grown) {
      count_first_visit(files, data_dir);
    } else if (has_history) {
      NightRecord night;
      night.run_time = "1991-06-14T06:00:00+00:00";
      night.log_digest = std::string(32, '0');
      night.counts.calls_2400 = 3;
      files[history_path()] = history_header_row() + history_record_row(night);
    }
    return files;
  }
};

struct Run {
  int status = -1;
  int calls = 0;
  Files files;    // as the run left them, power or no power
  Files durable;  // what a reboot finds
  int log_reads_by_position = 0;
};

/// One run over `files`; `cut_at` 0 cuts no power.
Run run_board(const Files& files, int cut_at, bool links) {
  MemoryFileSystem memory;
  memory.set_refuses_links(!links);
  memory.add_directory("reports");
  for (const auto& [path, bytes] : files) memory.put(path, bytes);
  FaultyFileSystem fs(memory);
  fs.keep_durable_state(files);
  fs.cut_power_at(cut_at);
  FixedClock clock(1991, 6, 15, 6 * 3600.0);
  RecordingConsole console;
  Platform platform{fs, clock, console};
  Run run;
  run.status = run_statistics(platform);
  run.calls = static_cast<int>(fs.calls().size());
  for (const FaultyFileSystem::Call& call : fs.calls()) {
    run.log_reads_by_position +=
        call.operation == FileOperation::read_at && call.path.ends_with("ACTIVITY.LOG");
  }
  for (const std::string& path : memory.file_paths()) run.files[path] = memory.contents(path);
  run.durable = fs.durable_files();
  return run;
}

/// The files as the next run reads them: an unfinished commit rolled back.
Files recovered(const Files& files) {
  MemoryFileSystem memory;
  for (const auto& [path, bytes] : files) memory.put(path, bytes);
  recover_replacements(memory, journal_path("KESTRO.CFG"));
  Files after;
  for (const std::string& path : memory.file_paths()) after[path] = memory.contents(path);
  return after;
}

/// The calls a run over `files` makes before it reads its log: its locks, the rollback of
/// an unfinished commit, the settings and the removal of leftover backups.
int calls_before_log(const Files& files, const std::string& log, bool links) {
  MemoryFileSystem memory;
  memory.set_refuses_links(!links);
  memory.add_directory("reports");
  for (const auto& [path, bytes] : files) memory.put(path, bytes);
  FaultyFileSystem fs(memory);
  FixedClock clock(1991, 6, 15, 6 * 3600.0);
  RecordingConsole console;
  Platform platform{fs, clock, console};
  run_statistics(platform);
  int n = 0;
  for (const FaultyFileSystem::Call& call : fs.calls()) {
    if (call.operation == FileOperation::open_read && call.path == log) break;
    ++n;
  }
  return n;
}

/// The names a commit leaves only while it is unfinished.
std::vector<std::string> commit_files(const std::string& totals, const std::string& history) {
  return {temporary_path(totals),     temporary_path("KESTRO.CFG"),
          backup_path(totals),        backup_path("KESTRO.CFG"),
          journal_path("KESTRO.CFG"), temporary_path(journal_path("KESTRO.CFG")),
          temporary_path(history),    backup_path(history)};
}

/// "old", "new", "missing" or "torn": what `path` holds after the cut.
std::string state_of(const Files& after, const std::string& path, const Files& old_files,
                     const Files& new_files) {
  auto it = after.find(path);
  if (it == after.end()) return "missing";
  if (it->second == new_files.at(path)) return "new";
  if (old_files.count(path) && it->second == old_files.at(path)) return "old";
  return "torn";
}

struct Cuts {
  int cut = 0;
  int survived = 0;
  /// Of them, cuts in the rollback of an unfinished commit at the start of a run.
  int in_rollback = 0;
  /// Cuts that left a journal, after which KESTRO.CFG was edited by hand.
  int edited = 0;
};

/// KESTRO.CFG, old or new, with its hours per day made 18 by hand.
std::string edited_by_hand(const std::string& config) {
  const std::string hours = "\r\n 24 \r\n";
  const std::size_t at = config.find(hours);
  EXPECT_NE(at, std::string::npos);
  return config.substr(0, at) + "\r\n 18 \r\n" + config.substr(at + hours.size());
}

/// Cuts the power at every call of the board's run and after its last; every cut the board
/// did not survive is reported.
Cuts cut_at_every_call(const Board& board) {
  const Files old_files = board.files();
  const Run clean = run_board(old_files, 0, board.links);
  EXPECT_EQ(clean.status, 0);
  // A grown log is compared and digested by position, and its second visit read so.
  if (board.log_grown) {
    EXPECT_GE(clean.log_reads_by_position, 2);
  }
  const std::string totals = board.totals_path();
  // The clean run's files are its durable ones: it synced all it meant to keep.
  const Files& new_files = clean.files;
  EXPECT_NE(new_files.at(totals), old_files.count(totals) ? old_files.at(totals) : "");
  EXPECT_NE(new_files.at("KESTRO.CFG"), old_files.at("KESTRO.CFG"));
  const std::string history = board.history_path();
  if (board.has_history) {
    EXPECT_NE(new_files.at(history), old_files.at(history));
  }
  // The history, where the board keeps one, goes with KESTRO.CFG: old or new with it.
  const auto history_agrees = [&](const Files& files, const std::string& cfg_state) {
    return !board.has_history || state_of(files, history, old_files, new_files) == cfg_state;
  };

  Cuts cuts;
  for (int n = 1; n <= clean.calls + 1; ++n) {
    ++cuts.cut;
    const Run cut = run_board(old_files, n, board.links);
    std::ostringstream problems;
    const std::string dat = state_of(cut.durable, totals, old_files, new_files);
    const std::string cfg = state_of(cut.durable, "KESTRO.CFG", old_files, new_files);
    const bool dat_may_be_missing = !board.has_totals && dat == "missing";
    if (dat != "old" && dat != "new" && !dat_may_be_missing)
      problems << "KESTRO.DAT " << dat << "\n";
    if (cfg != "old" && cfg != "new") problems << "KESTRO.CFG " << cfg << "\n";
    if (cfg == "new" && dat != "new") problems << "a new KESTRO.CFG beside an old KESTRO.DAT\n";
    if (board.has_history) {
      const std::string his = state_of(cut.durable, history, old_files, new_files);
      if (his != "old" && his != "new") problems << "KESTRO.HIS " << his << "\n";
      if (his == "new" && dat != "new") problems << "a new KESTRO.HIS beside an old KESTRO.DAT\n";
      if (n > clean.calls && his != "new")
        problems << "after the run had ended: KESTRO.HIS " << his << "\n";
    }
    if (n > clean.calls && (dat != "new" || cfg != "new")) {
      problems << "after the run had ended: KESTRO.DAT " << dat << ", KESTRO.CFG " << cfg << "\n";
    }
    if (cut.durable.at(board.data_dir + "ACTIVITY.LOG") != kTwoVisitsLog)
      problems << "the log changed\n";
    // As the next run reads them: both old or both new.
    const Files seen = recovered(cut.durable);
    const std::string seen_dat = state_of(seen, totals, old_files, new_files);
    const std::string seen_cfg = state_of(seen, "KESTRO.CFG", old_files, new_files);
    const bool seen_old =
        (seen_dat == "old" || (!board.has_totals && seen_dat == "missing")) && seen_cfg == "old";
    if ((!seen_old && !(seen_dat == "new" && seen_cfg == "new")) ||
        !history_agrees(seen, seen_cfg)) {
      problems << "the next run reads KESTRO.DAT " << seen_dat << ", KESTRO.CFG " << seen_cfg
               << (board.has_history
                       ? ", KESTRO.HIS " + state_of(seen, history, old_files, new_files)
                       : std::string())
               << "\n";
    }
    // The board runs again from what the cut left, and leaves none of the commit's files.
    // With a history, the next night's log has grown by a call: a run that finds nothing
    // new writes nothing, and so leaves the commit's copies to the next run that saves.
    Files next_night = cut.durable;
    if (board.has_history) {
      next_night[board.data_dir + "ACTIVITY.LOG"] +=
          "10:02 - ANN PARKER called at 10:02 on 06-14-91 at 2400 baud.\r\n";
    }
    const Run next = run_board(next_night, 0, board.links);
    if (next.status != 0) problems << "the next run ended with " << next.status << "\n";
    for (const std::string& path : commit_files(totals, history)) {
      if (next.files.count(path)) problems << path << " stayed\n";
    }
    const bool journal_left = cut.durable.count(journal_path("KESTRO.CFG")) > 0;
    if (journal_left) {
      // The operator's edit is never overwritten: the run stops at it, changing nothing,
      // and once the journal is removed by hand the board runs on the edit.
      ++cuts.edited;
      Files edited = cut.durable;
      edited["KESTRO.CFG"] = edited_by_hand(edited["KESTRO.CFG"]);
      const Run stopped = run_board(edited, 0, board.links);
      if (stopped.status != 9 || stopped.files != edited) {
        problems << "after an edit of KESTRO.CFG the next run ended with " << stopped.status
                 << (stopped.files != edited ? " and changed the files" : "") << "\n";
      }
      edited.erase(journal_path("KESTRO.CFG"));
      const Run after = run_board(edited, 0, board.links);
      if (after.status != 0 || !after.files.count("KESTRO.CFG") ||
          after.files.at("KESTRO.CFG").find("\r\n 18 \r\n") == std::string::npos) {
        problems << "with the journal removed by hand the run ended with " << after.status
                 << " without the edit in KESTRO.CFG\n";
      }
    }
    // A commit left to roll back, or its backups: the power is cut again at each call of
    // the next run up to its reading of the log.
    bool left_over = false;
    for (const std::string& path : commit_files(totals, history)) {
      left_over = left_over || cut.durable.count(path) > 0;
    }
    const int rollback_calls =
        left_over ? calls_before_log(cut.durable, board.data_dir + "ACTIVITY.LOG", board.links) : 0;
    for (int m = 1; m <= rollback_calls; ++m) {
      ++cuts.cut;
      ++cuts.in_rollback;
      const Run again = run_board(cut.durable, m, board.links);
      const Files seen_again = recovered(again.durable);
      const std::string dat_again = state_of(seen_again, totals, old_files, new_files);
      const std::string cfg_again = state_of(seen_again, "KESTRO.CFG", old_files, new_files);
      const Run last = run_board(again.durable, 0, board.links);
      std::ostringstream failed;
      // As the cut left them for the next run to read: old where a commit was left to
      // roll back, new where only its backups were left.
      if (dat_again != seen_dat || cfg_again != seen_cfg || !history_agrees(seen_again, seen_cfg)) {
        failed << "read as KESTRO.DAT " << dat_again << ", KESTRO.CFG " << cfg_again << "; ";
      }
      if (last.status != 0) failed << "the run after it ended with " << last.status << "; ";
      for (const std::string& path : commit_files(totals, history)) {
        if (last.files.count(path)) failed << path << " stayed; ";
      }
      if (failed.str().empty()) {
        ++cuts.survived;
      } else {
        problems << "cut again at call " << m << " of the rollback: " << failed.str() << "\n";
      }
    }
    if (problems.str().empty()) {
      ++cuts.survived;
    } else {
      ADD_FAILURE() << board.name << ", power cut at call " << n << " of " << clean.calls << ":\n"
                    << problems.str();
    }
  }
  std::cout << board.name << ": " << clean.calls << " file system calls, " << cuts.cut
            << " power cuts (" << cuts.in_rollback
            << " of them in the next run's rollback and removal of leftovers); " << cuts.edited
            << " left a journal and were followed by an edit of KESTRO.CFG; " << cuts.survived
            << " survived\n";
  return cuts;
}

TEST(RunPowerCutTest, EveryCutLeavesBothStateFilesOldOrNewAndNeverTheSettingsAhead) {
  const Board boards[] = {
      {"two-pass run, KESTRO.DAT in its own directory", "data/", true},
      {"two-pass run, KESTRO.DAT beside KESTRO.CFG", "", true},
      {"first run", "data/", false},
      {"two-pass run with a history", "data/", true, true},
      {"two-pass run with a history whose log has grown", "data/", true, true, true, true},
      {"first run with a history", "data/", false, true},
      {"two-pass run with a history beside KESTRO.CFG", "", true, true},
      {"two-pass run with a history, without hard links", "data/", true, true, false},
      {"first run without hard links", "data/", false, false, false},
  };
  int cut = 0, survived = 0, in_rollback = 0, edited = 0;
  for (const Board& board : boards) {
    const Cuts cuts = cut_at_every_call(board);
    cut += cuts.cut;
    survived += cuts.survived;
    in_rollback += cuts.in_rollback;
    edited += cuts.edited;
  }
  EXPECT_EQ(survived, cut);
  // The cuts reach into the commit deep enough to leave rollbacks to cut and journals to
  // stop at an edit.
  EXPECT_GT(in_rollback, 0);
  EXPECT_GT(edited, 0);
  RecordProperty("power_cuts", cut);
  RecordProperty("power_cuts_in_rollback", in_rollback);
  RecordProperty("power_cuts_then_edited", edited);
  RecordProperty("power_cuts_survived", survived);
}

}  // namespace
}  // namespace kestro
