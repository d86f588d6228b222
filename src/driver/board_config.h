#pragma once

#include <string>

namespace kestro {

/// The ten fields of KESTRO.CFG, in file order.
struct BoardConfig {
  std::string bbs_name;
  /// Prefix of the activity log's and the totals file's paths: empty, or ending with
  /// the path separator.
  std::string data_dir;
  std::string log_name;
  float hours_per_day = 0;
  std::string daily_report_path;
  std::string todate_report_path;
  std::string daily_ansi_report_path;
  std::string todate_ansi_report_path;
  /// Kept in the file and written back unchanged.
  float cfg_field9 = 0;
  /// Day of the month of the latest call date counted; carried from run to run.
  float last_call_day = 0;
};

}  // namespace kestro
