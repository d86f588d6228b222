#include "scan/scan_log.h"

#include <cstdint>
#include <limits>

#include "scan/parallel_scan.h"

namespace kestro {

namespace {

/// Below this a log is scanned front to back: starting threads would cost more than they
/// save (a log of 1 MB takes about a millisecond).
constexpr std::uint64_t kSmallestParallelLog = std::uint64_t{4} << 20;

}  // namespace

float scan_log(FileSystem& fs, const std::string& log_path, float last_call_day, CallTally& tally,
               ScanPeriod& period, CallState& call, ScannedLog* scanned) {
  ParallelScanSettings settings;
  settings.threads = available_cpus();
  settings.smallest_log =
      settings.threads > 1 ? kSmallestParallelLog : std::numeric_limits<std::uint64_t>::max();
  return scan_log_in_parallel(fs, log_path, last_call_day, tally, period, call, settings, scanned)
      .last_call_day;
}

}  // namespace kestro
