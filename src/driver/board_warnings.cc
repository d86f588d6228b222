#include "driver/board_warnings.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <optional>

#include "driver/config_file.h"
#include "driver/file_failure_words.h"
#include "files/run_error.h"
#include "scan/line_columns.h"
#include "textio/byte_source.h"
#include "textio/cp437.h"
#include "textio/number_text.h"
#include "textio/text_reader.h"
#include "textio/text_writer.h"
#include "totals/totals_file.h"

namespace kestro {

namespace {

/// More of KESTRO.CFG than any ten settings can take.
constexpr std::size_t kConfigHead = std::size_t{1} << 20;

/// What a mistake that moves the settings does at the end of the run.
constexpr const char* kShiftSaved = "; the run saves the settings as read, one a line";

/// A file's first bytes, kept as a reader takes them.
class KeptBytes final : public ByteSource {
 public:
  KeptBytes(FileBytes& file, std::string& kept, std::size_t limit)
      : file_(file), kept_(kept), limit_(limit) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t got = file_.read(buffer, size);
    ended_ = got == 0;
    kept_.append(buffer, std::min(got, limit_ - std::min(limit_, kept_.size())));
    return got;
  }
  std::optional<std::uint64_t> size() override { return std::nullopt; }
  std::string name() const override { return file_.name(); }

  /// Reads on up to the limit; a failure only ends the bytes kept.
  void keep_the_rest() {
    try {
      char buffer[8192];
      while (!ended_ && kept_.size() < limit_) {
        read(buffer, std::min(sizeof buffer, limit_ - kept_.size()));
      }
    } catch (const RunError&) {
    }
  }

 private:
  FileBytes& file_;
  std::string& kept_;
  std::size_t limit_;
  bool ended_ = false;
};

/// Opens the file at `path` once: `read` reads what it needs of it through a TextReader,
/// and its first `limit` bytes go into `kept`, the rest of them read once `read` is done
/// (or has failed). What opening it or `read` throws is thrown; a failure of the rest is
/// none. The file is closed before this returns, a failure of that thrown.
void read_keeping(FileSystem& fs, const std::string& path, std::size_t limit, std::string& kept,
                  const std::function<void(TextReader&)>& read) {
  FileBytes file(fs, fs.open_read(path), path);
  KeptBytes keeping(file, kept, limit);
  try {
    TextReader reader(keeping);
    read(reader);
  } catch (const RunError&) {
    keeping.keep_the_rest();
    throw;
  }
  keeping.keep_the_rest();
  file.close();
}

/// The text the readers see: up to a Ctrl-Z, which ends it.
std::string_view readable(std::string_view bytes) {
  return bytes.substr(0, std::min(bytes.size(), bytes.find(kCtrlZ)));
}

/// The lines of a text as the readers end them: at a CR LF, a CR or an LF. Each line with
/// the offset it begins at.
struct TextLine {
  std::size_t begin = 0;
  std::string_view text;
};

std::vector<TextLine> split_lines(std::string_view bytes) {
  bytes = readable(bytes);
  std::vector<TextLine> lines;
  std::size_t begin = 0;
  while (begin < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) {
      lines.push_back({begin, bytes.substr(begin)});
      break;
    }
    lines.push_back({begin, bytes.substr(begin, end - begin)});
    begin = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

/// The number (from 1) of the line that holds the byte at `offset`.
std::size_t line_number_at(const std::vector<TextLine>& lines, std::size_t offset) {
  std::size_t number = 0;
  for (std::size_t i = 0; i < lines.size() && lines[i].begin <= offset; ++i) number = i + 1;
  return number == 0 ? 1 : number;
}

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

/// Where a setting's own text begins: past the line ends and blanks before it.
std::size_t setting_start(std::string_view file, const SettingSpan& span) {
  std::size_t at = std::min(span.begin, file.size());
  while (at < std::min(span.end, file.size()) && (is_line_end(file[at]) || file[at] == ' ')) ++at;
  return at;
}

/// The field a number setting's reading took: past the spaces before it, up to a comma,
/// a space or a line end.
std::string_view number_field(std::string_view file, const SettingSpan& span) {
  file = readable(file);
  std::size_t at = std::min(span.begin, file.size());
  while (at < file.size() && file[at] == ' ') ++at;
  std::size_t end = at;
  while (end < file.size() && end - at < kFieldLimit && file[end] != ',' && file[end] != ' ' &&
         !is_line_end(file[end])) {
    ++end;
  }
  return file.substr(at, end - at);
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string number_words(float value) {
  try {
    return trimmed(number_text(value));
  } catch (const RunError&) {
    return "no finite number";
  }
}

}  // namespace

std::string setting_value_text(const BoardConfig& config, const ConfigSetting& setting) {
  if (setting.text) return '"' + cp437_display(config.*setting.text) + '"';
  return number_words(config.*setting.number);
}

namespace {

bool has_date_shape(std::string_view text) {
  return text.size() == 8 && is_digit(text[0]) && is_digit(text[1]) && text[2] == '-' &&
         is_digit(text[3]) && is_digit(text[4]) && text[5] == '-' && is_digit(text[6]) &&
         is_digit(text[7]);
}

/// The index of the setting whose text begins on `line`, if any.
std::optional<std::size_t> setting_on_line(const SettingsReading& settings, std::size_t line) {
  for (std::size_t i = 0; i < settings.spans.size(); ++i) {
    if (setting_line(settings, i) == line) return i;
  }
  return std::nullopt;
}

std::string line_words(std::size_t line) { return "KESTRO.CFG line " + std::to_string(line); }

/// The lines of the file, and where they and the settings part ways.
void warn_about_lines(std::vector<std::string>& warnings, const SettingsReading& settings) {
  const std::string_view file = settings.bytes;
  const std::vector<SettingSpan>& spans = settings.spans;
  const std::vector<TextLine> lines = split_lines(file);
  const std::size_t last_line =
      spans.empty() ? lines.size() : line_number_at(lines, setting_start(file, spans.back()));
  const bool lf_only =
      file.find('\n') != std::string_view::npos && file.find('\r') == std::string_view::npos;
  for (std::size_t i = 0; i < lines.size() && i < last_line; ++i) {
    const std::size_t line = i + 1;
    const std::optional<std::size_t> setting = setting_on_line(settings, line);
    // An empty line after an LF is taken as part of that line end.
    if (lf_only && i > 0 && lines[i].text.empty() && !setting) {
      warnings.push_back(line_words(line) +
                         ": empty, and with LF-only line ends it is read as part of the line "
                         "end before it: the setting meant for it is read from the next line, "
                         "and every later setting shifts by one" +
                         kShiftSaved);
    }
    // A comma outside quotes ends a setting in the middle of its line.
    bool quoted = false;
    for (char c : lines[i].text) {
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) {
        warnings.push_back(line_words(line) +
                           ": a comma outside quotes ends the setting there, and what follows "
                           "it is read as the next setting" +
                           kShiftSaved);
        break;
      }
    }
  }
}

/// How many lines the file has, and which are never read.
void warn_about_line_count(std::vector<std::string>& warnings, const SettingsReading& settings) {
  const std::string_view file = settings.bytes;
  const std::vector<SettingSpan>& spans = settings.spans;
  const std::vector<TextLine> lines = split_lines(file);
  // Lines after the tenth setting are never read, and a rewrite drops them.
  std::optional<std::size_t> unread;
  if (spans.size() == kConfigSettings.size()) {
    for (std::size_t i = 0; i < lines.size() && !unread; ++i) {
      if (lines[i].begin >= spans.back().end && !lines[i].text.empty()) unread = i + 1;
    }
  }
  const std::string dropped = unread ? "from line " + std::to_string(*unread) +
                                           " on nothing is read, and the run's rewrite drops it"
                                     : "";
  if (!file.empty() && lines.size() != 10) {
    warnings.push_back("KESTRO.CFG has " + std::to_string(lines.size()) +
                       " lines, not ten (one setting a line)" + (unread ? ": " + dropped : ""));
  } else if (unread) {
    warnings.push_back("KESTRO.CFG: " + dropped);
  }
}

/// What a run saves in place of number setting `index`.
std::string saved_number(const SettingsReading& settings, std::size_t index) {
  const ConfigSetting& setting = kConfigSettings[index];
  if (setting.number == &BoardConfig::last_call_day) {
    return "; the run saves the day of the last call it counts in its place";
  }
  try {
    return "; the run saves \"" + number_text(settings.values.*setting.number) + "\" in its place";
  } catch (const RunError&) {
    return "";
  }
}

/// The first setting that is not read from its own line (setting i from line i + 1): a
/// mistake before it moved it and every later one.
std::size_t first_shifted(const SettingsReading& settings) {
  std::size_t i = 0;
  while (i < settings.spans.size() && setting_line(settings, i) == i + 1) ++i;
  return i;
}

void warn_about_numbers(std::vector<std::string>& warnings, const SettingsReading& settings) {
  const std::string_view file = settings.bytes;
  const std::vector<TextLine> lines = split_lines(file);
  // What a shifted setting reads is the shift's doing, warned of where it begins; but a
  // text that lands on a number setting is lost at the rewrite.
  const std::size_t shifted = first_shifted(settings);
  // A setting out of place fails the run, which says so in its own words.
  const std::size_t misplaced =
      settings.misplaced ? settings.misplaced->index : kConfigSettings.size();
  for (std::size_t i = 0; i < settings.spans.size() && i < misplaced; ++i) {
    const ConfigSetting& setting = kConfigSettings[i];
    if (!setting.number) continue;
    const float value = settings.values.*setting.number;
    const std::size_t line = setting_line(settings, i);
    const std::string read = line_words(line) + " (" + setting.label + "): \"" +
                             cp437_display(setting_text(settings, i)) + "\" -> " +
                             number_words(value) + ": ";
    const std::string_view field = number_field(file, settings.spans[i]);
    const std::size_t length = number_length(field);
    if (i >= shifted) {
      if (!field.empty() && length == 0) {
        warnings.push_back(read + "a text where the shift puts a number" +
                           saved_number(settings, i) + ", and the text is lost");
      }
      continue;
    }
    if (!field.empty() && length == 0) {
      const char first = field.front();
      if (first == '\t' || first == '\v' || first == '\f' || first == '\xff') {
        warnings.push_back(read + (first == '\t' ? "a tab" : "a blank that is no space") +
                           " before the number, where only spaces may stand, so no number is "
                           "read" +
                           saved_number(settings, i));
      } else {
        warnings.push_back(read + "no number, read as 0" + saved_number(settings, i));
      }
    } else if (length < field.size()) {
      warnings.push_back(read + "more than a number, and what follows \"" +
                         cp437_display(field.substr(0, length)) + "\" is ignored" +
                         saved_number(settings, i));
    }
    // A number followed by more text on its line: the text is the next setting.
    if (line <= lines.size()) {
      const TextLine& text_line = lines[line - 1];
      const std::size_t line_end = text_line.begin + text_line.text.size();
      const std::size_t after = std::max(settings.spans[i].end, text_line.begin);
      std::string_view rest =
          after < line_end ? file.substr(after, line_end - after) : std::string_view();
      const std::size_t first = rest.find_first_not_of(" ,");
      if (first != std::string_view::npos && !(settings.misplaced && i + 1 == misplaced)) {
        rest = rest.substr(first, rest.find_last_not_of(' ') - first + 1);
        const std::string what = i + 1 < kConfigSettings.size()
                                     ? std::string("is read as the ") +
                                           kConfigSettings[i + 1].label +
                                           ", and every later setting shifts by one" + kShiftSaved
                                     : std::string(
                                           "is ignored, and lost when the run rewrites "
                                           "the file");
        warnings.push_back(line_words(line) + ": more text after the " + setting.label +
                           " number: \"" + cp437_display(rest) + "\" " + what);
      }
    }
    // Values no board can mean: they stay in the file from night to night.
    if (setting.number == &BoardConfig::hours_per_day && std::isfinite(value) &&
        !(value > 0 && value <= 24)) {
      warnings.push_back(read +
                         "no number of hours a day (above 0, at most 24): the usage percentage "
                         "is taken of it, and it stays in the file");
    }
    if (setting.number == &BoardConfig::last_call_day && !(value >= 0 && value <= 31)) {
      warnings.push_back(read + "no day of a month (0 to 31)" + saved_number(settings, i));
    }
  }
}

/// Whether two looks found one file that exists (links followed).
bool one_existing_file(const PathInfo& a, const PathInfo& b) {
  return a.exists && b.exists && !a.is_directory && a.device == b.device && a.inode == b.inode;
}

void warn_about_board(std::vector<std::string>& warnings, FileSystem& fs,
                      const SettingsReading& settings, const std::string* log_head,
                      const std::vector<std::size_t>* report_files) {
  const BoardConfig& config = *settings.config;
  const std::string log_path = config.data_dir + config.log_name;
  if (const std::optional<UnslashedDataDirectory> meant = unslashed_data_directory(fs, settings)) {
    const auto in = [&](const char* name) { return cp437_display(config.data_dir + name); };
    const auto meant_in = [&](const char* name) { return cp437_display(meant->directory + name); };
    warnings.push_back(meant->setting +
                       " names a directory but does not end in \"/\", so a run "
                       "reads " +
                       in(config.log_name.c_str()) + " and " + in(kTotalsFileName) + ", not " +
                       meant_in(config.log_name.c_str()) + " and " + meant_in(kTotalsFileName) +
                       ": end it with \"/\"");
  }
  // The log's first bytes and its first line's field, from one opening.
  std::string head;
  std::optional<std::string> header;
  try {
    if (log_head) {
      head = *log_head;
      MemoryBytes bytes(head);
      TextReader log(bytes);
      header = read_text_field(log);
    } else {
      read_keeping(fs, log_path, kLogHead, head,
                   [&](TextReader& log) { header = read_text_field(log); });
    }
  } catch (const RunError&) {
  }
  if (!head.empty() && head.find('\r') == std::string::npos) {
    warnings.push_back(cp437_display(log_path) +
                       ": no carriage return in its first 64 KiB: a log with LF-only line ends "
                       "is read in pieces of 255 characters, not line by line, so the night's "
                       "figures are not those of its events");
  }
  if (!head.empty() && header && !has_date_shape(column_text(*header, 46, 8))) {
    warnings.push_back(cp437_display(log_path) +
                       ": its first line has no date (MM-DD-YY) in columns 46-53, so the "
                       "period starts on whatever stands there (day and year 0 where no "
                       "number does), and a board's first run keeps that start in KESTRO.DAT "
                       "for good");
  }
  // The reports in the order a run writes them.
  std::vector<const ConfigSetting*> reports;
  for (const ConfigSetting& setting : kConfigSettings) {
    if (setting.report_order > 0) reports.push_back(&setting);
  }
  std::sort(reports.begin(), reports.end(), [](const ConfigSetting* a, const ConfigSetting* b) {
    return a->report_order < b->report_order;
  });
  // Each report is looked at once, unless the run's looks tell already.
  const bool told = report_files && report_files->size() == reports.size();
  std::vector<PathInfo> found;
  if (!told) {
    for (const ConfigSetting* report : reports) found.push_back(fs.inspect(config.*report->text));
  }
  for (std::size_t i = 0; i < reports.size(); ++i) {
    for (std::size_t j = i + 1; j < reports.size(); ++j) {
      const std::string& first = config.*reports[i]->text;
      const std::string& second = config.*reports[j]->text;
      const bool one_file =
          told ? (*report_files)[i] == (*report_files)[j] : one_existing_file(found[i], found[j]);
      if (first == second || one_file) {
        warnings.push_back(std::string("the ") + reports[i]->label + " and the " +
                           reports[j]->label + " are one file, \"" + cp437_display(first) +
                           "\": the later report replaces the earlier");
      }
    }
  }
}

/// A text for a line of its own: up to its first line end.
std::string one_line(std::string text) {
  text.resize(std::min(text.size(), text.find_first_of("\r\n")));
  return cp437_display(text);
}

/// Why KESTRO.CFG cannot be run on as read, where its reading stopped at a setting out of
/// place: the line, the text that would begin the next setting, and what to do.
std::string misplaced_setting_reason(const SettingsReading& settings) {
  if (!settings.misplaced || settings.misplaced->index == 0 ||
      settings.misplaced->index >= settings.spans.size()) {
    return failure_reason(ErrorKind::misplaced_field);
  }
  const std::size_t index = settings.misplaced->index;
  const ConfigSetting& before = kConfigSettings[index - 1];
  const ConfigSetting& setting = kConfigSettings[index];
  const std::string text = one_line(setting_field(settings, index));
  const std::string shift =
      index + 1 < kConfigSettings.size() ? ", and every later setting would shift by one" : "";
  const std::string line = "line " + std::to_string(line_at(settings, settings.spans[index].begin));
  if (settings.misplaced->after_cut) {
    // What is left of a line once the field limit cut it: a line of exactly that many
    // leaves its line end, which reads as an empty setting.
    const std::string rest =
        text.empty() ? std::string("its line end") : "the rest of it, \"" + text + "\",";
    return line + ": the " + before.label + " runs past " + std::to_string(kStoredTextLimit) +
           " characters: " + rest + " would be read as the " + setting.label + shift +
           "; shorten it to " + std::to_string(kStoredTextLimit) + " characters at most";
  }
  return line + ": \"" + text + "\" follows the " + before.label +
         " with no comma between: it would be read as the " + setting.label + shift + "; remove it";
}

}  // namespace

void read_board_settings(FileSystem& fs, SettingsReading& settings) {
  settings = {};
  try {
    read_keeping(fs, kConfigPath, kConfigHead, settings.bytes, [&](TextReader& reader) {
      read_config(reader, settings.values, settings.spans, &settings.misplaced);
    });
  } catch (RunError& error) {
    // What is wrong in the settings is told from the bytes as they were read.
    error.name_file(kConfigPath);
    std::optional<RunError> told;
    try {
      if (error.kind() == ErrorKind::read_past_end) {
        told = RunError(error).because("ends before its tenth setting");
      } else if (error.kind() == ErrorKind::misplaced_field) {
        told = RunError(error).because(misplaced_setting_reason(settings));
      } else if (error.kind() == ErrorKind::file_not_found && error.call() == FileCall::open_read &&
                 error.reason().empty()) {
        // A bare name is looked for where kestro was started: a run from another directory
        // than the board's finds none.
        const std::string directory = fs.current_directory();
        if (!directory.empty()) told = RunError(error).because(missing_config_reason(directory));
      }
    } catch (const std::bad_alloc&) {
    }
    if (told) throw *told;
    throw;
  }
  settings.config = settings.values;
}

SettingsReading read_settings(FileSystem& fs) {
  SettingsReading settings;
  try {
    read_board_settings(fs, settings);
  } catch (const RunError&) {
  }
  return settings;
}

std::size_t setting_line(const SettingsReading& settings, std::size_t index) {
  return line_at(settings, setting_start(settings.bytes, settings.spans[index]));
}

std::size_t line_at(const SettingsReading& settings, std::size_t offset) {
  return line_number_at(split_lines(settings.bytes), offset);
}

std::string setting_field(const SettingsReading& settings, std::size_t index) {
  const ConfigSetting& setting = kConfigSettings[index];
  if (setting.text) return settings.values.*setting.text;
  return std::string(number_field(settings.bytes, settings.spans[index]));
}

std::string_view setting_text(const SettingsReading& settings, std::size_t index) {
  const std::string_view file = settings.bytes;
  const SettingSpan& span = settings.spans[index];
  std::size_t begin = std::min(span.begin, file.size());
  std::size_t end = std::min(span.end, file.size());
  while (begin < end && is_line_end(file[begin])) ++begin;
  while (end > begin && is_line_end(file[end - 1])) --end;
  return file.substr(begin, end - begin);
}

std::optional<UnslashedDataDirectory> unslashed_data_directory(FileSystem& fs,
                                                               const SettingsReading& settings) {
  if (!settings.config) return std::nullopt;
  const std::string& directory = settings.config->data_dir;
  if (directory.empty() || directory.back() == '/') return std::nullopt;
  const std::string meant = directory + "/";
  if (!fs.inspect(meant).is_directory) return std::nullopt;
  constexpr std::size_t kDataDirectory = 1;
  const std::size_t line =
      settings.spans.size() > kDataDirectory ? setting_line(settings, kDataDirectory) : 2;
  return UnslashedDataDirectory{meant, line_words(line) + " (" +
                                           kConfigSettings[kDataDirectory].label + "), \"" +
                                           cp437_display(directory) + "\","};
}

std::optional<std::string> fresh_totals_warning(FileSystem& fs, const BoardConfig& config,
                                                std::size_t history_nights) {
  // A history that names a night holds KESTRO.DAT to it: a run without one fails instead.
  if (history_nights > 0) return std::nullopt;
  const std::string totals = config.data_dir + kTotalsFileName;
  if (fs.inspect_entry(totals).exists) return std::nullopt;
  for (const std::string* report : {&config.todate_report_path, &config.todate_ansi_report_path}) {
    if (report->empty()) continue;
    const PathInfo found = fs.inspect(*report);
    if (!found.exists || !found.is_regular || found.size == 0) continue;
    return "no " + cp437_display(totals) + ", but " + cp437_display(*report) +
           " holds a system-to-date report of earlier nights: a run starts the totals afresh, "
           "making " +
           cp437_display(totals) + " from tonight's log alone";
  }
  return std::nullopt;
}

std::vector<std::string> board_warnings(FileSystem& fs, const SettingsReading& settings,
                                        const std::string* log_head,
                                        const std::vector<std::size_t>* report_files) {
  std::vector<std::string> warnings;
  warn_about_lines(warnings, settings);
  warn_about_numbers(warnings, settings);
  warn_about_line_count(warnings, settings);
  if (settings.config) warn_about_board(warnings, fs, settings, log_head, report_files);
  return warnings;
}

}  // namespace kestro
