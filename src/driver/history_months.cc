#include "driver/history_months.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

#include "driver/view_text.h"

namespace kestro {

void ExactSum::add(double value) {
  // Each step splits the running value and a part into their rounded sum and the error of
  // that rounding, which is exact (two-sum); the non-zero errors are the new parts.
  std::size_t kept = 0;
  for (double part : parts_) {
    if (std::fabs(value) < std::fabs(part)) std::swap(value, part);
    const double high = value + part;
    const double low = part - (high - value);
    if (low != 0) parts_[kept++] = low;
    value = high;
  }
  parts_.resize(kept);
  parts_.push_back(value);
}

double ExactSum::value() const {
  if (parts_.empty()) return 0;
  std::size_t n = parts_.size();
  double high = parts_[--n];
  double low = 0;
  while (n > 0) {
    const double x = high;
    const double y = parts_[--n];
    high = x + y;
    low = y - (high - x);
    if (low != 0) break;
  }
  // A sum that fell exactly halfway between two doubles, with more below it on the side of
  // the low part, rounds away from the half.
  if (n > 0 && ((low < 0 && parts_[n - 1] < 0) || (low > 0 && parts_[n - 1] > 0))) {
    const double y = low * 2;
    const double x = high + y;
    if (y == x - high) high = x;
  }
  return high;
}

namespace {

using namespace view_text;

void add_night(MonthFigures& month, const NightRecord& night, const std::string& date) {
  const double calls = night_calls(night);
  ++month.nights;
  month.calls.add(calls);
  month.new_users.add(night.counts.new_users);
  month.minutes.add(night.counts.minutes_used);
  month.downloads.add(night.counts.downloaded_files);
  month.uploads.add(night.counts.uploaded_files);
  month.messages.add(night_messages(night));
  if (calls > month.busiest_calls) {
    month.busiest_calls = calls;
    month.busiest_date = date;
  }
}

/// A number as JSON: as few digits as read back exactly, no exponent.
std::string json_number(double value) {
  char text[400];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, end.ptr);
}

/// A column of the months' table after the month: its heading, its least width (the
/// heading and the figures right-aligned in it) and its figure of a month.
struct MonthColumn {
  const char* heading;
  std::size_t width;
  std::string (*figure)(const MonthFigures& month);
};

/// The month's column: "2026-12", or the totals' "Total".
constexpr std::size_t kMonthWidth = 7;

/// The columns, left to right; with the month, 80 columns.
constexpr MonthColumn kMonthColumns[] = {
    {"Calls", 8, [](const MonthFigures& m) { return count(m.calls.value()); }},
    {"New users", 10, [](const MonthFigures& m) { return count(m.new_users.value()); }},
    {"Minutes", 9, [](const MonthFigures& m) { return count(m.minutes.value()); }},
    {"Hours", 8, [](const MonthFigures& m) { return fixed(m.minutes.value() / 60, 1); }},
    {"Downloads", 10, [](const MonthFigures& m) { return count(m.downloads.value()); }},
    {"Uploads", 8, [](const MonthFigures& m) { return count(m.uploads.value()); }},
    {"Messages", 9, [](const MonthFigures& m) { return count(m.messages.value()); }},
    // The day of the month's busiest night and its calls, "14:302".
    {"Busiest", 11,
     [](const MonthFigures& m) {
       return m.busiest_date.empty() ? std::string("-")
                                     : m.busiest_date.substr(8, 2) + ":" + count(m.busiest_calls);
     }},
};

constexpr std::size_t kMonthColumnCount = std::size(kMonthColumns);

std::string table_row(const std::string& first, const MonthFigures& month,
                      const std::array<std::size_t, kMonthColumnCount>& widths, bool busiest) {
  std::string row = first;
  row.resize(std::max(row.size(), kMonthWidth), ' ');
  for (std::size_t k = 0; k < kMonthColumnCount; ++k) {
    if (!busiest && k + 1 == kMonthColumnCount) break;
    row += right(kMonthColumns[k].figure(month), widths[k]);
  }
  return row + "\n";
}

}  // namespace

void HistoryMonths::add(const NightRecord& night) {
  const std::string date = shown_night_date(night);
  const std::string month = date.substr(0, 7);
  MonthFigures& figures = months_[month];
  figures.month = month;
  add_night(figures, night, date.substr(0, 10));
  add_night(total_, night, date.substr(0, 10));
}

std::vector<const MonthFigures*> HistoryMonths::months() const {
  std::vector<const MonthFigures*> all;
  for (const auto& [name, month] : months_) all.push_back(&month);
  return all;
}

std::string months_table(const HistoryMonths& months) {
  const std::vector<const MonthFigures*> all = months.months();
  std::array<std::size_t, kMonthColumnCount> widths{};
  for (std::size_t k = 0; k < kMonthColumnCount; ++k) {
    widths[k] = kMonthColumns[k].width;
    for (const MonthFigures* month : all) {
      widths[k] = std::max(widths[k], kMonthColumns[k].figure(*month).size() + 1);
    }
    if (k + 1 < kMonthColumnCount) {
      widths[k] = std::max(widths[k], kMonthColumns[k].figure(months.total()).size() + 1);
    }
  }
  std::string text = "Month" + std::string(kMonthWidth - 5, ' ');
  for (std::size_t k = 0; k < kMonthColumnCount; ++k) {
    text += right(kMonthColumns[k].heading, widths[k]);
  }
  text += "\n";
  for (const MonthFigures* month : all) text += table_row(month->month, *month, widths, true);
  text += table_row("Total", months.total(), widths, false);
  const MonthFigures& total = months.total();
  text += total.busiest_date.empty()
              ? std::string("No night with a call\n")
              : "Busiest night " + total.busiest_date + ", " + count(total.busiest_calls) +
                    (total.busiest_calls == 1 ? " call\n" : " calls\n");
  return text;
}

std::string months_json(const HistoryMonths& months) {
  const std::vector<const MonthFigures*> all = months.months();
  if (all.empty()) return "[]\n";
  std::string text = "[\n";
  for (std::size_t i = 0; i < all.size(); ++i) {
    const MonthFigures& m = *all[i];
    const double minutes = m.minutes.value();
    text += "  {\"month\": \"" + m.month + "\", \"nights\": " + std::to_string(m.nights) +
            ", \"calls\": " + json_number(m.calls.value()) +
            ", \"new_users\": " + json_number(m.new_users.value()) +
            ", \"minutes\": " + json_number(minutes) + ", \"hours\": " + json_number(minutes / 60) +
            ", \"downloads\": " + json_number(m.downloads.value()) +
            ", \"uploads\": " + json_number(m.uploads.value()) +
            ", \"messages\": " + json_number(m.messages.value()) + ", \"busiest_night\": " +
            (m.busiest_date.empty() ? std::string("null") : "\"" + m.busiest_date + "\"") +
            ", \"busiest_calls\": " + json_number(m.busiest_calls) + "}" +
            (i + 1 < all.size() ? ",\n" : "\n");
  }
  return text + "]\n";
}

}  // namespace kestro
