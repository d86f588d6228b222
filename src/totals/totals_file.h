#pragma once

#include <string>

#include "scan/call_tally.h"
#include "scan/scan_period.h"
#include "textio/file_system.h"
#include "totals/prior_totals.h"

namespace kestro {

/// The totals file's name, joined to `data_dir` with nothing between.
inline constexpr const char* kTotalsFileName = "KESTRO.DAT";

/// Reads the 31 fields of `data_dir` + "KESTRO.DAT": the counts into `prior`, the stored
/// period start into `period` (replacing this log's day and year) and the spare text into
/// `extras`. A missing file throws RunError(file_not_found).
void load_totals(FileSystem& fs, const std::string& data_dir, PriorTotals& prior,
                 ScanPeriod& period, TotalsExtras& extras);

/// Adds every prior value into its field, each sum rounded to the field's type.
void merge_totals(const PriorTotals& prior, CallTally& tally, TotalsExtras& extras);

/// Writes the counts as the new totals, replacing the file as a whole.
void save_totals(FileSystem& fs, const std::string& data_dir, const CallTally& tally,
                 const ScanPeriod& period, const TotalsExtras& extras);

}  // namespace kestro
