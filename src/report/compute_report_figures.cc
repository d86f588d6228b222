#include "report/compute_report_figures.h"

#include <array>
#include <cmath>

#include "report/shares_and_ratios.h"
#include "textio/clock_readings.h"
#include "textio/number_text.h"

namespace kestro {

namespace {

// A whole-number conversion: to nearest, a half to the even neighbour (26.5 gives 26,
// 27.5 gives 28), as the default rounding mode does.
double round_half_even(double value) { return std::nearbyint(value); }

// A fill run never has fewer than 0 characters: a board name too long to centre just
// loses its left run.
std::size_t run_length(double value) {
  const double rounded = round_half_even(value);
  return rounded > 0 ? static_cast<std::size_t>(rounded) : 0;
}

/// The month abbreviations, indexed 1 to 12 (entry 0 is unused).
constexpr std::array<const char*, 13> kMonthNames = {
    "", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

float period_days_for(float call_days, double seconds_since_midnight, std::string_view today,
                      float last_call_day) {
  float days = static_cast<float>(call_days + seconds_since_midnight / 60 / 60 / 24);
  // When the last call came today the running day is counted by the time of day alone.
  const std::string_view today_day = today.size() >= 5 ? today.substr(3, 2) : "";
  if (parse_number(today_day) == last_call_day) {
    days = static_cast<float>(static_cast<double>(days) - 1);
  }
  if (days < 1) days = 1;
  return days;
}

std::string month_name(std::string_view month_text) {
  const double n = round_half_even(parse_number(month_text));
  // 0 (an empty month, as when the log held no call line) and any number that is no
  // month (a garbled date) both give the empty name.
  if (n >= 1 && n <= 12) return kMonthNames[static_cast<std::size_t>(n)];
  return "";
}

FillRuns board_title_runs(const ReportFigures& figures) {
  return {run_length(static_cast<double>(figures.title_pad) - 1), run_length(figures.title_pad)};
}

FillRuns banner_title_runs(std::size_t banner_length) {
  const double half = static_cast<double>(banner_length) / 2;
  return {run_length((37 - half) - 1), run_length(1 + (38 - half))};
}

ReportFigures compute_report_figures(const CallTally& tally, const ScanPeriod& period,
                                     const ReportSettings& settings, Clock& clock) {
  ReportFigures figures;
  const double seconds = seconds_since_midnight(clock);
  const std::string today = today_text(clock);
  figures.period_days = period_days_for(tally.call_days, seconds, today, settings.last_call_day);

  figures.hours_factor = static_cast<float>(
      hundred_over(static_cast<double>(settings.hours_per_day) * figures.period_days));
  figures.use_percent = static_cast<float>(figures.hours_factor * (tally.minutes_used / 60));

  figures.total_calls = static_cast<float>(static_cast<double>(tally.calls_1200) + tally.calls_300 +
                                           tally.calls_2400 + tally.local_logons);
  figures.call_pct_factor = static_cast<float>(hundred_over(figures.total_calls));

  figures.total_messages = static_cast<float>(static_cast<double>(tally.messages_pvt) +
                                              tally.messages_public + tally.comments);
  figures.message_pct_factor = static_cast<float>(hundred_over(figures.total_messages));

  figures.total_transfers =
      static_cast<float>(static_cast<double>(tally.downloaded_files) + tally.uploaded_files);
  figures.transfer_pct_factor = static_cast<float>(hundred_over(figures.total_transfers));

  // In the system-to-date pass the start month is the one KESTRO.DAT keeps, or where it
  // keeps none (a file made before it did), still that of this log's first line.
  figures.from_month_name = month_name(period.from_month_text);
  figures.to_month_name = month_name(period.to_month_text);

  figures.title_pad = static_cast<float>(38 - static_cast<double>(settings.bbs_name.size()) / 2);
  return figures;
}

}  // namespace kestro
