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
  /// Whether a call's minutes were not a whole number (a time such as '.5' was read) since
  /// the scan began: a sum of such minutes depends on the order of its terms.
  bool fractional_minutes = false;
  /// Whether the fields above hold what a line of the log set, or else values that stand
  /// for nothing: a run's state comes in known, while a chunk of a big log begins knowing
  /// none of them. Set by the lines that set each: a start time (a call line or a local
  /// log-on), a log-off time, and "called at" with its date.
  bool logon_known = true;
  bool logoff_known = true;
  bool called_at_known = true;
};

}  // namespace kestro
