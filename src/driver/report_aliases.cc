#include "driver/report_aliases.h"

#include <algorithm>
#include <map>

#include "commit/file_replacement.h"
#include "driver/board_locks.h"
#include "driver/config_file.h"
#include "totals/history_file.h"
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

/// What one check found: each entry and each directory looked at once.
struct Looks {
  /// The entries, links not followed.
  std::map<std::string, PathInfo> entries;
  /// The directories of the files not there yet.
  std::map<std::string, PathInfo> directories;

  const PathInfo& entry(FileSystem& fs, const std::string& path) {
    auto looked = entries.find(path);
    if (looked == entries.end()) looked = entries.emplace(path, fs.inspect_entry(path)).first;
    return looked->second;
  }
  /// Where the path's links lead: only an entry that is a link is followed.
  std::string resolved(FileSystem& fs, const std::string& path) {
    return entry(fs, path).is_link ? fs.resolve_links(path) : path;
  }
};

/// The file a path with its links followed would name in its directory: the directory
/// looked at once, the name taken as it stands.
FileIdentity identify_name(FileSystem& fs, const std::string& target, Looks& looks) {
  FileIdentity identity;
  const std::string directory = directory_of(target);
  identity.name = target.substr(directory.size());
  auto looked = looks.directories.find(directory);
  if (looked == looks.directories.end())
    looked = looks.directories.emplace(directory, fs.inspect(directory)).first;
  const PathInfo& parent = looked->second;
  if (!parent.exists || !parent.is_directory) return identity;
  identity.known = true;
  identity.device = parent.device;
  identity.inode = parent.inode;
  return identity;
}

FileIdentity identify(FileSystem& fs, const std::string& path, Looks& looks) {
  FileIdentity identity;
  // The entry first: a file that is no link is known from that one look, and a path with
  // no entry names the file it would create in its own directory.
  PathInfo info = looks.entry(fs, path);
  std::string target = path;
  if (info.is_link) {
    info = fs.inspect(path);
    // Not there yet: a link that names nothing is followed to where it would create the file.
    if (!info.exists) target = fs.resolve_links(path);
  }
  if (info.exists) {
    identity.known = true;
    identity.exists = true;
    identity.special = !info.is_regular && !info.is_directory;
    identity.device = info.device;
    identity.inode = info.inode;
    return identity;
  }
  return identify_name(fs, target, looks);
}

/// Whether a board file is one of the save's own: a file of its temporary, backup or
/// journal name exists only while a commit works, or as a killed one's leftover, which the
/// commit removes where it is in the way. What a report must never take is the name, so it
/// is known by its name alone, whether a file has it now or not.
bool save_file(BoardFile file) {
  return file == BoardFile::totals_save_file || file == BoardFile::config_save_file ||
         file == BoardFile::history_save_file;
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
    case BoardFile::totals_save_file:
      return "a file the run makes to save KESTRO.DAT";
    case BoardFile::config_save_file:
      return "a file the run makes to save KESTRO.CFG";
    case BoardFile::history_file:
      return kHistoryFileName;
    case BoardFile::history_save_file:
      return "a file the run makes to save KESTRO.HIS";
    case BoardFile::lock_file:
      return "a lock file of the board";
  }
  return "";
}

namespace {

/// One path that leads, or will lead, to a file of the board.
struct BoardPath {
  BoardFile file;
  std::string path;
};

/// Every path of `config`'s board that a report must never lead to (see find_report_alias).
std::vector<BoardPath> board_paths(FileSystem& fs, const BoardConfig& config, Looks& looks) {
  const std::string totals = config.data_dir + kTotalsFileName;
  const std::string history = config.data_dir + kHistoryFileName;
  std::vector<BoardPath> paths = {
      {BoardFile::activity_log, config.data_dir + config.log_name},
      {BoardFile::totals_file, totals},
      {BoardFile::config_file, kConfigPath},
      {BoardFile::history_file, history},
      {BoardFile::lock_file, lock_path(kConfigPath)},
      {BoardFile::lock_file, lock_path(totals)},
  };
  // Each save file as named by the save, and the file it saves.
  const BoardPath saved_files[] = {
      {BoardFile::totals_save_file, totals},
      {BoardFile::config_save_file, kConfigPath},
      {BoardFile::history_save_file, history},
  };
  for (const BoardPath& saved : saved_files) {
    // The save works beside the file a link leads to; beside the link is listed too.
    // Every name the save uses: the new version while it is written, the old one kept
    // until the commit is through, and the commit's journal.
    for (const std::string& file : {saved.path, looks.resolved(fs, saved.path)}) {
      for (std::string name : {temporary_path(file), backup_path(file), journal_path(file)}) {
        const bool listed = std::any_of(paths.begin(), paths.end(),
                                        [&name](const BoardPath& p) { return p.path == name; });
        if (!listed) paths.push_back({saved.file, std::move(name)});
      }
    }
  }
  return paths;
}

}  // namespace

std::optional<ReportAlias> find_report_alias(FileSystem& fs, const BoardConfig& config,
                                             ReportLooks* found) {
  std::vector<RefusedFile>* refused = found ? &found->refused : nullptr;
  std::vector<std::size_t>* report_files = found ? &found->report_files : nullptr;
  struct Identified {
    BoardFile file;
    FileIdentity identity;
  };
  std::vector<Identified> board_files;
  Looks looks;
  for (const BoardPath& board : board_paths(fs, config, looks)) {
    board_files.push_back({board.file, save_file(board.file) ? identify_name(fs, board.path, looks)
                                                             : identify(fs, board.path, looks)});
    if (!refused) continue;
    const FileIdentity& identity = board_files.back().identity;
    refused->push_back({board.path, identity.exists, identity.device, identity.inode,
                        identity.exists ? std::string() : identity.name});
  }
  if (found) found->totals_entry = looks.entry(fs, config.data_dir + kTotalsFileName);
  std::vector<FileIdentity> reports;
  for (const std::string* report : {&config.daily_report_path, &config.daily_ansi_report_path,
                                    &config.todate_report_path, &config.todate_ansi_report_path}) {
    reports.push_back(identify(fs, *report, looks));
    const FileIdentity& identity = reports.back();
    if (report_files) {
      std::size_t first = 0;
      while (!reports[first].same_as(identity) && first + 1 < reports.size()) ++first;
      report_files->push_back(first);
    }
    if (identity.special) continue;
    // The name it leads to, for the save's names; looked for only once one is to be held to.
    std::optional<FileIdentity> name;
    for (const Identified& board_file : board_files) {
      if (!save_file(board_file.file)) {
        if (identity.same_as(board_file.identity)) return ReportAlias{*report, board_file.file};
        continue;
      }
      if (!name) {
        name = identify_name(fs, looks.resolved(fs, *report), looks);
      }
      if (name->same_as(board_file.identity)) return ReportAlias{*report, board_file.file};
    }
  }
  return std::nullopt;
}

}  // namespace kestro
