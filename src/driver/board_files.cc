/*
 * Decides whether a report path would land on the activity log, the totals or the settings, by
 * comparing it with each through same_file and giving the reason for the first match.
 */
#include "driver/board_files.h"

#include <filesystem>

#include "driver/config_file.h"
#include "totals/totals_file.h"

namespace kestro {

bool same_file(FileSystem& fs, const std::string& first, const std::string& second) {
  const std::string first_target = fs.resolve_links(first);
  const std::string second_target = fs.resolve_links(second);
  const PathInfo first_info = fs.inspect(first_target);
  const PathInfo second_info = fs.inspect(second_target);
  if (first_info.exists && second_info.exists) {
    return first_info.device == second_info.device && first_info.inode == second_info.inode;
  }
  if (first_info.exists != second_info.exists) return false;
  // With neither file on disk there is no inode to compare, so the spelling decides:
  // "rep/../KESTRO.DAT" normalises to "KESTRO.DAT" and matches it before any totals have been
  // saved.
  return std::filesystem::path(first_target).lexically_normal() ==
         std::filesystem::path(second_target).lexically_normal();
}

std::string report_overwrites(FileSystem& fs, const BoardConfig& config,
                              const std::string& report_path) {
  if (same_file(fs, report_path, config.data_dir + config.log_name)) {
    return "would overwrite the activity log";
  }
  if (same_file(fs, report_path, config.data_dir + kTotalsFileName)) {
    return "would overwrite the running totals (KESTRO.DAT)";
  }
  if (same_file(fs, report_path, kConfigPath)) return "would overwrite the settings (KESTRO.CFG)";
  return "";
}

}  // namespace kestro
