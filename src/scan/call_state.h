#pragma once

namespace kestro {

/// The current call, carried from line to line through the scan.
struct CallState {
  float logon_hour = 0;
  float logon_minute = 0;
  /// Hour of the latest log-off; keeps the 24 added when a call ran past midnight.
  float logoff_hour = 0;
  float logoff_minute = 0;
  /// 1 from a call or local log-on line until a log-off or the first denial.
  float in_call = 0;
  /// Column (1-75) of "called at" in the latest call line that held it.
  float called_at_column = 0;
};

}  // namespace kestro
