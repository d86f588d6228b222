#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "totals/history_file.h"

namespace kestro {

/// A sum of numbers kept exactly, whatever their order and size: the value is the exact sum
/// rounded once to a double.
class ExactSum {
 public:
  void add(double value);
  double value() const;

 private:
  /// Non-overlapping parts whose exact sum is the sum so far, smallest first.
  std::vector<double> parts_;
};

/// One month of the history: its nights' figures, each the exact sum of theirs.
struct MonthFigures {
  /// "2026-12".
  std::string month;
  std::size_t nights = 0;
  ExactSum calls;
  ExactSum new_users;
  ExactSum minutes;
  ExactSum downloads;
  ExactSum uploads;
  ExactSum messages;
  /// The date of the night with the most calls (the first of several), and its calls;
  /// empty while no night of the month had a call.
  std::string busiest_date;
  double busiest_calls = 0;
};

/// The months of a history, its nights added one at a time in file order. A night belongs
/// to the month of the date the views give it (shown_night_date): that of its first call,
/// so that the calls of a month's last evening, counted the next morning, are that
/// month's; a night without a call (or a record written before the first call's date was
/// kept) belongs to the month of its run.
class HistoryMonths {
 public:
  void add(const NightRecord& night);
  /// The months in order of their dates.
  std::vector<const MonthFigures*> months() const;
  /// Every night's figures together.
  const MonthFigures& total() const { return total_; }

 private:
  std::map<std::string, MonthFigures> months_;
  MonthFigures total_;
};

/// --history=months: a header, one row a month, a row of the totals and the busiest night
/// of all, lines ended by "\n"; 80 columns while a month's figures fit their columns
/// (seven-digit calls, eight-digit minutes), each column widened beyond that so that
/// figures never run together.
std::string months_table(const HistoryMonths& months);

/// --history=json-months: a JSON array of one object a month, then nothing else.
std::string months_json(const HistoryMonths& months);

}  // namespace kestro
