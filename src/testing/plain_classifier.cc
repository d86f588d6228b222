/*
 * Classifies a log line by trying the rows of kClassifierRules in table order, and compares or
 * prints the records that result. A row takes effect when its keyword stands at the place the row
 * names and the call state meets its condition. The tally, call state, period and last call day
 * belong to the caller and carry over from line to line, so lines must be given in log order.
 * After two classifiers have read the same lines, alike tells whether their records match and
 * describe puts them into text.
 */
#include "testing/plain_classifier.h"

#include <sstream>
#include <string>
#include <string_view>

#include "scan/classifier_rules.h"
#include "scan/rule_steps.h"

namespace kestro::test {

namespace {

// Tests only the keyword and its place; the call state is left to plain_classify_line. Each case
// makes sure substr never starts past the end of the line, which would throw std::out_of_range.
bool passes(const ClassifierRule& rule, std::string_view line) {
  const std::string_view keyword = rule.keyword;
  switch (rule.place) {
    case Place::column9:
      return line.size() >= 8 && line.substr(8).starts_with(keyword);
    case Place::line_end:
      return line.ends_with(keyword);
    case Place::log_off:
      // The keyword must begin exactly 19 characters before the end, with something in front of
      // it: a line of 20 characters is tested from index 1, one of 19 fails.
      return line.size() > 19 && line.substr(line.size() - 19).starts_with(keyword);
    case Place::denial:
      // A line shorter than 22 characters is tested from its start instead of being refused; one
      // of 30 is tested from index 8.
      return line.substr(line.size() >= 22 ? line.size() - 22 : 0).starts_with(keyword);
  }
  return false;
}

}  // namespace

void plain_classify_line(std::string_view log_line, CallTally& tally, CallState& call,
                         ScanPeriod& period, float& last_call_day) {
  for (const ClassifierRule& rule : kClassifierRules) {
    // The condition is checked row by row, not once up front, because take_rule is handed the call
    // state and a later row must see what an earlier one left there.
    if (!passes(rule, log_line) || !call_is_as_asked(rule.when, call)) continue;
    take_rule(rule, log_line, tally, call, period, last_call_day);
    if (rule.then == Then::stop) return;
  }
}

// Values are compared exactly, with no tolerance. A field added to the records must be listed in
// kTallyCounters or compared here, or a difference in it goes unnoticed.
bool alike(const ScanRecords& a, const ScanRecords& b) {
  for (const TallyCounter& counter : kTallyCounters) {
    if (a.tally.*counter.field != b.tally.*counter.field) return false;
  }
  return a.tally.minutes_used == b.tally.minutes_used && a.tally.call_days == b.tally.call_days &&
         a.tally.calls_by_hour == b.tally.calls_by_hour && a.call.logon_hour == b.call.logon_hour &&
         a.call.logon_minute == b.call.logon_minute && a.call.logoff_hour == b.call.logoff_hour &&
         a.call.logoff_minute == b.call.logoff_minute && a.call.in_call == b.call.in_call &&
         a.call.called_at_column == b.call.called_at_column &&
         a.call.fractional_minutes == b.call.fractional_minutes &&
         a.period.from_month_text == b.period.from_month_text &&
         a.period.from_day == b.period.from_day && a.period.from_year == b.period.from_year &&
         a.period.to_month_text == b.period.to_month_text && a.period.to_day == b.period.to_day &&
         a.period.to_year == b.period.to_year &&
         a.period.first_call_known == b.period.first_call_known &&
         a.period.first_month_text == b.period.first_month_text &&
         a.period.first_day == b.period.first_day && a.period.first_year == b.period.first_year &&
         a.last_call_day == b.last_call_day;
}

std::string describe(const ScanRecords& r) {
  std::ostringstream out;
  for (const TallyCounter& counter : kTallyCounters) {
    // A counter absent from the text is 0, so one that shows up in only one of two texts is a
    // difference too.
    if (r.tally.*counter.field != 0) out << counter.name << '=' << r.tally.*counter.field << ' ';
  }
  out << "calls_by_hour=";
  for (float calls : r.tally.calls_by_hour) out << calls << ',';
  out << " minutes_used=" << r.tally.minutes_used << " call_days=" << r.tally.call_days
      << " logon=" << r.call.logon_hour << ':' << r.call.logon_minute
      << " logoff=" << r.call.logoff_hour << ':' << r.call.logoff_minute
      << " in_call=" << r.call.in_call << " called_at_column=" << r.call.called_at_column
      << " fractional_minutes=" << r.call.fractional_minutes << " from='"
      << r.period.from_month_text << "'/" << r.period.from_day << '/' << r.period.from_year
      << " to='" << r.period.to_month_text << "'/" << r.period.to_day << '/' << r.period.to_year
      << " first='" << r.period.first_month_text << "'/" << r.period.first_day << '/'
      << r.period.first_year << (r.period.first_call_known ? "" : " (none)")
      << " last_call_day=" << r.last_call_day;
  return out.str();
}

}  // namespace kestro::test
