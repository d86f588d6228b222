#include "scan/parallel_scan.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "scan/chunk_scan.h"
#include "scan/classify_line.h"
#include "scan/combine_chunks.h"
#include "scan/line_columns.h"
#include "scan/log_pieces.h"
#include "scan/thread_team.h"
#include "textio/text_reader.h"

namespace kestro {

namespace {

/// Pieces are handed out to the threads in turn, a few MiB at a time: the cores of a host
/// run at speeds that differ from moment to moment, so equal fixed shares would leave
/// some threads waiting for others.
constexpr std::size_t kLargestPiece = std::size_t{4} << 20;
constexpr std::size_t kSmallestPiece = std::size_t{1} << 20;
/// Pieces per thread, when the log is too small for the largest pieces to go round.
constexpr std::uint64_t kPiecesPerThread = 4;
/// Every log-off line is 20 characters or more and adds less than 2^13 minutes: below
/// this size no sum of minutes can pass 2^52.
constexpr std::uint64_t kLargestLog = std::uint64_t{1} << 40;

/// The log begins on the date in columns 46-53 of its first line ("06-14-89"). The line
/// is read as a field, so its columns count from its first non-blank character.
void take_period_start(std::string_view header, ScanPeriod& period) {
  period.from_month_text.assign(column_text(header, 46, 2));
  period.from_day = column_number(header, 49, 2);
  period.from_year = column_number(header, 52, 2);
}

/// Line 1, then every later line through `classify_line`, front to back.
void scan_front_to_back(TextReader& log, ScanRecords& records, bool header_read) {
  // What the field leaves of line 1 (the text after a comma) stays in the file and is
  // classified as the next line; line 1 itself is never counted.
  if (!header_read) take_period_start(read_text_field(log), records.period);
  // Each line lives in the reader's own buffer: nothing is allocated per line.
  log.for_each_line([&](std::string_view log_line) {
    classify_read_line(log_line, records.tally, records.call, records.period,
                       records.last_call_day);
  });
}

std::size_t piece_size_for(std::uint64_t bytes, unsigned threads) {
  const std::uint64_t share = bytes / (std::uint64_t{threads} * kPiecesPerThread);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(share, kSmallestPiece, kLargestPiece));
}

/// The lines after the opening stretch, cut into pieces and scanned by a team of threads.
class PieceScan {
 public:
  PieceScan(FileSystem& fs, FileHandle log, std::uint64_t begin, std::uint64_t end,
            const PieceLayout& layout, PieceHashes* digest)
      : digest_(digest),
        fs_(fs),
        log_(log),
        begin_(begin),
        end_(end),
        layout_(layout),
        pieces_(layout.pieces()),
        chunks_(pieces_),
        failures_(pieces_),
        own_starts_(pieces_),
        last_needed_(pieces_) {
    for (std::atomic<std::uint64_t>& start : own_starts_) start.store(kNotLookedFor);
  }

  /// Scans every piece up to the one where the log ends; gives the chunks in file order.
  /// A read that failed within them is thrown here.
  std::span<const ChunkScan> run(unsigned threads) {
    {
      const unsigned helpers = static_cast<unsigned>(std::min<std::size_t>(threads, pieces_)) - 1;
      ThreadTeam team(helpers);
      // A thread that cannot be had (none left) leaves fewer threads: the pieces are still
      // all scanned, and the helpers started are waited for as the team goes.
      for (unsigned i = 0; i < helpers; ++i) {
        if (!team.start([](void* scan) { static_cast<PieceScan*>(scan)->work(); }, this)) break;
      }
      work();
    }

    const std::size_t last = std::min(last_needed_.load(), pieces_ - 1);
    for (std::size_t k = 0; k <= last; ++k) {
      if (failures_[k]) std::rethrow_exception(failures_[k]);
      if (chunks_[k].end_mark) return std::span<const ChunkScan>(chunks_.data(), k + 1);
    }
    return chunks_;
  }

 private:
  void work() {
    // One reader a thread, for all the pieces it scans: a reader's buffer is asked for
    // once, and memory stays the same however many pieces a log has. It is made with the
    // thread's first piece, so that a failure to make it is that piece's.
    LogPiece piece(fs_, log_, 0, 0);
    std::optional<TextReader> lines;
    // The digest's pieces are hashed as the chunks are read, each by the thread that reads
    // its first byte.
    std::optional<PieceStream> digest;
    for (;;) {
      const std::size_t k = next_.fetch_add(1);
      if (k >= pieces_ || k > last_needed_.load()) return;
      try {
        if (!lines) lines.emplace(piece);
        if (digest_ && !digest) {
          digest.emplace(*digest_);
          piece.set_digest(&*digest);
        }
        scan_piece(k, piece, *lines);
        // The digest's piece that this chunk's end cuts is this thread's to finish.
        if (digest) digest->finish_piece(fs_, log_);
        if (chunks_[k].end_mark) need_no_more_than(k);
      } catch (...) {
        failures_[k] = std::current_exception();
        need_no_more_than(k);
      }
    }
  }

  /// Pieces after `k` are of no use: the log ends in piece `k`, or cannot be read there.
  void need_no_more_than(std::size_t k) {
    std::size_t seen = last_needed_.load();
    while (k < seen && !last_needed_.compare_exchange_weak(seen, k)) {
    }
  }

  /// The first line start after a CR of piece `k`'s own (the first piece begins at one);
  /// none when the piece holds neither such a CR nor a Ctrl-Z. Each piece's is looked for
  /// once and kept, by the piece's own thread or by a chunk before it that needs it to
  /// find its end, whichever asks first.
  std::optional<LineStart> own_start(std::size_t k) {
    if (k == 0) return LineStart{begin_, false};
    std::uint64_t known = own_starts_[k].load(std::memory_order_relaxed);
    if (known == kNotLookedFor) {
      const std::uint64_t piece_end = k + 1 < pieces_ ? layout_.piece_begin(k + 1) : end_;
      const std::optional<LineStart> found =
          line_start_within(fs_, log_, layout_.piece_begin(k), piece_end, end_);
      known = found ? found->at << 1 | std::uint64_t{found->log_ends} : kNoStart;
      own_starts_[k].store(known, std::memory_order_relaxed);
    }
    if (known == kNoStart) return std::nullopt;
    return LineStart{known >> 1, (known & 1) != 0};
  }

  /// Where the chunk of piece `k` ends: at the next piece's own line start, or, when it
  /// has none, at the first that a piece after it has.
  LineStart chunk_end(std::size_t k) {
    for (std::size_t next = k + 1; next < pieces_; ++next) {
      if (const std::optional<LineStart> start = own_start(next)) return *start;
    }
    return {end_, false};
  }

  void scan_piece(std::size_t k, LogPiece& piece, TextReader& lines) {
    // Scanned into the thread's own record and stored when done: the records of the
    // chunks lie side by side, and a count raised line by line in one of them would
    // share its cache line with the next chunk's, scanned by another thread.
    ChunkScan chunk;
    // A piece with no line start of its own has an empty chunk: the lines that cross it
    // are those of the chunk before it. Each piece's bytes are looked through once for
    // its start, so that a long stretch with no line start costs one look, not one for
    // each piece it holds, and its pieces share that look out among the threads.
    const std::optional<LineStart> start = own_start(k);
    if (start && start->log_ends) {
      chunk.end_mark = start->at;
    } else {
      const std::uint64_t begin = start ? start->at : layout_.piece_begin(k);
      const LineStart stop = start ? chunk_end(k) : LineStart{begin, false};
      const std::uint64_t end = std::max(begin, stop.at);
      piece.set_range(begin, end);
      lines.restart();
      scan_chunk(lines, chunk);
      if (lines.met_end_mark() || stop.log_ends) {
        chunk.end_mark = lines.met_end_mark() ? begin + lines.end_mark_position() : stop.at;
      }
    }
    chunks_[k] = std::move(chunk);
  }

  PieceHashes* const digest_;
  FileSystem& fs_;
  const FileHandle log_;
  const std::uint64_t begin_;
  const std::uint64_t end_;
  const PieceLayout layout_;
  const std::size_t pieces_;
  std::vector<ChunkScan> chunks_;
  std::vector<std::exception_ptr> failures_;
  /// Each piece's own line start, as its position times 2 plus 1 when the log ends there;
  /// or one of these.
  static constexpr std::uint64_t kNotLookedFor = ~std::uint64_t{0};
  static constexpr std::uint64_t kNoStart = kNotLookedFor - 1;
  std::vector<std::atomic<std::uint64_t>> own_starts_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> last_needed_;
};

ScanRoute route_of(ChunkLimit limit) {
  switch (limit) {
    case ChunkLimit::counter_limit:
      return ScanRoute::counter_limit;
    case ChunkLimit::fractional_minutes:
      return ScanRoute::fractional_minutes;
    case ChunkLimit::early_logoffs:
      return ScanRoute::early_logoffs;
    case ChunkLimit::none:
      break;
  }
  return ScanRoute::chunked;
}

}  // namespace

ParallelScanResult scan_log_in_parallel(FileSystem& fs, const std::string& log_path,
                                        float last_call_day, CallTally& tally, ScanPeriod& period,
                                        CallState& call, const ParallelScanSettings& settings,
                                        ScannedLog* scanned) {
  FileBytes file(fs, fs.open_read(log_path), log_path);
  const ParallelScanResult result = scan_log_in_parallel(
      fs, file, last_call_day, tally, period, call, settings, scanned, scanned != nullptr);
  file.close();
  return result;
}

ParallelScanResult scan_log_in_parallel(FileSystem& fs, FileBytes& file, float last_call_day,
                                        CallTally& tally, ScanPeriod& period, CallState& call,
                                        const ParallelScanSettings& settings, ScannedLog* scanned,
                                        bool with_digest, const PieceHashes* known) {
  const std::optional<std::uint64_t> size = file.size();
  // The digest of the log's bytes is taken in the scan's own reads: front to back through
  // the log's reader, or in the chunks' reads by position, each on its own thread. A log
  // read front to back only is hashed as it streams by: its bytes cannot be read again.
  // Pieces hashed before the scan are not hashed again.
  std::optional<PieceHashes> digest;
  std::optional<PieceStream> front_digest;
  std::optional<LogDigest> stream_digest;
  if (scanned && with_digest && size) {
    digest.emplace(*size);
    if (known) digest->take_whole_pieces(*known);
    front_digest.emplace(*digest);
    front_digest->begin(0);
  }
  if (scanned && !size) stream_digest.emplace();
  DigestedBytes bytes(file, front_digest ? &*front_digest : nullptr,
                      stream_digest ? &*stream_digest : nullptr);
  TextReader log(bytes);
  const ScanRecords entry{tally, period, call, last_call_day};
  ScanRecords records = entry;
  ParallelScanResult result;
  std::optional<std::uint64_t> end_mark;

  // Done when the log has been scanned front to back on `route`.
  auto finish_front_to_back = [&](TextReader& reader, ScanRoute route, bool header_read) {
    scan_front_to_back(reader, records, header_read);
    result.route = route;
    result.chunks = 0;
    if (reader.met_end_mark()) end_mark = reader.end_mark_position();
  };

  take_period_start(read_text_field(log), records.period);
  if (!size) {
    finish_front_to_back(log, ScanRoute::front_to_back_only, true);
  } else if (*size < settings.smallest_log) {
    finish_front_to_back(log, ScanRoute::small_log, true);
  } else if (*size >= kLargestLog) {
    finish_front_to_back(log, ScanRoute::large_log, true);
  } else {
    // Line 1 and the lines up to the first line start after it, front to back.
    const LineStart first = line_start_from(fs, file.file(), log.position(), *size);
    while (log.position() < first.at && !log.at_end_of_file()) {
      classify_read_line(log.read_line(), records.tally, records.call, records.period,
                         records.last_call_day);
    }
    if (first.log_ends || first.at >= *size || log.position() != first.at) {
      finish_front_to_back(log, ScanRoute::no_line_start, true);
    } else {
      const unsigned threads = std::max(1u, settings.threads);
      const std::size_t piece_size = settings.piece_size != 0
                                         ? settings.piece_size
                                         : piece_size_for(*size - first.at, threads);
      // From here on the chunks' readers take the digest's pieces.
      if (front_digest) front_digest->stop();
      PieceScan pieces(fs, file.file(), first.at, *size,
                       PieceLayout(first.at, *size, piece_size, threads),
                       digest ? &*digest : nullptr);
      const std::span<const ChunkScan> chunks = pieces.run(threads);
      const ChunkLimit limit = combine_chunks(records, chunks);
      if (limit == ChunkLimit::none) {
        result.route = ScanRoute::chunked;
        result.chunks = chunks.size();
        // The chunks end with the first whose log ends, at the first Ctrl-Z.
        if (!chunks.empty()) end_mark = chunks.back().end_mark;
      } else {
        // Again from the start, front to back, as if nothing had been scanned.
        records = entry;
        LogPiece whole(fs, file.file(), 0, *size);
        TextReader again(whole);
        finish_front_to_back(again, route_of(limit), false);
      }
    }
  }
  if (scanned) {
    if (digest) {
      // What no reader hashed: after a Ctrl-Z, in a stretch without line starts.
      digest->fill_missing(fs, file.file());
      scanned->bytes = *size;
      scanned->digest = digest->hex();
    } else if (stream_digest) {
      // The rest of the stream, past where its reader stopped (a Ctrl-Z).
      char rest[1 << 14];
      while (bytes.read(rest, sizeof rest) > 0) {
      }
      scanned->bytes = stream_digest->bytes();
      scanned->digest = stream_digest->hex();
    } else {
      scanned->bytes = *size;
    }
    scanned->end_mark = end_mark;
  }

  tally = records.tally;
  period = std::move(records.period);
  call = records.call;
  result.last_call_day = records.last_call_day;
  return result;
}

unsigned available_cpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  const int count = CPU_COUNT(&cpus);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace kestro
