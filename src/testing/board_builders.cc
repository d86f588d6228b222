/*
 * Builds the bytes of the board's configuration, totals and log files for tests, and takes totals
 * files and reports apart again into texts that a test can compare. The totals side hangs on one
 * order: totals_file_bytes writes the fields in the order of kTotalsFieldNames, and totals_field
 * finds a value by its name's index there in what totals_fields split. On the report side,
 * dos_lines cuts a report into lines for report_line, and report_differences names differing lines
 * by their labels. A lookup that finds nothing usable returns a text in angle brackets, which then
 * shows up in the failed comparison.
 */
#include "testing/board_builders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kestro {

namespace {

// A blank takes the place of a missing minus sign and another follows the number: "5" becomes " 5
// " and "-5" becomes "-5 ".
std::string number_field(const std::string& text) {
  return (text.starts_with('-') ? text : " " + text) + " ";
}

std::string whole_number_text(double value) {
  // NaN fails the first test, as it equals nothing, and infinity fails the second. What is left
  // has at most 16 digits, which fit the buffer below.
  if (value != std::floor(value) || std::fabs(value) >= 1e16) {
    throw std::invalid_argument("a test's KESTRO.DAT holds whole numbers below 1E16 only");
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.0f", std::fabs(value));
  // The digits come from the absolute value and the sign from this comparison, so a negative zero
  // is written " 0 " and not with a minus.
  return (value < 0 ? "-" : " ") + std::string(digits) + " ";
}

// Takes off blanks only; tabs, CRs and LFs stay.
std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace

std::string config_file_bytes(const ConfigFields& f) {
  std::string bytes;
  // The order here is the file's layout, one field to a line, ten in all. Texts are written as
  // they stand, without quotes.
  for (const std::string& line :
       {f.bbs_name, f.data_dir, f.log_name, number_field(f.hours_per_day), f.daily_report_path,
        f.todate_report_path, f.daily_ansi_report_path, f.todate_ansi_report_path,
        number_field(f.cfg_field9), number_field(f.last_call_day)}) {
    bytes += line + "\r\n";
  }
  return bytes;
}

const char* const kTwoVisitsLog =
    "Kestrel's Nest BBS activity log - started on 06-14-91\r\n"
    "07:42 - ANN PARKER called at 07:42 on 06-14-91 at 2400 baud.\r\n"
    "07:43 - Bulletin 1 read\r\n"
    "07:58 - ANN PARKER logged off at 07:58\r\n"
    "09:15 - TOM WEBER called at 09:15 on 06-14-91 at 1200 baud.\r\n"
    "09:20 - Private message 413 left for SYSOP\r\n"
    "09:41 - TOM WEBER logged off at 09:41\r\n";

const std::array<const char*, 31> kTotalsFieldNames = {
    // Line 1: the calls and the log-on events.
    "local_logons", "calls_2400", "calls_1200", "calls_300", "sysop_paged", "ansi_color",
    "new_users", "door_use", "invalid_2nd_pswd", "inactive_log_off", "invalid_password",
    "change_password", "denied_access", "bad_name_used",
    // Line 2: messages and file transfers.
    "messages_public", "messages_deleted", "messages_pvt", "comments", "downloaded_files",
    "uploaded_files", "batch_file_trans", "external_trans",
    // Line 3: the spare text, the period start, the days, the minutes and the rest.
    "spare_text", "from_day", "from_year", "call_days", "minutes_used", "bbs_listing_added",
    "change_phone", "bltns_read", "spare_total"};

// A small set of totals with 13 calls on one day; fields not set here keep their defaults.
TotalsFields first_run_totals() {
  TotalsFields totals;
  totals.tally.local_logons = 3;
  totals.tally.calls_2400 = 10;
  totals.tally.minutes_used = 372;
  totals.tally.call_days = 1;
  totals.from_day = 5;
  totals.from_year = 91;
  return totals;
}

std::string totals_file_bytes(const TotalsFields& f) {
  const CallTally& t = f.tally;
  const double line1[] = {
      t.local_logons,     t.calls_2400,       t.calls_1200,       t.calls_300,
      t.sysop_paged,      t.ansi_color,       t.new_users,        t.door_use,
      t.invalid_2nd_pswd, t.inactive_log_off, t.invalid_password, t.change_password,
      t.denied_access,    t.bad_name_used,
  };
  const double line2[] = {
      t.messages_public,  t.messages_deleted, t.messages_pvt,     t.comments,
      t.downloaded_files, t.uploaded_files,   t.batch_file_trans, t.external_trans,
  };
  const double line3_numbers[] = {
      f.from_day,          f.from_year,    t.call_days,  t.minutes_used,
      t.bbs_listing_added, t.change_phone, t.bltns_read, f.spare_total,
  };
  std::string bytes;
  // Takes the array by its own type, since the two lines it writes differ in length. Commas go
  // between the numbers only: 3 and 10 give " 3 , 10 " and the line end.
  auto write_line = [&bytes](const auto& numbers) {
    bool first = true;
    for (double value : numbers) {
      if (!first) bytes += ",";
      bytes += whole_number_text(value);
      first = false;
    }
    bytes += "\r\n";
  };
  write_line(line1);
  write_line(line2);
  // Written as given, so a text with a comma needs its own quotes, or totals_fields would split it
  // and every later field would be off by one. Each number after it brings its comma along.
  bytes += f.spare_text;
  for (double value : line3_numbers) bytes += "," + whole_number_text(value);
  bytes += "\r\n";
  return bytes;
}

std::vector<std::string> totals_fields(std::string_view bytes) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A text in double quotes holds its commas and line ends.
    if (bytes[i] == '"' && trimmed(bytes.substr(start, i - start)).empty()) {
      // Only a quote with nothing but blanks before it in its field opens a text; the quotes stay
      // in the result. Jumping to the closing one hides the commas between. With no closing quote,
      // all from the field's start becomes the last field.
      const std::size_t closing = bytes.find('"', i + 1);
      if (closing == std::string_view::npos) break;
      i = closing;
      continue;
    }
    // A CR or LF on its own ends nothing and stays in the field. Two commas in a row give an empty
    // field, so the later ones keep their places.
    if (bytes[i] == ',' || bytes.substr(i, 2) == "\r\n") {
      fields.push_back(trimmed(bytes.substr(start, i - start)));
      if (bytes[i] == '\r') ++i;
      start = i + 1;
    }
  }
  // Bytes after the last line end: a last field the file did not end.
  if (start < bytes.size()) fields.push_back(trimmed(bytes.substr(start)));
  return fields;
}

std::string totals_field(std::string_view bytes, std::string_view name) {
  const std::vector<std::string> fields = totals_fields(bytes);
  for (std::size_t i = 0; i < kTotalsFieldNames.size(); ++i) {
    if (name == kTotalsFieldNames[i]) {
      // A file with too few fields gives the same marker as an unknown name.
      if (i < fields.size()) return fields[i];
      break;
    }
  }
  return "<no field " + std::string(name) + ">";
}

std::vector<std::string> dos_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    // A last line without a line end is kept, while a line end at the very end adds no empty line,
    // so "a" and "a" with CR LF both give one line.
    if (end == std::string_view::npos) {
      lines.emplace_back(bytes.substr(start));
      break;
    }
    lines.emplace_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The label has to stand on exactly one line. None or several give a text with the count, so a
// label that is too loose cannot quietly pick a wrong line.
std::string report_line(std::string_view report, std::string_view label) {
  std::string found;
  int count = 0;
  for (const std::string& line : dos_lines(report)) {
    if (line.find(label) != std::string::npos) {
      found = line;
      ++count;
    }
  }
  if (count == 1) return found;
  return "<" + std::to_string(count) + " lines hold \"" + std::string(label) + "\">";
}

// Drops the control sequences, then takes the text from the first letter or digit up to two blanks
// or a byte that is not printable ASCII. ESC, "[1;33m" and "  Calls today:  12" give "Calls
// today:".
std::string report_line_label(std::string_view line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1B' && i + 1 < line.size() && line[i + 1] == '[') {
      // A control sequence runs to its final byte, a letter or one of @[\]^_`{|}~.
      for (i += 2; i < line.size() && (line[i] < '@' || line[i] > '~'); ++i) {
      }
      continue;
    }
    text += line[i];
  }
  const std::size_t start =
      text.find_first_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  if (start == std::string::npos) return "(no words)";
  std::size_t end = start;
  // A lone blank at the end of the text, or before an unprintable byte, gets past these tests and
  // is taken off below. That loop stops at the letter or digit at `start` at the latest.
  while (end < text.size() && text[end] >= ' ' && text[end] <= '~' &&
         text.compare(end, 2, "  ") != 0) {
    ++end;
  }
  while (text[end - 1] == ' ') --end;
  return text.substr(start, end - start);
}

// Returns an empty text when the reports are the same.
std::string report_differences(const std::vector<std::string>& want,
                               const std::vector<std::string>& got) {
  std::string text;
  const std::size_t lines = std::max(want.size(), got.size());
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string* wanted = i < want.size() ? &want[i] : nullptr;
    const std::string* found = i < got.size() ? &got[i] : nullptr;
    if (wanted && found && *wanted == *found) continue;
    // One of the two is present, since `i` is below the longer report's length.
    const std::string label = report_line_label(found ? *found : *wanted);
    const std::string wanted_label = wanted ? report_line_label(*wanted) : label;
    text += "line " + std::to_string(i + 1) + " (\"" + label + "\"" +
            (wanted_label != label ? ", wanted \"" + wanted_label + "\"" : "") + ")\n  is     " +
            (found ? "\"" + *found + "\"" : "<no line>") + "\n  wanted " +
            (wanted ? "\"" + *wanted + "\"" : "<no line>") + "\n";
    // With a line added or left out, every line after it would differ too, so only the first
    // difference is told. The count is sure to be reported, because the longer report has a line
    // with no partner.
    if (want.size() != got.size()) {
      text += "the report has " + std::to_string(got.size()) + " lines, not " +
              std::to_string(want.size()) + "\n";
      break;
    }
  }
  return text;
}

}  // namespace kestro
