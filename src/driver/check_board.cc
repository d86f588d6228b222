#include "driver/check_board.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/board_config.h"
#include "driver/config_file.h"
#include "driver/dry_run_file_system.h"
#include "driver/report_aliases.h"
#include "driver/run_statistics.h"
#include "scan/line_columns.h"
#include "textio/cp437.h"
#include "textio/file_replacement.h"
#include "textio/number_text.h"
#include "textio/run_error.h"
#include "textio/text_reader.h"

namespace kestro {

namespace {

/// The board's run prints its header here; a check never clears the screen.
class CheckConsole : public Console {
 public:
  explicit CheckConsole(Console& out) : out_(out) {}
  void clear_screen() override {}
  void write_line(std::string_view text) override { out_.write_line(text); }

 private:
  Console& out_;
};

constexpr char kCtrlZ = 26;
/// How much of the log is looked at for its line ends.
constexpr std::size_t kLogHead = 64 * 1024;

/// Up to `limit` bytes from the front of a file; "" when it cannot be read.
std::string file_head(FileSystem& fs, const std::string& path, std::size_t limit) {
  std::string bytes;
  try {
    const FileHandle file = fs.open_read(path);
    try {
      char buffer[8192];
      while (bytes.size() < limit) {
        const std::size_t got =
            fs.read(file, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (got == 0) break;
        bytes.append(buffer, got);
      }
    } catch (const RunError&) {
    }
    fs.close(file);
  } catch (const RunError&) {
  }
  return bytes;
}

/// The lines of a text as the readers end them: at a CR LF, a CR or an LF; a Ctrl-Z ends
/// the text. Each line with the offset it begins at.
struct TextLine {
  std::size_t begin = 0;
  std::string_view text;
};

std::vector<TextLine> split_lines(std::string_view bytes) {
  if (std::size_t z = bytes.find(kCtrlZ); z != std::string_view::npos) bytes = bytes.substr(0, z);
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

/// The bytes a setting's reading took, without the line ends around them.
std::string_view setting_bytes(std::string_view file, const SettingSpan& span) {
  std::size_t begin = std::min(span.begin, file.size());
  std::size_t end = std::min(span.end, file.size());
  while (begin < end && is_line_end(file[begin])) ++begin;
  while (end > begin && is_line_end(file[end - 1])) --end;
  return file.substr(begin, end - begin);
}

/// Where a setting's own text begins: past the line ends and blanks before it.
std::size_t setting_start(std::string_view file, const SettingSpan& span) {
  std::size_t at = std::min(span.begin, file.size());
  while (at < std::min(span.end, file.size()) && (is_line_end(file[at]) || file[at] == ' ')) ++at;
  return at;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string value_text(const BoardConfig& config, const ConfigSetting& setting) {
  if (setting.text) return "\"" + cp437_display(config.*setting.text) + "\"";
  try {
    return trimmed(number_text(config.*setting.number));
  } catch (const RunError&) {
    return "no finite number";
  }
}

const char* step_words(RunStep step) {
  switch (step) {
    case RunStep::read_config:
      return "reading KESTRO.CFG";
    case RunStep::print_header:
      return "printing the header";
    case RunStep::scan_log:
      return "reading the activity log";
    case RunStep::reports:
      return "writing the reports";
    case RunStep::save_totals:
      return "saving KESTRO.DAT";
    case RunStep::save_config:
      return "saving KESTRO.CFG";
    case RunStep::none:
      break;
  }
  return "starting";
}

std::string failure_words(RunStep step, const std::string& path, const std::string& reason) {
  return "check: a run now would fail at step " + std::to_string(static_cast<int>(step)) + " (" +
         step_words(step) + "): " + cp437_display(path) + ": " + reason;
}

/// Why the run failed, in words, with the path it concerned.
std::string failure_line(const RunFailure& failure, const DryRunFileSystem& dry) {
  std::string path = dry.last_path();
  std::string reason = failure_reason(failure.kind);
  if (dry.failure().happened) {
    path = dry.failure().path;
    reason = dry.failure().reason;
  } else if (failure.kind == ErrorKind::read_past_end) {
    reason = failure.step == RunStep::read_config ? "ends before its tenth setting"
             : failure.step == RunStep::scan_log  ? "is empty"
                                                  : "ends before its last total";
  } else if (failure.kind == ErrorKind::overflow && failure.step == RunStep::print_header) {
    path = kConfigPath;
    reason = "the hours per day is no finite number";
  }
  // A save fails while its new version is written under a temporary name; the operator
  // knows the file by its own.
  return failure_words(failure.step, replaced_path(path), reason);
}

bool has_date_shape(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return text.size() == 8 && digit(text[0]) && digit(text[1]) && text[2] == '-' && digit(text[3]) &&
         digit(text[4]) && text[5] == '-' && digit(text[6]) && digit(text[7]);
}

/// The first line of the log as the run reads it: a field, so from its first non-blank.
std::optional<std::string> log_header(FileSystem& fs, const std::string& path) {
  try {
    TextReader log = open_for_reading(fs, path);
    std::string header = read_text_field(log);
    close_file(log);
    return header;
  } catch (const RunError&) {
    return std::nullopt;
  }
}

class Warnings {
 public:
  explicit Warnings(Console& console) : console_(console) {}
  void add(const std::string& text) { console_.write_line("warning: " + text); }

 private:
  Console& console_;
};

void warn_about_settings(Warnings& warnings, std::string_view file,
                         const std::vector<SettingSpan>& spans) {
  const std::vector<TextLine> lines = split_lines(file);
  if (!file.empty() && lines.size() != 10) {
    warnings.add("KESTRO.CFG has " + std::to_string(lines.size()) +
                 " lines, not ten (one setting a line)");
  }
  // Commas outside quotes on the lines that hold the settings.
  const std::size_t last_line =
      spans.empty() ? lines.size() : line_number_at(lines, setting_start(file, spans.back()));
  for (std::size_t i = 0; i < lines.size() && i < last_line; ++i) {
    bool quoted = false;
    for (char c : lines[i].text) {
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) {
        warnings.add("KESTRO.CFG line " + std::to_string(i + 1) +
                     ": a comma outside quotes ends the setting there, and what follows it is "
                     "read as the next setting");
        break;
      }
    }
  }
  // A number setting followed by more text on its line.
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (!kConfigSettings[i].number) continue;
    const std::size_t line = line_number_at(lines, setting_start(file, spans[i]));
    if (line > lines.size()) continue;
    const TextLine& text_line = lines[line - 1];
    const std::size_t line_end = text_line.begin + text_line.text.size();
    const std::size_t after = std::max(spans[i].end, text_line.begin);
    std::string_view rest =
        after < line_end ? file.substr(after, line_end - after) : std::string_view();
    const std::size_t first = rest.find_first_not_of(" ,");
    if (first == std::string_view::npos) continue;
    rest = rest.substr(first, rest.find_last_not_of(' ') - first + 1);
    std::string what = i + 1 < kConfigSettings.size()
                           ? std::string("is read as the ") + kConfigSettings[i + 1].label +
                                 ", and every later setting shifts by one"
                           : std::string("is ignored, and lost when the run rewrites the file");
    warnings.add("KESTRO.CFG line " + std::to_string(line) + ": more text after the " +
                 kConfigSettings[i].label + " number: \"" + cp437_display(rest) + "\" " + what);
  }
}

/// Whether two paths name one file that exists (links followed).
bool one_existing_file(FileSystem& fs, const std::string& first, const std::string& second) {
  const PathInfo a = fs.inspect(first);
  const PathInfo b = fs.inspect(second);
  return a.exists && b.exists && !a.is_directory && a.device == b.device && a.inode == b.inode;
}

void warn_about_board(Warnings& warnings, FileSystem& fs, const BoardConfig& config) {
  const std::string log_path = config.data_dir + config.log_name;
  const std::string head = file_head(fs, log_path, kLogHead);
  if (!head.empty() && head.find('\r') == std::string::npos) {
    warnings.add(cp437_display(log_path) +
                 ": no carriage return in its first 64 KiB; a log with LF-only line ends "
                 "counts nothing");
  }
  if (!head.empty()) {
    const std::optional<std::string> header = log_header(fs, log_path);
    if (header && !has_date_shape(column_text(*header, 46, 8))) {
      warnings.add(cp437_display(log_path) +
                   ": its first line has no date (MM-DD-YY) in columns 46-53; the period "
                   "would start on 0");
    }
  }
  const std::array<const ConfigSetting*, 4> reports = {&kConfigSettings[4], &kConfigSettings[6],
                                                       &kConfigSettings[5], &kConfigSettings[7]};
  for (std::size_t i = 0; i < reports.size(); ++i) {
    for (std::size_t j = i + 1; j < reports.size(); ++j) {
      const std::string& first = config.*reports[i]->text;
      const std::string& second = config.*reports[j]->text;
      if (first == second || one_existing_file(fs, first, second)) {
        warnings.add(std::string("the ") + reports[i]->label + " and the " + reports[j]->label +
                     " are one file, \"" + cp437_display(first) +
                     "\": the later report replaces the earlier");
      }
    }
  }
}

}  // namespace

int check_board(FileSystem& real, Clock& clock, Console& console) {
  DryRunFileSystem dry(real);

  // A commit that a crash left unfinished is gone through as the run would roll it back
  // (and as the run does again, in vain: it is gone for this check), so that what is shown
  // is what the run would read; the journal and the files stay as they are.
  try {
    recover_replacements(dry, journal_path(kConfigPath));
  } catch (const RunError&) {
  }
  // The settings are read once on their own, to show what each one took.
  std::vector<SettingSpan> spans;
  BoardConfig shown;
  std::optional<BoardConfig> config;
  try {
    read_config(dry, shown, spans);
    config = shown;
  } catch (const RunError&) {
  }
  const std::string config_bytes = file_head(dry, kConfigPath, std::size_t{1} << 20);
  CheckConsole run_console(console);
  Platform platform{dry, clock, run_console};
  RunFailure failure;
  const int status = run_statistics(platform, &failure);
  std::string verdict = "check: a run now would complete";
  if (status != 0) {
    std::optional<ReportAlias> alias;
    // The run refuses at once to write a report over a file of the board's own.
    if (config && failure.step == RunStep::reports && !dry.failure().happened) {
      alias = find_report_alias(real, *config);
    }
    verdict =
        alias ? failure_words(failure.step, alias->report_path,
                              std::string("would overwrite ") + board_file_name(alias->board_file))
              : failure_line(failure, dry);
  }

  const std::vector<TextLine> lines = split_lines(config_bytes);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const ConfigSetting& setting = kConfigSettings[i];
    console.write_line(
        "KESTRO.CFG line " +
        std::to_string(line_number_at(lines, setting_start(config_bytes, spans[i]))) + " (" +
        setting.label + "): \"" + cp437_display(setting_bytes(config_bytes, spans[i])) + "\" -> " +
        value_text(shown, setting));
  }

  Warnings warnings(console);
  warn_about_settings(warnings, config_bytes, spans);
  if (config) warn_about_board(warnings, real, *config);

  for (const DryRunFileSystem::Written& file : dry.written()) {
    console.write_line("would write " + cp437_display(file.path) + ": " +
                       std::to_string(file.size) + " bytes");
  }
  console.write_line(verdict);
  return status;
}

}  // namespace kestro
