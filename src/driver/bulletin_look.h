#pragma once

// What the callers' bulletins (--history=ansi and =ansi-hours) are drawn with: the
// reports' colours (report/ansi_report.cc) and code page 437's line and block characters.

#include <cstddef>

namespace kestro::bulletin_look {

inline constexpr const char* kRuleColour = "\x1B[0;32;40m";
inline constexpr const char* kTitleColour = "\x1B[1;34m";
inline constexpr const char* kTextColour = "\x1B[0;36;40m";
inline constexpr const char* kBarColour = "\x1B[1;36m";
inline constexpr const char* kPeakColour = "\x1B[1;31m";
inline constexpr const char* kLabelColour = "\x1B[0;32;40m";
/// The bold green of the reports' green figures after their bold headings.
inline constexpr const char* kQuietColour = "\x1B[1;32m";
inline constexpr const char* kReset = "\x1B[0m";
inline constexpr char kFullBlock = '\xDB';
inline constexpr char kLowerHalfBlock = '\xDC';
inline constexpr char kVerticalLine = '\xB3';
inline constexpr char kCorner = '\xC0';
inline constexpr char kHorizontalLine = '\xC4';
inline constexpr char kDoubleLine = '\xCD';
/// Rows of a chart; each row is two steps of a bar (a lower half block, a full block).
inline constexpr int kChartRows = 13;
/// The width of a bulletin's lines between its margins.
inline constexpr std::size_t kBulletinWidth = 78;

/// The cell of a bar `halves` half rows high in the chart's row with `below` whole rows
/// under it: a full block, a lower half block or a blank.
inline constexpr char bar_cell(int halves, int below) {
  return halves >= 2 * (below + 1) ? kFullBlock : halves == 2 * below + 1 ? kLowerHalfBlock : ' ';
}

}  // namespace kestro::bulletin_look
