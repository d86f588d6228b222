#pragma once

#include <optional>
#include <string>

#include "driver/board_config.h"
#include "textio/file_system.h"

namespace kestro {

/// The files a board keeps from night to night, which no report may ever overwrite.
enum class BoardFile {
  activity_log,
  totals_file,
  config_file,
};

/// How an operator knows the file: "the activity log", "KESTRO.DAT", "KESTRO.CFG".
const char* board_file_name(BoardFile file);

/// A report path that names one of the board's own files.
struct ReportAlias {
  std::string report_path;
  BoardFile board_file;
};

/// The first of the four report paths of `config` (in the order the run writes them) that
/// names the activity log, KESTRO.DAT or KESTRO.CFG, if any. Two paths name one file when
/// they lead to the same device and inode, links followed; a file that does not exist yet
/// (KESTRO.DAT before a board's first run, or a report not written yet) is named by its
/// directory's device and inode and its name, so "data/KESTRO.DAT" and
/// "data/../data/KESTRO.DAT" are one file before either exists. Reports that share a file
/// with each other, and reports that go to a device such as /dev/null, are no aliases.
std::optional<ReportAlias> find_report_alias(FileSystem& fs, const BoardConfig& config);

}  // namespace kestro
