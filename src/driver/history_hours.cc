/*
 * Adds up the calls by hour of the latest nights of a history and writes them as a plain table
 * with a bar chart or as a coloured bulletin. Both writers start from sum_by_hour, which reduces
 * the records to one NightsByHour, and then ask it for its busiest hour, whose calls set the scale
 * of the bars. They tell apart a history without nights, nights that hold no hours, nights whose
 * calls gave no readable hour, and nights that fill a chart. The bulletin also looks for the
 * quietest stretch of hours and hands its finished lines to bulletin_text.
 */
#include "driver/history_hours.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "driver/bulletin_look.h"
#include "driver/history_views.h"
#include "driver/view_text.h"
#include "textio/program_settings.h"

namespace kestro {

namespace {

using namespace bulletin_look;
using namespace view_text;

std::string whole(double value) { return fixed(value, 0); }

std::string left(const std::string& text, std::size_t width) {
  // Text that fills the column or overflows it comes back whole, so a long cell pushes the row out
  // instead of being cut. The test also keeps the unsigned subtraction from wrapping.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string plural(double count, const std::string& one, const std::string& more) {
  return whole(count) + " " + (count == 1 ? one : more);
}

/// A bar's height in `steps` of the chart: a bar of a call shows at least one step, the
/// tallest all of them.
int bar_steps(double calls, double most, int steps) {
  // An hour without calls gets no bar at all, unlike an hour of one call; the test of `most` keeps
  // the division below from dividing by zero.
  if (calls <= 0 || most <= 0) return 0;
  // With 12 steps and a tallest bar of 7 calls, 3 calls give 36 / 7 = 5.1, so 5 steps, and 1 call
  // gives 1.7, so 2.
  const int h = static_cast<int>(std::lround(calls * steps / most));
  return std::clamp(h, 1, steps);
}

std::string without_trailing_blanks(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

/// A line of the bulletin and how many columns it takes on the screen.
struct Styled {
  std::string bytes;
  std::size_t width = 0;
  // The width counts only `text`, one column a byte, so colour sequences belong in `colour`; one
  // inside `text` would be counted as columns.
  void add(const char* colour, const std::string& text) {
    bytes += colour + text;
    width += text.size();
  }
};

/// The plain chart's rows, each a whole step of a bar.
constexpr int kPlainChartRows = 12;
/// Columns before the first bar: the margin and the axis.
constexpr std::size_t kPlainMargin = 3;

}  // namespace

double NightsByHour::calls_with_hours() const {
  double sum = 0;
  // Runs over the whole array, the kNoHour entry included.
  for (double c : calls) sum += c;
  return sum;
}

std::size_t NightsByHour::busiest_hour() const {
  // The search ends before kNoHour, so calls without an hour can't win. With no calls at all it
  // gives hour 0, so a caller must look at that hour's count before naming it the busiest.
  return static_cast<std::size_t>(std::max_element(calls.begin(), calls.begin() + kHoursOfDay) -
                                  calls.begin());
}

std::size_t NightsByHour::quietest_hour() const {
  return static_cast<std::size_t>(std::min_element(calls.begin(), calls.begin() + kHoursOfDay) -
                                  calls.begin());
}

std::pair<std::size_t, std::size_t> NightsByHour::quietest_hours() const {
  // The value is one of the entries itself, so the exact comparison below matches at least that
  // hour and the length found is never 0.
  const double fewest = calls[quietest_hour()];
  std::size_t best_first = 0;
  std::size_t best_length = 0;
  for (std::size_t first = 0; first < kHoursOfDay; ++first) {
    // From within a stretch the rest of it is shorter than the stretch: only its real
    // start can be the longest.
    std::size_t length = 0;
    while (length < kHoursOfDay && calls[(first + length) % kHoursOfDay] == fewest) ++length;
    // Only a longer stretch replaces the one held, which keeps the earliest of equals. With the
    // fewest calls from 22:00 to 02:59, hour 0 first gives a length of 3, and hour 22 later
    // replaces it with 5.
    if (length > best_length) {
      best_first = first;
      best_length = length;
    }
  }
  return {best_first, best_length};
}

NightsByHour sum_by_hour(const std::vector<NightRecord>& nights) {
  NightsByHour sums;
  // Compared before subtracting, as the sizes are unsigned: a history shorter than kHoursNights
  // starts at 0. With a limit of 30, 32 nights start at index 2.
  const std::size_t first = nights.size() > kHoursNights ? nights.size() - kHoursNights : 0;
  for (std::size_t i = first; i < nights.size(); ++i) {
    const NightRecord& night = nights[i];
    ++sums.nights;
    if (!night.hours_known) {
      // Such a night counts in `nights` but adds nothing to the hours; its calls are kept apart so
      // that the plain text can say how many are missing.
      sums.calls_left_out += night_calls(night);
      continue;
    }
    ++sums.with_hours;
    // An empty first_date means that no night with hours came yet, while last_date is overwritten
    // by each later one; both rely on the nights coming in file order.
    if (sums.first_date.empty()) sums.first_date = shown_night_date(night);
    sums.last_date = shown_night_date(night);
    // The bound is inclusive to take in the kNoHour entry after the 24 hours.
    for (std::size_t h = 0; h <= kHoursOfDay; ++h) sums.calls[h] += night.counts.calls_by_hour[h];
  }
  return sums;
}

std::string history_hours(const std::vector<NightRecord>& nights) {
  const NightsByHour sums = sum_by_hour(nights);
  if (sums.nights == 0) return "No nights counted yet.\n";
  std::string text;
  // Returns before the table, since rows of zeros would read as hours in which nobody called.
  if (sums.with_hours == 0) {
    return "Calls by hour of day: none of " + nights_text(sums.nights) + " holds them.\n" +
           (sums.nights == 1 ? "It was" : "They were") +
           " counted before the history kept the calls by hour (" +
           plural(sums.calls_left_out, "call", "calls") + ").\n";
  }
  // The count is of all the nights looked at, but the dates span only those with hours; a single
  // such date is written once.
  text += "Calls by hour of day, " + nights_text(sums.nights) + ": " + sums.first_date +
          (sums.first_date != sums.last_date ? " to " + sums.last_date : "") + "\n";
  if (sums.with_hours < sums.nights) {
    const std::size_t without = sums.nights - sums.with_hours;
    text += std::to_string(without) + (without == 1 ? " night was" : " nights were") +
            " counted before the history kept the calls by hour: " +
            plural(sums.calls_left_out, "call", "calls") + "\nleft out.\n";
  }
  text += "\n";
  // Includes the calls without a readable hour, so the shares of the 24 hours and of that extra
  // row together make up the whole, apart from rounding.
  const double total = sums.calls_with_hours();
  constexpr std::size_t kLabel = 18;
  constexpr std::size_t kCalls = 11;
  constexpr std::size_t kShare = 8;
  const auto share = [total](double calls) {
    char out[32];
    std::snprintf(out, sizeof out, "%.1f%%", total > 0 ? 100 * calls / total : 0.0);
    // Without any calls a share has no meaning, so the column shows "-" instead of 0.0%.
    return total > 0 ? std::string(out) : std::string("-");
  };
  text += left("Hour", kLabel) + right("Calls", kCalls) + right("Share", kShare) + "\n";
  for (std::size_t h = 0; h < kHoursOfDay; ++h) {
    text += left(hour_span(h), kLabel) + right(whole(sums.calls[h]), kCalls) +
            right(share(sums.calls[h]), kShare) + "\n";
  }
  text += left("No readable hour", kLabel) + right(whole(sums.calls[kNoHour]), kCalls) +
          right(share(sums.calls[kNoHour]), kShare) + "\n";
  text += left("All calls", kLabel) + right(whole(total), kCalls) + "\n";

  const std::size_t busiest = sums.busiest_hour();
  const double most = sums.calls[busiest];
  text += "\n";
  // The total may still be above 0 here, when no call had a readable hour; the table stays and
  // only the chart, which would have no scale, is left out.
  if (most == 0) return text + "No call of these nights gave a readable hour.\n";
  text += "Calls by hour of day; the tallest bar is " + hour_span(busiest) + ", " +
          plural(most, "call", "calls") + ".\n";
  for (int row = 0; row < kPlainChartRows; ++row) {
    // Rows are written from the top down. A bar of 5 steps is higher than `below` for the values 4
    // to 0, so it fills the five lowest rows.
    const int below = kPlainChartRows - 1 - row;
    std::string line = std::string(kPlainMargin, ' ') + "|";
    for (std::size_t h = 0; h < kHoursOfDay; ++h) {
      line += bar_steps(sums.calls[h], most, kPlainChartRows) > below ? " ##" : "   ";
    }
    text += without_trailing_blanks(line) + "\n";
  }
  text += std::string(kPlainMargin, ' ') + "+" + std::string(3 * kHoursOfDay, '-') + "\n";
  // Blanks for the margin and the axis, so that with the blank before each label hour h starts at
  // column 5 + 3h, under its bar.
  std::string labels(kPlainMargin + 1, ' ');
  for (std::size_t h = 0; h < kHoursOfDay; ++h) {
    labels += ' ';
    labels += two_digits(h);
  }
  return text + labels + "\n";
}

std::string history_hours_bulletin(const std::string& bbs_name,
                                   const std::vector<NightRecord>& nights) {
  const NightsByHour sums = sum_by_hour(nights);
  // For an empty history this is hour 0 with 0 calls; the tests of `most` below keep it from being
  // shown as a busiest hour.
  const std::size_t busiest = sums.busiest_hour();
  const double most = sums.calls[busiest];
  std::string subtitle;
  if (sums.nights == 0) {
    subtitle = "No nights counted yet";
  } else if (sums.with_hours == 0) {
    subtitle = "Best time to call: no calls by hour counted yet";
  } else {
    subtitle = "Best time to call: calls by hour of day, " + nights_text(sums.with_hours);
    if (sums.with_hours < sums.nights) {
      subtitle = "Calls by hour of day, " + nights_text(sums.with_hours) + " (" +
                 std::to_string(sums.nights - sums.with_hours) + " before them kept none)";
    }
  }
  std::vector<std::string> lines;
  // Columns before the first bar: as the nights' bulletin, the scale's place, a blank and
  // the axis; each bar is two columns wide, a blank between two.
  const std::string margin(6, ' ');
  for (int row = 0; row < kChartRows; ++row) {
    const int below = kChartRows - 1 - row;  // whole rows under this one
    std::string line = kLabelColour + margin + kVerticalLine;
    const char* colour = nullptr;
    std::string bars;
    for (std::size_t h = 0; h < kHoursOfDay; ++h) {
      // Heights are counted in half rows here, two steps to each chart row, while `below` still
      // counts whole rows.
      const char cell = bar_cell(bar_steps(sums.calls[h], most, 2 * kChartRows), below);
      // Colour is written only ahead of a drawn cell. A sequence after the last bar would hide the
      // blanks before it from without_trailing_blanks.
      if (cell != ' ') {
        const char* wanted = h == busiest ? kPeakColour : kBarColour;
        if (wanted != colour) {
          bars += wanted;
          colour = wanted;
        }
      }
      bars += std::string(2, cell);
      if (h + 1 < kHoursOfDay) bars += ' ';
    }
    lines.push_back(line + without_trailing_blanks(bars));
  }
  lines.push_back(kLabelColour + std::string("     0 ") + kCorner +
                  std::string(3 * kHoursOfDay - 1, kHorizontalLine));
  // Each hour under its bar: the busiest in the busiest bar's red, the quietest ones, the
  // best time to call, in green.
  const auto [quiet_first, quiet_length] = sums.quietest_hours();
  // Starts in the label colour, which label_colour below records, so a sequence is written only
  // where the colour changes.
  std::string labels = kLabelColour + std::string(margin.size() + 1, ' ');
  const char* label_colour = kLabelColour;
  for (std::size_t h = 0; h < kHoursOfDay; ++h) {
    // Counts how far the hour lies after the start of the stretch, round midnight. For a start of
    // 22 and a length of 5, hour 1 gives 27 - 22 = 3 and is quiet; hour 3 gives 5 and is not.
    // Adding 24 first keeps the unsigned difference from wrapping.
    const bool quiet = (h + kHoursOfDay - quiet_first) % kHoursOfDay < quiet_length;
    // The order matters: without calls the quiet stretch is the whole day and would turn every
    // label green, and when all hours have equally many calls the busiest one is in that stretch
    // too but keeps its own colour.
    const char* wanted = most == 0      ? kLabelColour
                         : h == busiest ? kPeakColour
                         : quiet        ? kQuietColour
                                        : kLabelColour;
    if (wanted != label_colour) {
      labels += wanted;
      label_colour = wanted;
    }
    labels += two_digits(h);
    if (h + 1 < kHoursOfDay) labels += ' ';
  }
  lines.push_back(labels);
  if (most > 0) {
    // The stretch may pass midnight: 22 + 5 - 1 = 26 becomes hour 2, shown as ending at 02:59.
    const std::size_t last = (quiet_first + quiet_length - 1) % kHoursOfDay;
    const double quiet = sums.calls[quiet_first];
    Styled best;
    best.add(kTitleColour, " Best time to call ");
    best.add(kQuietColour, two_digits(quiet_first) + ":00-" + two_digits(last) + ":59");
    best.add(kTextColour,
             quiet_length == 1
                 ? ", the quietest hour (" + plural(quiet, "call", "calls") + ")"
                 : ", the quietest hours (" + plural(quiet, "call", "calls") + " an hour)");
    lines.push_back(best.bytes);
    Styled busy;
    busy.add(kTitleColour, " Busiest hour ");
    busy.add(kPeakColour, hour_span(busiest));
    busy.add(kTextColour, " (" + plural(most, "call", "calls") + ")");
    busy.add(kTitleColour, "   Calls in these nights ");
    busy.add(kTextColour, whole(sums.calls_with_hours()));
    const std::string no_hour = ", " + whole(sums.calls[kNoHour]) + " without an hour";
    // The addition is dropped whole when the line has no room for it, as happens with counts of
    // nine or ten digits.
    if (sums.calls[kNoHour] > 0 && busy.width + no_hour.size() <= kBulletinWidth) {
      busy.add(kTextColour, no_hour);
    }
    lines.push_back(busy.bytes);
  } else {
    // This branch adds two lines as the one above does, so the bulletin's length doesn't depend on
    // whether there were calls.
    lines.push_back(std::string(kTextColour) + " " +
                    (sums.nights == 0       ? "The chart fills as the nights are counted"
                     : sums.with_hours == 0 ? "These nights were counted before the hours were kept"
                                            : "No call of these nights gave a readable hour"));
    lines.push_back(std::string(kTitleColour) + " Calls in these nights" + kTextColour + " " +
                    whole(sums.calls_with_hours()));
  }
  return bulletin_text(bbs_name, subtitle, lines);
}

}  // namespace kestro
