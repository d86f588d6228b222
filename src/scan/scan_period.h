#pragma once

#include <string>

namespace kestro {

/// The reporting period: its start from the log's first line, its end from the last
/// call line. Months stay two-character texts until a report looks them up.
struct ScanPeriod {
  std::string from_month_text;
  float from_day = 0;
  float from_year = 0;
  std::string to_month_text;
  float to_day = 0;
  float to_year = 0;
};

}  // namespace kestro
