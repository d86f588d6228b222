#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "driver/history_months.h"
#include "textio/program_settings.h"
#include "totals/history_file.h"

namespace kestro {

/// A night's or a history's figures as the board's page shows them.
struct PageFigures {
  double calls = 0;
  double new_users = 0;
  double minutes = 0;
  double downloads = 0;
  double uploads = 0;
  double messages = 0;
  double door_use = 0;
};

/// The board's web page of a history (--history=html), gathered a night at a time in file
/// order, so that a history of any length takes the memory of its last kPageNights nights
/// and of a row a month:
/// one self-contained HTML5 page, in UTF-8, that asks for nothing outside itself (no
/// script, no file, no font) and follows the reader's light or dark colour scheme.
class HistoryPage {
 public:
  void add(const NightRecord& night);
  /// The page of the nights added so far, under the board's name (code page 437).
  std::string text(const std::string& bbs_name) const;

 private:
  std::size_t nights_ = 0;
  std::string first_date_;
  /// Some night is dated by its run: it counted no call, or was counted before the first
  /// call's date was kept.
  bool run_dated_ = false;
  /// The nights summed by month, and all of them together (HistoryMonths::total).
  HistoryMonths months_;
  ExactSum door_use_;
  /// The nights the charts show, the latest.
  std::deque<NightRecord> last_;
};

/// The page of `nights`, as HistoryPage gives it when they are added in order. Every date
/// is the one the other views give a night (shown_night_date): a run's date marked *.
std::string history_page(const std::string& bbs_name, const std::vector<NightRecord>& nights);

/// The board's name as the page shows it: each control byte '?' as in the bulletin
/// (bulletin_name), code page 437 as UTF-8, and what HTML would read as markup escaped.
std::string page_name(const std::string& bbs_name);

}  // namespace kestro
