#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/file_system.h"
#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/log_digest.h"
#include "scan/scan_period.h"
#include "textio/byte_source.h"

namespace kestro {

/// Scans the activity log at `log_path`: the period start from line 1, then every later
/// line through `classify_line`, with the results of a scan front to back. A log of a few
/// MiB or more is shared out among the CPUs this process may run on (see
/// scan_log_in_parallel); a smaller one, or any log on a single CPU, is read once, front
/// to back. `last_call_day` is the day of the month of the latest call counted by earlier
/// runs; returns it as this log leaves it. Failures (a missing log, an empty log) throw
/// RunError.
/// The log's size in bytes and the digest of those bytes (see LogDigest).
struct ScannedLog {
  std::uint64_t bytes = 0;
  std::string digest;
  /// Where the first Ctrl-Z of those bytes stands, when the digest's reads met one.
  std::optional<std::uint64_t> end_mark;
};

/// With `scanned`, the log's size and digest are taken in the scan's own reads of it.
float scan_log(FileSystem& fs, const std::string& log_path, float last_call_day, CallTally& tally,
               ScanPeriod& period, CallState& call, ScannedLog* scanned = nullptr);

/// The same over a log already open, which stays open. With `scanned`, the size scanned is
/// given there, and the digest too when `with_digest` (always for a log read front to
/// back only: its bytes cannot be had again). The whole pieces of `known`, the hashes of
/// the log's first bytes read before, go into the digest without being hashed again.
float scan_log(FileSystem& fs, FileBytes& log, float last_call_day, CallTally& tally,
               ScanPeriod& period, CallState& call, ScannedLog* scanned, bool with_digest,
               const PieceHashes* known = nullptr);

/// Scans the lines of the open log `log` (which stays open) from byte `offset` on, front
/// to back, going on
/// from the state a scan of the bytes before it left (`tally`, `period`, `call` and
/// `last_call_day`, which are updated): nothing there is taken for line 1. LFs right at
/// `offset` are passed over when `after_line_end` (a scan passes the LFs that follow a
/// line's CR). The bytes read are hashed into `digest` when one is given, and no byte past
/// its size is read, so that the night counts what its record says it counted. Returns the
/// last call day as the log leaves it; `end_mark` is where a Ctrl-Z ended it, if one did.
float scan_log_from(FileSystem& fs, FileBytes& log, std::uint64_t offset, bool after_line_end,
                    float last_call_day, CallTally& tally, ScanPeriod& period, CallState& call,
                    PieceHashes* digest, std::optional<std::uint64_t>& end_mark);

}  // namespace kestro
