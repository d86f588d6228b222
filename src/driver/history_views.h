#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "textio/file_system.h"
#include "totals/history_file.h"

namespace kestro {

/// What --history shows: the table of the last nights or of all, the records as CSV or
/// JSON, or the callers' bulletin.
enum class HistoryView { table, all, csv, json, ansi };

/// The exit status of a view asked of a board that keeps no history.
inline constexpr int kNoHistoryStatus = 66;

/// The table shows this many nights, the latest ones, unless all are asked for.
inline constexpr std::size_t kTableNights = 30;
/// The bulletin charts this many nights, the latest ones.
inline constexpr std::size_t kBulletinNights = 30;

/// What a view gives: status 0 and the text to print, or a status and why not (a message
/// for diagnostic_line).
struct HistoryAnswer {
  int status = 0;
  std::string text;
  std::string refusal;
};

/// Reads KESTRO.CFG as a run does, then the history in its data directory, and makes the
/// view. Opens nothing for writing and takes no lock: a run replaces the history whole, so
/// a view sees it before that run or after. A board without a history gives
/// kNoHistoryStatus; KESTRO.CFG that cannot be read, the status a run would end with
/// there (4); a history that cannot be read, 7.
HistoryAnswer history_answer(FileSystem& fs, HistoryView view);

/// The table, lines ended by "\n": a header row, then one row per night (the last
/// `most` of them), 79 columns wide while the figures fit their columns.
std::string history_table(const std::vector<NightRecord>& nights, std::size_t most);

/// Every record as a JSON array of objects, one a line, the numbers as numbers.
std::string history_json(const std::vector<NightRecord>& nights);

/// The callers' bulletin: CP437 text with ANSI colours, CR LF ended, at most 80 columns
/// and 24 lines; a bar chart of the calls of the last kBulletinNights nights.
std::string history_bulletin(const std::string& bbs_name, const std::vector<NightRecord>& nights);

}  // namespace kestro
