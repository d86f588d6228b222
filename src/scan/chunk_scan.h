#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/scan_period.h"
#include "textio/text_reader.h"

namespace kestro {

/// The time of a log-off line that came before any start time in its chunk: its minutes
/// depend on the start time that the chunks before it leave.
struct EarlyLogoff {
  float hour = 0;
  float minute = 0;
};

/// What one chunk of a log (a run of whole lines from a line start on, see LineStart)
/// counts when it is scanned without knowing what came before it. Whatever depends on
/// the state coming in is set aside, for the chunks to be put together in file order.
struct ChunkScan {
  /// The chunk's counts. Its early denials (below) are in `bad_name_used`; its early
  /// log-offs' minutes are not in `minutes_used`; its first call date counts a call day.
  CallTally tally;
  /// The call state the chunk leaves; its flags tell which fields a line of the chunk
  /// set. The log-off fields are known only when a log-off came after the first start
  /// time.
  CallState call;
  /// The period end of the chunk's last call date, when it has one.
  ScanPeriod period;
  /// The day of the chunk's last and first call dates, when it holds one (the last is
  /// then the first or a later one).
  float last_call_day = 0;
  std::optional<float> first_call_day;
  /// Denials before the chunk's first call or log-off line: the first of them ends a call
  /// in progress when one is.
  std::uint32_t early_denials = 0;
  /// Whether a call or log-off line came, so that `call.in_call` is the chunk's own.
  bool in_call_known = false;
  /// Log-offs before the chunk's first start time, in file order.
  std::vector<EarlyLogoff> early_logoffs;
  /// More early log-offs than are kept: no ordinary log has them.
  bool too_many_early_logoffs = false;
  /// A call's minutes were not a whole number (a time such as '.5' was read): sums of
  /// such minutes depend on their order. Whole minutes add exactly in any order: a chunk
  /// of fewer than 2^24 lines holds fewer than 2^24 log-offs, each of less than 2^13
  /// minutes, so none of its sums passes 2^37.
  bool fractional_minutes = false;
  /// The lines of the chunk: a line raises a count by one at most, so with fewer than
  /// 2^24 lines no count of the chunk can have passed the point where a single stops
  /// counting by one. (Lines, not bytes: a chunk of many MiB, where a long stretch holds
  /// no line start, still has its counts put together.)
  std::uint64_t lines = 0;
  /// Where a Ctrl-Z ended the log within the chunk (from the log's first byte), if one did.
  std::optional<std::uint64_t> end_mark;
};

/// Early log-offs kept per chunk.
inline constexpr std::size_t kEarlyLogoffLimit = 1024;

/// Classifies every line that `reader` holds, from a line start to its end, into `chunk`.
void scan_chunk(TextReader& reader, ChunkScan& chunk);

}  // namespace kestro
