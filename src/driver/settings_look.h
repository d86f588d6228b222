#pragma once

#include <optional>
#include <string>

#include "driver/board_config.h"
#include "files/file_system.h"

namespace kestro {

/// KESTRO.CFG as an option that only looks at the board reads it (`--log-path`,
/// `--history`): all ten settings, as a run reads them, through a file system that writes
/// nowhere.
struct SettingsLook {
  /// The settings, when they could be read.
  std::optional<BoardConfig> config;
  /// Otherwise why not, in the words of a run that fails reading them.
  std::string reason;
};
SettingsLook look_at_settings(FileSystem& fs);

}  // namespace kestro
