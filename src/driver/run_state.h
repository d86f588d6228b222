#pragma once

#include <optional>
#include <string>

#include "driver/board_config.h"
#include "report/report_figures.h"
#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/scan_period.h"
#include "totals/history_file.h"
#include "totals/prior_totals.h"
#include "totals/totals_file.h"

namespace kestro {

/// Everything a run knows, owned by the driver for the whole run; each step reads and
/// updates it in place.
struct RunState {
  std::string banner_text;
  BoardConfig config;
  CallTally tally;
  ScanPeriod period;
  CallState call;
  PriorTotals prior;
  TotalsExtras extras;
  /// KESTRO.DAT as the history's check read it, under the run's lock: the merge takes it
  /// from here rather than reading it again.
  std::optional<StoredTotals> stored_totals;
  /// 1 for the daily reports, 2 for the system-to-date reports.
  int report_pass = 0;
  std::string plain_out_path;
  std::string ansi_out_path;
  ReportFigures figures;
  /// The board's history of nights (off where it keeps none), and this night's record.
  History history;
  NightRecord night;
};

}  // namespace kestro
