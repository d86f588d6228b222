#pragma once

#include <string>
#include <string_view>

#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/scan_period.h"

namespace kestro::test {

/// Counts one log line by walking the classifier's rules (scan/classifier_rules.h) row by
/// row, each test made the plainest way. The scan's own classifier must agree with it on
/// every line: the tests and a fuzz target feed both the same lines.
void plain_classify_line(std::string_view log_line, CallTally& tally, CallState& call,
                         ScanPeriod& period, float& last_call_day);

/// The records a classifier changes, as a scan holds them.
struct ScanRecords {
  CallTally tally;
  CallState call;
  ScanPeriod period;
  float last_call_day = 0;
};

/// Whether every field of the records is the same in both.
bool alike(const ScanRecords& a, const ScanRecords& b);

/// Every field of the records as text ("name=value ..."; counters only when not 0), to
/// show where two records differ.
std::string describe(const ScanRecords& records);

}  // namespace kestro::test
