/*
 * Takes the lock, the settings, the joined path and its bytes in that order, returning at the
 * first that fails, so a path is given only once all have passed.
 */
#include "driver/log_path.h"

#include <algorithm>

#include "driver/board_config.h"
#include "driver/board_locks.h"
#include "driver/config_file.h"
#include "driver/exit_status.h"
#include "driver/settings_look.h"
#include "files/run_error.h"
#include "textio/cp437.h"

namespace kestro {

namespace {

LogPathAnswer refused(const std::string& what, const std::string& path, const std::string& reason) {
  return {kReadConfigStatus, "",
          what + ": " + cp437_display(path) + ": " + reason + " (status " +
              std::to_string(kReadConfigStatus) + ")"};
}

bool is_control(char c) {
  // Where char is signed, a byte such as 0x82 is negative and would pass for one below 32 without
  // the cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

}  // namespace

LogPathAnswer log_path_answer(FileSystem& fs, BoardLocks* locks) {
  if (locks && !locks->lock_to_read(kConfigPath)) return {kLockHeldStatus, "", ""};
  const SettingsLook look = look_at_settings(fs);
  if (!look.config) return refused("reading KESTRO.CFG", kConfigPath, look.reason);
  const BoardConfig& config = *look.config;
  // Joined with no separator: "data/" and "A.LOG" give "data/A.LOG", but "data" gives "dataA.LOG".
  // The result is empty only when both settings are.
  const std::string path = config.data_dir + config.log_name;
  if (path.empty()) {
    return refused("printing the log's path", kConfigPath,
                   "names no activity log (its lines 2 and 3 are empty)");
  }
  if (std::any_of(path.begin(), path.end(), is_control)) {
    return refused("printing the log's path", path,
                   "holds a control byte, so it cannot be given as one line");
  }
  return {0, path + "\n", ""};
}

}  // namespace kestro
