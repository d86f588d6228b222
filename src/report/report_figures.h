#pragma once

#include <string>

namespace kestro {

/// The figures derived from the counts for one report pass.
struct ReportFigures {
  float period_days = 0;
  float hours_factor = 0;
  float use_percent = 0;
  float total_calls = 0;
  float call_pct_factor = 0;
  float total_messages = 0;
  float message_pct_factor = 0;
  float total_transfers = 0;
  float transfer_pct_factor = 0;
  std::string from_month_name;
  std::string to_month_name;
  float title_pad = 0;
};

}  // namespace kestro
