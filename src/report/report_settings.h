#pragma once

#include <string>

namespace kestro {

/// The board's settings that shape a report's figures.
struct ReportSettings {
  std::string bbs_name;
  float hours_per_day = 0;
  /// Day of the month of the latest call counted: when it is today, the running day is
  /// counted by the time of day alone.
  float last_call_day = 0;
};

}  // namespace kestro
