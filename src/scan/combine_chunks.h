#pragma once

#include <span>

#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/chunk_scan.h"
#include "scan/scan_period.h"

namespace kestro {

/// Everything a scan carries from line to line.
struct ScanRecords {
  CallTally tally;
  ScanPeriod period;
  CallState call;
  float last_call_day = 0;
};

/// Why chunks cannot be put together into exactly what a scan front to back gives.
enum class ChunkLimit {
  none,
  /// A count that goes up and down (`door_use`) could reach 2^24, where a single stops
  /// counting by one, a count came in at that limit or past it, or a chunk held 2^24
  /// lines or more.
  counter_limit,
  /// A call's minutes may not be whole, or their sum could pass 2^52: the sum would then
  /// depend on the order of its terms.
  fractional_minutes,
  /// A chunk held more log-offs before its first start time than are kept.
  early_logoffs,
};

/// Puts the chunks that follow `records` in the log, in file order, into them: what the
/// scan of their lines would have left, had it gone on from `records`. Does so only when
/// the result is certain to be the same bit for bit; otherwise leaves `records` as they
/// are and says why.
ChunkLimit combine_chunks(ScanRecords& records, std::span<const ChunkScan> chunks);

}  // namespace kestro
