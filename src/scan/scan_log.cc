#include "scan/scan_log.h"

#include <string>
#include <string_view>

#include "scan/classify_line.h"
#include "scan/line_columns.h"
#include "textio/text_reader.h"

namespace kestro {

namespace {

/// The log begins on the date in columns 46-53 of its first line ("06-14-89"). The line
/// is read as a field, so its columns count from its first non-blank character.
void take_period_start(std::string_view header, ScanPeriod& period) {
  period.from_month_text.assign(column_text(header, 46, 2));
  period.from_day = column_number(header, 49, 2);
  period.from_year = column_number(header, 52, 2);
}

}  // namespace

float scan_log(FileSystem& fs, const std::string& log_path, float last_call_day, CallTally& tally,
               ScanPeriod& period, CallState& call) {
  TextReader log = open_for_reading(fs, log_path);
  // What the field leaves of line 1 (the text after a comma) stays in the file and is
  // classified as the next line; line 1 itself is never counted.
  take_period_start(read_text_field(log), period);
  // Each line lives in the reader's own buffer: nothing is allocated per line.
  log.for_each_line([&](std::string_view log_line) {
    classify_line(log_line, tally, call, period, last_call_day);
  });
  close_file(log);
  return last_call_day;
}

}  // namespace kestro
