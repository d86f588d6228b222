#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/exit_status.h"
#include "files/file_system.h"
#include "textio/program_settings.h"
#include "totals/history_file.h"

namespace kestro {

class BoardLocks;

/// What --history shows: the table of the last nights or of all, the records as CSV or
/// JSON, the callers' bulletin, the nights summed by month as a table or as JSON, the
/// calls by hour of day as a table or a bulletin (driver/history_hours.cc), or the
/// board's web page (driver/history_page.cc).
enum class HistoryView {
  table,
  all,
  csv,
  json,
  ansi,
  months,
  json_months,
  hours,
  ansi_hours,
  html
};

/// Where a view's text goes, a piece at a time; false when a piece could not be written.
using ViewOutput = std::function<bool(std::string_view)>;

/// What a view gave: status 0 and its text written to the output, or a status and why
/// not (a message for diagnostic_line), with nothing written unless the history changed
/// while it was read.
struct HistoryAnswer {
  int status = 0;
  std::string refusal;
  /// The output refused a piece of the text: the view stopped there.
  bool write_failed = false;
};

/// Reads KESTRO.CFG as a run does, then the history in its data directory, and writes the
/// view to `out`. Opens nothing for writing; with `locks` (shared ones), the lock files of
/// KESTRO.CFG and then of KESTRO.DAT are locked where they are there, so that a view waits
/// for a run that changes the board (status kLockHeldStatus, with no refusal of its own,
/// once the wait gives up). Every record is read and checked
/// before any is written, and the file is read through a bounded buffer: once for the views
/// made of the last nights or of sums (the table, the bulletins, the months, the hours and
/// the page), twice for those of every record (all, csv and json), so that a view takes as
/// little memory for a long history as for a short one. A board without a history gives
/// kNoHistoryStatus; KESTRO.CFG that cannot be read, the status a run would end with
/// there (4); a history that cannot be read, 7.
HistoryAnswer history_answer(FileSystem& fs, HistoryView view, const ViewOutput& out,
                             BoardLocks* locks = nullptr);

/// The table, lines ended by "\n": a header row, then one row per night (the last
/// `most` of them), 79 columns wide while the figures fit their columns.
std::string history_table(const std::vector<NightRecord>& nights, std::size_t most);

/// The callers' bulletin: CP437 text with ANSI colours, CR LF ended, at most 80 columns
/// and 23 lines whatever the board's name holds; a bar chart of the calls of the last
/// kBulletinNights nights.
std::string history_bulletin(const std::string& bbs_name, const std::vector<NightRecord>& nights);

/// A callers' bulletin around the lines of its `body`: a rule, the board's name
/// (bulletin_name) and `subtitle` centred, a rule; after the body a rule and the colours
/// reset; every line CR LF ended.
std::string bulletin_text(const std::string& bbs_name, const std::string& subtitle,
                          const std::vector<std::string>& body);

/// The board's name as the bulletin shows it: each control byte (below 32, and 127) as
/// '?', so that nothing of the name moves a caller's cursor or acts on the terminal; the
/// other bytes are the bulletin's code page 437, as they are.
std::string bulletin_name(const std::string& bbs_name);

}  // namespace kestro
