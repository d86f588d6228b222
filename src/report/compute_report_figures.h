#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "report/report_figures.h"
#include "report/report_settings.h"
#include "scan/call_tally.h"
#include "scan/scan_period.h"
#include "textio/clock.h"

namespace kestro {

/// Derives the figures of one report pass from the counts, the period, the board's
/// settings and the clock (read once for the time of day, once for the date).
ReportFigures compute_report_figures(const CallTally& tally, const ScanPeriod& period,
                                     const ReportSettings& settings, Clock& clock);

/// The length of the reporting period in days, at least 1: the counted call days plus
/// the part of today gone by, less the running day when the last call was today
/// (`today` is "MM-DD-YYYY"). Apart from the clock, so that any time of day can be fed.
float period_days_for(float call_days, double seconds_since_midnight, std::string_view today,
                      float last_call_day);

/// The month abbreviation for a month number given as text; "" for 0 or a number
/// outside 1 to 12.
std::string month_name(std::string_view month_text);

/// The lengths of the two fill runs that centre a title line.
struct FillRuns {
  std::size_t left = 0;
  std::size_t right = 0;
};

/// The fill runs around the board name, from `title_pad`.
FillRuns board_title_runs(const ReportFigures& figures);

/// The fill runs around the banner, from its length.
FillRuns banner_title_runs(std::size_t banner_length);

}  // namespace kestro
