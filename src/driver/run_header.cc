#include "driver/run_header.h"

#include "textio/number_text.h"

namespace kestro {

void print_run_header(Console& console, const BoardConfig& config, const std::string& banner_text) {
  // The number is formed first: a value with no text form fails before any line of the
  // header is printed.
  const std::string hours = number_text(config.hours_per_day);
  console.write_line(banner_text);
  console.write_line("");
  console.write_line("Reading " + config.log_name + " from " + config.data_dir);
  console.write_line("Percentage based on" + hours + "hours per day.");
  console.write_line("Output for daily report: " + config.daily_report_path);
  console.write_line("Output for ANSI daily report: " + config.daily_ansi_report_path);
  console.write_line("Output for system to date report: " + config.todate_report_path);
  console.write_line("Output for ANSI system to date report: " + config.todate_ansi_report_path);
}

}  // namespace kestro
