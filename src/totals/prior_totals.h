#pragma once

#include <string>

#include "scan/call_tally.h"

namespace kestro {

/// The running totals read from KESTRO.DAT, held from the load to the merge.
struct PriorTotals {
  CallTally counts;
  float spare_total = 0;
};

/// What KESTRO.DAT carries besides the counts: a text read and written back unchanged,
/// and a number carried from file to file.
struct TotalsExtras {
  std::string spare_text;
  float spare_total = 0;
};

}  // namespace kestro
