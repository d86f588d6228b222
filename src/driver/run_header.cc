#include "driver/run_header.h"

#include "textio/number_text.h"

namespace kestro {

void print_run_header(Console& console, const BoardConfig& config, const std::string& banner_text) {
  // The number is formed first: a value with no text form fails before any line of the
  // header is printed.
  const std::string hours = number_text(config.hours_per_day);
  const std::string lines[] = {
      banner_text,
      "",
      "Reading " + config.log_name + " from " + config.data_dir,
      "Percentage based on" + hours + "hours per day.",
      "Output for daily report: " + config.daily_report_path,
      "Output for ANSI daily report: " + config.daily_ansi_report_path,
      "Output for system to date report: " + config.todate_report_path,
      "Output for ANSI system to date report: " + config.todate_ansi_report_path,
  };
  console.write_lines(lines);
}

}  // namespace kestro
