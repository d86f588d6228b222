#pragma once

#include <string_view>
#include <utility>

#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/classifier_rules.h"
#include "scan/line_keywords.h"
#include "scan/scan_period.h"

namespace kestro {

/// Counts one log line (not line 1) into the tally, by fixed keywords at fixed places
/// tested in a fixed order; call and log-off lines also drive the call timing.
void classify_line(std::string_view log_line, CallTally& tally, CallState& call, ScanPeriod& period,
                   float& last_call_day);

namespace line_keywords {
/// Every row in its order, for the lines whose end may matter (classify_line.cc). It is
/// never inlined, so that the common way through `classify_read_line` saves and
/// restores nothing.
[[gnu::noinline]] void classify_in_order(std::string_view log_line, CallTally& tally,
                                         CallState& call, ScanPeriod& period, float& last_call_day);
}  // namespace line_keywords

/// Every row's keyword has characters, so an empty line passes no row and counts nothing.
inline constexpr bool kEmptyLinesCountNothing = [] {
  for (const ClassifierRule& rule : kClassifierRules) {
    if (rule.keyword.empty()) return false;
  }
  return true;
}();
static_assert(kEmptyLinesCountNothing,
              "a classifier rule with no keyword: the scan must classify empty lines too");

/// The same for a line with the room around it that every line a TextReader hands out
/// has (kLineRoomBefore and kLineRoomAfter bytes that may be loaded): the scan's way,
/// which needs no copy of a short line. What the room holds changes nothing. Defined
/// here, to be compiled into the loops that read a log's lines.
inline void classify_read_line(std::string_view log_line, CallTally& tally, CallState& call,
                               ScanPeriod& period, float& last_call_day) {
  using namespace line_keywords;
  // A log of CRs alone is nothing but empty lines.
  if (log_line.empty()) return;
  const char* start = log_line.data();
  if (!end_may_matter(std::make_index_sequence<kEndWords.size()>(), start,
                      start + log_line.size())) {
    // No row that looks at the end can hold: at most the line's column-9 row does. A row
    // that only counts is taken here, with no call made; one that looks at the call or
    // moves it walks the rows.
    const RuleIndex rule = column9_rule(log_line);
    if (rule == kNoRule) return;
    const OnlyCounts& row = kOnlyCounts[rule];
    if (kEveryColumn9RowOnlyCounts || row.counts) {
      tally.*row.raised += 1;
      if (row.lowered != nullptr) tally.*row.lowered -= 1;
      return;
    }
  }
  classify_in_order(log_line, tally, call, period, last_call_day);
}

}  // namespace kestro
