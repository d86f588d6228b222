#pragma once

// The values a report line works out as it is written: the shares of calls, messages and
// transfers, the hours of use, the download and upload ratios and the total of calls.

#include "report/report_figures.h"
#include "scan/call_tally.h"

namespace kestro {

/// 100 / base, or 0 when the base is 0. A day with no calls, no messages, no uploads or
/// no downloads is an ordinary day on a board, so its percentages print as 0 rather
/// than as the overflow form of an infinite quotient.
inline double hundred_over(double base) { return base == 0 ? 0.0 : 100.0 / base; }

// The figures below are worked out when their report line is written and go to the
// template formatter unrounded (as double); the stored factors they use are singles.

/// Connect time in hours, from the double minute count.
inline double hours_used(const CallTally& tally) { return tally.minutes_used / 60; }

/// A counter as a percentage of all calls.
inline double call_share(float count, const ReportFigures& figures) {
  return static_cast<double>(count) * figures.call_pct_factor;
}

/// A counter as a percentage of public, private and comment messages.
inline double message_share(float count, const ReportFigures& figures) {
  return static_cast<double>(count) * figures.message_pct_factor;
}

/// A counter as a percentage of all file transfers.
inline double transfer_share(float count, const ReportFigures& figures) {
  return static_cast<double>(count) * figures.transfer_pct_factor;
}

/// Downloads per hundred uploads, the quotient kept in double.
inline double download_ratio(const CallTally& tally) {
  return tally.downloaded_files * hundred_over(tally.uploaded_files);
}

/// Uploads per hundred downloads, the quotient kept in double.
inline double upload_ratio(const CallTally& tally) {
  return tally.uploaded_files * hundred_over(tally.downloaded_files);
}

/// The "TOTAL calls" value, summed afresh in the same order as `total_calls`.
inline double total_of_calls(const CallTally& tally) {
  return static_cast<double>(tally.calls_1200) + tally.calls_300 + tally.calls_2400 +
         tally.local_logons;
}

}  // namespace kestro
