/*
 * Reads and rewrites KESTRO.CFG by walking one table, kConfigSettings, that ties each position in
 * the file to a BoardConfig member. load_config and read_config share read_fields, which stops at
 * a setting out of place; read_config also reports where. save_config only prepares the new file,
 * which takes effect when the caller commits the FileReplacements.
 */
#include "driver/config_file.h"

#include <string>

#include "commit/file_replacement.h"
#include "files/run_error.h"
#include "textio/number_text.h"
#include "textio/text_reader.h"
#include "textio/text_writer.h"

namespace kestro {

// The order is the file format, for reading and writing alike. Each entry sets exactly one of the
// two member pointers, and the null one tells the loops which kind of field it is.
const std::array<ConfigSetting, 10> kConfigSettings = {{
    {"board name", &BoardConfig::bbs_name, nullptr},
    {"data directory", &BoardConfig::data_dir, nullptr},
    {"log name", &BoardConfig::log_name, nullptr},
    {"hours per day", nullptr, &BoardConfig::hours_per_day},
    {"daily report", &BoardConfig::daily_report_path, nullptr, 1},
    {"system-to-date report", &BoardConfig::todate_report_path, nullptr, 3},
    {"ANSI daily report", &BoardConfig::daily_ansi_report_path, nullptr, 2},
    {"ANSI system-to-date report", &BoardConfig::todate_ansi_report_path, nullptr, 4},
    {"kept value", nullptr, &BoardConfig::cfg_field9},
    {"last call day", nullptr, &BoardConfig::last_call_day},
}};

namespace {

void read_fields(TextReader& reader, BoardConfig& config, std::vector<SettingSpan>* spans,
                 std::optional<MisplacedSetting>* misplaced) {
  // How the setting before ended: a setting that begins on its line must be meant there.
  TextReader::FieldEnd before = TextReader::FieldEnd::separator;
  for (std::size_t i = 0; i < kConfigSettings.size(); ++i) {
    const ConfigSetting& setting = kConfigSettings[i];
    const std::size_t begin = static_cast<std::size_t>(reader.position());
    bool holds_number = false;
    if (setting.text) {
      config.*setting.text = read_text_field(reader);
    } else {
      const std::string text = reader.read_number_text();
      config.*setting.number = static_cast<float>(parse_number_unskipped(text));
      holds_number = number_length(text) > 0;
    }
    // Noted before the check below, so that the spans include the setting that is refused.
    if (spans) spans->push_back({begin, static_cast<std::size_t>(reader.position())});
    const bool after_cut = before == TextReader::FieldEnd::limit;
    // After a cut, even a number is refused, as it may be the rest of the cut text. After a blank
    // or closing quote only a number passes: with " 24 hours" on the fourth line, "hours" would
    // become the daily report's path, so reading stops at index 4.
    if (after_cut || (before == TextReader::FieldEnd::same_line && !holds_number)) {
      if (misplaced) *misplaced = MisplacedSetting{i, after_cut};
      throw RunError(ErrorKind::misplaced_field);
    }
    before = reader.last_field_end();
  }
}

}  // namespace

void read_config(TextReader& reader, BoardConfig& config, std::vector<SettingSpan>& spans,
                 std::optional<MisplacedSetting>* misplaced) {
  read_fields(reader, config, &spans, misplaced);
}

BoardConfig load_config(FileSystem& fs) {
  BoardConfig config;
  TextReader reader = open_for_reading(fs, kConfigPath);
  read_fields(reader, config, nullptr, nullptr);
  // Whatever follows the tenth field is not the board's business.
  close_file(reader);
  return config;
}

void save_config(FileReplacements& files, const BoardConfig& config) {
  files.prepare(kConfigPath, [&](TextWriter& writer) {
    for (const ConfigSetting& setting : kConfigSettings) {
      if (setting.text) {
        write_text_field(writer, config.*setting.text);
      } else {
        write_number(writer, config.*setting.number);
      }
      end_line(writer);
    }
  });
}

}  // namespace kestro
