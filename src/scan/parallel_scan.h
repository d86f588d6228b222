#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "files/file_system.h"
#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/scan_log.h"
#include "scan/scan_period.h"
#include "textio/byte_source.h"

namespace kestro {

/// How a scan went through the log: shared out in chunks, or front to back and why.
enum class ScanRoute {
  /// In chunks, on as many threads as were asked for (or as there were pieces).
  chunked,
  /// Front to back: the log is smaller than `smallest_log`.
  small_log,
  /// Front to back: the file system reads this log front to back only.
  front_to_back_only,
  /// Front to back: no line start (see LineStart) follows line 1.
  no_line_start,
  /// Front to back: the log is too large for the sums of minutes to be certain.
  large_log,
  /// Scanned in chunks, then again front to back: `door_use` could reach 2^24, a count
  /// came in at 2^24 or more, or a chunk held 2^24 lines or more.
  counter_limit,
  /// Scanned in chunks, then again front to back: a call whose minutes are not a whole
  /// number (a time such as .5 was read).
  fractional_minutes,
  /// Scanned in chunks, then again front to back: a chunk with many log-offs before its
  /// first start time.
  early_logoffs,
};

struct ParallelScanSettings {
  /// Threads to scan with (the calling thread is one of them); 1 scans the chunks one
  /// after the other on the calling thread.
  unsigned threads = 1;
  /// The size of the pieces the log is handed out in; 0 lets the scan choose. On more
  /// than one thread the last pieces, one such piece's worth for each thread, are cut a
  /// quarter of this size.
  std::size_t piece_size = 0;
  /// Smaller logs are scanned front to back.
  std::uint64_t smallest_log = 0;
};

struct ParallelScanResult {
  /// The day of the month of the last call date counted.
  float last_call_day = 0;
  ScanRoute route = ScanRoute::chunked;
  /// Chunks put together (0 for a scan front to back).
  std::size_t chunks = 0;
};

/// Scans the activity log at `log_path` as `scan_log` does, with the same results bit for
/// bit, but shares the lines after line 1 out among threads when it can: the log is read
/// by position in pieces, each piece scanned from its first line start on without
/// knowing what came before, and the chunks put together in file order. Whether that
/// gives exactly what a scan front to back gives is decided before the result is used;
/// when it may not, the log is scanned again front to back.
/// With `scanned`, the log's size and digest (LogDigest's) are given there too, taken in
/// the same reads as the scan.
ParallelScanResult scan_log_in_parallel(FileSystem& fs, const std::string& log_path,
                                        float last_call_day, CallTally& tally, ScanPeriod& period,
                                        CallState& call, const ParallelScanSettings& settings,
                                        ScannedLog* scanned = nullptr);

/// The same over a log already open, which stays open. With `scanned`, the size scanned
/// is given there, and the digest too when `with_digest` (always for a log read front to
/// back only, whose bytes cannot be had again). The whole pieces of `known` (the hashes
/// of the log's first bytes, read before) are taken into the digest as they are, and not
/// hashed again.
ParallelScanResult scan_log_in_parallel(FileSystem& fs, FileBytes& log, float last_call_day,
                                        CallTally& tally, ScanPeriod& period, CallState& call,
                                        const ParallelScanSettings& settings, ScannedLog* scanned,
                                        bool with_digest, const PieceHashes* known = nullptr);

/// The CPUs this process may run on.
unsigned available_cpus();

}  // namespace kestro
