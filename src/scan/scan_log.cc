#include "scan/scan_log.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "files/run_error.h"
#include "scan/classify_line.h"
#include "scan/log_pieces.h"
#include "scan/parallel_scan.h"
#include "textio/byte_source.h"
#include "textio/text_reader.h"

namespace kestro {

namespace {

/// Below this a log is scanned front to back: starting threads would cost more than they
/// save (a log of 1 MB takes about a millisecond).
constexpr std::uint64_t kSmallestParallelLog = std::uint64_t{4} << 20;

/// `size`, where known, is the log's: one too small to share out among threads is scanned
/// without asking how many CPUs there are.
ParallelScanSettings whole_log_settings(std::optional<std::uint64_t> size = std::nullopt) {
  ParallelScanSettings settings;
  settings.threads = size && *size < kSmallestParallelLog ? 1 : available_cpus();
  settings.smallest_log =
      settings.threads > 1 ? kSmallestParallelLog : std::numeric_limits<std::uint64_t>::max();
  return settings;
}

}  // namespace

float scan_log(FileSystem& fs, const std::string& log_path, float last_call_day, CallTally& tally,
               ScanPeriod& period, CallState& call, ScannedLog* scanned) {
  return scan_log_in_parallel(fs, log_path, last_call_day, tally, period, call,
                              whole_log_settings(), scanned)
      .last_call_day;
}

float scan_log(FileSystem& fs, FileBytes& log, float last_call_day, CallTally& tally,
               ScanPeriod& period, CallState& call, ScannedLog* scanned, bool with_digest,
               const PieceHashes* known) {
  return scan_log_in_parallel(fs, log, last_call_day, tally, period, call,
                              whole_log_settings(log.size()), scanned, with_digest, known)
      .last_call_day;
}

float scan_log_from(FileSystem& fs, FileBytes& file, std::uint64_t offset, bool after_line_end,
                    float last_call_day, CallTally& tally, ScanPeriod& period, CallState& call,
                    PieceHashes* digest, std::optional<std::uint64_t>& end_mark) {
  const std::optional<std::uint64_t> size = file.size();
  if (!size) throw RunError(ErrorKind::file_failure);
  std::uint64_t begin = offset;
  if (after_line_end) {
    char byte = 0;
    while (begin < *size && fs.read_at(file.file(), begin, &byte, 1) == 1 && byte == '\n') ++begin;
  }
  // With a digest, the log as far as its size was known when it was compared: bytes the
  // board appends meanwhile are the next run's, which goes on from that size.
  const std::uint64_t end = digest ? std::min(*size, digest->size()) : *size;
  LogPiece rest(fs, file.file(), begin, end);
  std::optional<PieceStream> stream;
  if (digest) {
    stream.emplace(*digest);
    stream->begin(begin);
    rest.set_digest(&*stream);
  }
  TextReader lines(rest);
  lines.for_each_line(
      [&](std::string_view line) { classify_read_line(line, tally, call, period, last_call_day); });
  if (lines.met_end_mark()) end_mark = begin + lines.end_mark_position();
  close_file(lines);
  // The pieces wholly before `begin` are the recorded ones; any piece no read saw is read now.
  if (digest) digest->fill_missing(fs, file.file());
  return last_call_day;
}

}  // namespace kestro
