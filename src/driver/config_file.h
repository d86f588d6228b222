#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "driver/board_config.h"
#include "textio/file_replacement.h"
#include "textio/file_system.h"

namespace kestro {

/// The settings file, always taken from the current directory.
inline constexpr const char* kConfigPath = "KESTRO.CFG";

/// One of the ten settings of KESTRO.CFG, in file order: what the operator calls it and
/// where its value goes (a text or a number field of BoardConfig).
struct ConfigSetting {
  const char* label;
  std::string BoardConfig::*text;
  float BoardConfig::*number;
  /// For a report's path, when a run writes that report among the four (1 to 4: the
  /// daily pair, then the system-to-date pair); 0 for any other setting.
  int report_order = 0;
};
extern const std::array<ConfigSetting, 10> kConfigSettings;

/// Where in KESTRO.CFG the reading of one setting began and ended, as byte offsets.
struct SettingSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// Reads the ten fields of KESTRO.CFG.
BoardConfig load_config(FileSystem& fs);

/// Reads the fields of KESTRO.CFG into `config` one by one, and where each one's reading
/// began and ended into `spans`: when the file ends early, the settings read before stay.
void read_config(FileSystem& fs, BoardConfig& config, std::vector<SettingSpan>& spans);

/// Prepares the new KESTRO.CFG, one field per line: written and synced beside it, put in
/// place together with the other files of `files`. Each text is stored so that it reads
/// back as it is (`write_text_field`); a text no field can hold throws
/// RunError(unstorable_text) and nothing is prepared.
void save_config(FileReplacements& files, const BoardConfig& config);

}  // namespace kestro
