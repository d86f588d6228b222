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
  /// The call date of the first call line this scan read, as the period's end took it
  /// then; no part of the period the reports or KESTRO.DAT show. A scan that goes on from
  /// an earlier one starts without it.
  bool first_call_known = false;
  std::string first_month_text{};
  float first_day = 0;
  float first_year = 0;
};

/// Keeps the period's end as the first call date, when the scan has none yet.
inline void note_first_call(ScanPeriod& period) {
  if (period.first_call_known) return;
  period.first_call_known = true;
  period.first_month_text = period.to_month_text;
  period.first_day = period.to_day;
  period.first_year = period.to_year;
}

}  // namespace kestro
