#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/board_config.h"
#include "files/file_system.h"

namespace kestro {

/// The files a board keeps from night to night, and the files a run makes beside them
/// while it saves them, which no report may ever overwrite.
enum class BoardFile {
  activity_log,
  totals_file,
  config_file,
  /// The history of nights, KESTRO.HIS, whether the board keeps one or not: a report
  /// written there would start one.
  history_file,
  /// A temporary, backup or journal of KESTRO.DAT's, KESTRO.CFG's or KESTRO.HIS's save.
  totals_save_file,
  config_save_file,
  history_save_file,
  /// The lock file beside KESTRO.CFG or beside KESTRO.DAT, which a run makes and keeps.
  lock_file,
};

/// How an operator knows the file: "the activity log", "KESTRO.DAT", "KESTRO.CFG", "KESTRO.HIS",
/// ...
const char* board_file_name(BoardFile file);

/// What the check before anything is written found, which the run goes on with.
struct ReportLooks {
  /// The board's paths as the check found them, for the reports' openings to refuse
  /// (FileSystem::open_write): a link put in a report's place after the check is caught
  /// on the file opened.
  std::vector<RefusedFile> refused;
  /// For each report looked at, in the order the run writes them, the place of the first
  /// report that leads to the same file (its own where none before it does).
  std::vector<std::size_t> report_files;
  /// KESTRO.DAT's entry, its link not followed.
  PathInfo totals_entry;
};

/// A report path that names one of the board's own files.
struct ReportAlias {
  std::string report_path;
  BoardFile board_file;
};

/// The first of the four report paths of `config` (in the order the run writes them) that
/// names a file of the board, if any: the check before anything is written. The board's
/// files are every path a report must never lead to: the activity log, KESTRO.DAT,
/// KESTRO.CFG and KESTRO.HIS, and the names their save gives its temporaries, backups and
/// journal, beside each of the three (and beside a link's target, where the save makes
/// them), whether they exist yet or not. Two paths
/// name one file when they lead to the same device and inode, links followed; a file that
/// does not exist yet (KESTRO.DAT before a board's first run, a temporary, or a report not
/// written yet) is named by its directory's device and inode and its name, so
/// "data/KESTRO.DAT" and "data/../data/KESTRO.DAT" are one file before either exists. The
/// names the save makes its files under are held to that way whether a file has them now or
/// not: a report must never take the name.
/// Reports that share a file with each other, and reports that go to a device such as
/// /dev/null, are no aliases. With `looks`, what the check found goes there for the run to
/// go on with.
std::optional<ReportAlias> find_report_alias(FileSystem& fs, const BoardConfig& config,
                                             ReportLooks* looks = nullptr);

}  // namespace kestro
