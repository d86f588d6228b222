#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "commit/file_replacement.h"
#include "driver/board_config.h"
#include "files/file_system.h"

namespace kestro {

class TextReader;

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

/// A setting that begins where the rewrite, one setting a line, would not put it back, so
/// that what the run read is not what the operator wrote and saving it would lose the
/// settings for good: on the line of the setting before it, where that one ended at a
/// blank or a closing quote rather than at a comma, and a text or no number (a second
/// number on the line, as in " 0 7", reads and saves as meant); or the rest of a setting
/// cut at the most characters a field holds (a line of exactly 255 leaves its line end).
struct MisplacedSetting {
  /// The setting (an index of kConfigSettings) that begins out of place.
  std::size_t index = 0;
  /// The setting before it was cut at kFieldLimit characters.
  bool after_cut = false;
};

/// Reads the ten fields of KESTRO.CFG. A setting out of place throws
/// RunError(misplaced_field).
BoardConfig load_config(FileSystem& fs);

/// Reads the fields of KESTRO.CFG from `reader` (which stays open) into `config` one by
/// one, and where each one's reading began and ended into `spans`: when the file ends
/// early, the settings read before stay. A setting out of place is read, its span noted
/// and, where `misplaced` is given, told there, before RunError(misplaced_field) is thrown.
void read_config(TextReader& reader, BoardConfig& config, std::vector<SettingSpan>& spans,
                 std::optional<MisplacedSetting>* misplaced = nullptr);

/// Prepares the new KESTRO.CFG, one field per line: written and synced beside it, put in
/// place together with the other files of `files`. Each text is stored so that it reads
/// back as it is (`write_text_field`); a text no field can hold throws
/// RunError(unstorable_text) and nothing is prepared.
void save_config(FileReplacements& files, const BoardConfig& config);

}  // namespace kestro
