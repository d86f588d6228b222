#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/board_config.h"
#include "driver/config_file.h"
#include "files/file_system.h"

namespace kestro {

/// KESTRO.CFG as a run reads it: its bytes, the settings taken from them, and where in
/// the bytes each one's reading began and ended.
struct SettingsReading {
  std::string bytes;
  std::vector<SettingSpan> spans;
  /// The settings read, as far as the file went.
  BoardConfig values;
  /// All ten, when the file held them.
  std::optional<BoardConfig> config;
  /// The setting the reading stopped at, out of place (its span is the last).
  std::optional<MisplacedSetting> misplaced;
};

/// Reads KESTRO.CFG as a run does, opening it once, into `settings`, remembering where each
/// setting came from; a failure of the reading is thrown, `settings` holding what could be
/// read of the file by then.
void read_board_settings(FileSystem& fs, SettingsReading& settings);
/// The same, never failing: a file that cannot be read gives what could be read of it.
SettingsReading read_settings(FileSystem& fs);

/// The line (from 1) on which the reading of setting `index` found its text.
std::size_t setting_line(const SettingsReading& settings, std::size_t index);
/// The line (from 1) that holds the byte at `offset`.
std::size_t line_at(const SettingsReading& settings, std::size_t offset);
/// The field the reading of setting `index` took: a text as it was read, a number's text
/// before it was taken as a number.
std::string setting_field(const SettingsReading& settings, std::size_t index);
/// The bytes the reading of setting `index` took, without the line ends around them.
std::string_view setting_text(const SettingsReading& settings, std::size_t index);
/// The value a setting took, as the operator is shown it: a text in quotes, code page 437
/// as UTF-8; a number in its text form without the blanks around it.
std::string setting_value_text(const BoardConfig& config, const ConfigSetting& setting);

/// Where the data directory names a directory but does not end in "/" (so that a board
/// file's name runs on from the directory's: "dataACTIVITY.LOG"), the directory as it is
/// meant, with its "/", and the setting's words: `KESTRO.CFG line 2 (data directory),
/// "data",`; nothing where it is empty, ends in "/" or names no directory.
struct UnslashedDataDirectory {
  std::string directory;
  std::string setting;
};
std::optional<UnslashedDataDirectory> unslashed_data_directory(FileSystem& fs,
                                                               const SettingsReading& settings);

/// Where no KESTRO.DAT is in the data directory while a system-to-date report of earlier
/// nights is there, and the history names no night: a run starts the totals afresh, from
/// its own log alone. The warning, for `--check`; nothing otherwise.
std::optional<std::string> fresh_totals_warning(FileSystem& fs, const BoardConfig& config,
                                                std::size_t history_nights);

/// How much of the log's beginning its warnings look at.
inline constexpr std::size_t kLogHead = 64 * 1024;

/// What a board allows but is almost surely a mistake: the night's figures, or the
/// settings a run saves back, are then not what the operator meant. One sentence each,
/// naming the line or the file, what was read, and what a run makes of it. The same
/// sentences are `--check`'s warnings and a completed run's.
/// `log_head`, where given, is the log's first kLogHead bytes as the run read them (the
/// log is then not opened again). `report_files`, where given, tells for each report in the
/// order a run writes them the place of the first that leads to the same file, as the run's
/// check that no report is a board file found them (the reports are then not looked at
/// again).
std::vector<std::string> board_warnings(FileSystem& fs, const SettingsReading& settings,
                                        const std::string* log_head = nullptr,
                                        const std::vector<std::size_t>* report_files = nullptr);

}  // namespace kestro
