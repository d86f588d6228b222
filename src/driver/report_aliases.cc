#include "driver/report_aliases.h"

#include "driver/config_file.h"
#include "totals/totals_file.h"

namespace kestro {

namespace {

/// Which file a path leads to, or would lead to once created.
struct FileIdentity {
  bool known = false;
  bool exists = false;
  /// A device, a FIFO or a socket: writing to it cannot destroy a file of the board.
  bool special = false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  /// The file's name in that directory, for a file that does not exist yet.
  std::string name;

  bool same_as(const FileIdentity& other) const {
    return known && other.known && exists == other.exists && device == other.device &&
           inode == other.inode && name == other.name;
  }
};

FileIdentity identify(FileSystem& fs, const std::string& path) {
  FileIdentity identity;
  PathInfo info = fs.inspect(path);
  if (info.exists) {
    identity.known = true;
    identity.exists = true;
    identity.special = !info.is_regular && !info.is_directory;
    identity.device = info.device;
    identity.inode = info.inode;
    return identity;
  }
  // Not there yet: a link that names nothing is followed to where it would create the file.
  const std::string target = fs.resolve_links(path);
  const std::string directory = directory_of(target);
  PathInfo parent = fs.inspect(directory);
  if (!parent.exists || !parent.is_directory) return identity;
  identity.known = true;
  identity.device = parent.device;
  identity.inode = parent.inode;
  identity.name = target.substr(directory.size());
  return identity;
}

}  // namespace

const char* board_file_name(BoardFile file) {
  switch (file) {
    case BoardFile::activity_log:
      return "the activity log";
    case BoardFile::totals_file:
      return kTotalsFileName;
    case BoardFile::config_file:
      return kConfigPath;
  }
  return "";
}

std::optional<ReportAlias> find_report_alias(FileSystem& fs, const BoardConfig& config) {
  const struct {
    BoardFile file;
    FileIdentity identity;
  } board_files[] = {
      {BoardFile::activity_log, identify(fs, config.data_dir + config.log_name)},
      {BoardFile::totals_file, identify(fs, config.data_dir + kTotalsFileName)},
      {BoardFile::config_file, identify(fs, kConfigPath)},
  };
  for (const std::string* report : {&config.daily_report_path, &config.daily_ansi_report_path,
                                    &config.todate_report_path, &config.todate_ansi_report_path}) {
    const FileIdentity identity = identify(fs, *report);
    if (identity.special) continue;
    for (const auto& board_file : board_files) {
      if (identity.same_as(board_file.identity)) return ReportAlias{*report, board_file.file};
    }
  }
  return std::nullopt;
}

}  // namespace kestro
