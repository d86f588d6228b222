// The scan of an activity log in chunks against the scan front to back, over any bytes,
// cut into chunks at random: any thread count from 1 to 16, pieces of any size from one
// byte up (at most 512 of them), reads by position that deliver fewer bytes than asked
// for. Every field of the tally, the period and the call state must come out with the
// same bits, or both scans must fail alike.
//
// Input: a thread byte, two piece-size bytes, a read-size byte (see read_caps), a byte
// that gives the last call day coming in and a count near the limit of a single, then
// the log.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "files/run_error.h"
#include "fuzz_support.h"
#include "scan/parallel_scan.h"
#include "testing/memory_file_system.h"

namespace kestro::fuzz {
namespace {

/// A MemoryFileSystem whose reads by position are cut to the next of `caps`; several
/// threads may read at once.
class ChoppyPositionalReads : public MemoryFileSystem {
 public:
  explicit ChoppyPositionalReads(std::vector<std::size_t> caps) : caps_(std::move(caps)) {}

  std::size_t read_at(FileHandle file, std::uint64_t offset, char* buffer,
                      std::size_t size) override {
    if (!caps_.empty()) {
      const std::size_t cap = caps_[next_.fetch_add(1) % caps_.size()];
      if (cap != 0 && cap < size) size = cap;
    }
    return MemoryFileSystem::read_at(file, offset, buffer, size);
  }

 private:
  std::vector<std::size_t> caps_;
  std::atomic<std::size_t> next_{0};
};

struct Scanned {
  std::optional<ErrorKind> failure;
  CallTally tally;
  ScanPeriod period;
  CallState call;
  float last_call_day = 0;
};

/// The bits of every field, in one text.
std::string bits_of(const Scanned& s) {
  std::string out;
  auto add = [&](std::uint64_t bits) { out += std::to_string(bits) + ' '; };
  auto single = [&](float value) { add(std::bit_cast<std::uint32_t>(value)); };
  if (s.failure) return "failure " + std::to_string(static_cast<int>(*s.failure));
  for (const TallyCounter& counter : kTallyCounters) single(s.tally.*counter.field);
  single(s.tally.call_days);
  for (float calls : s.tally.calls_by_hour) single(calls);
  add(std::bit_cast<std::uint64_t>(s.tally.minutes_used));
  out += s.period.from_month_text + '|' + s.period.to_month_text + '|';
  for (float value :
       {s.period.from_day, s.period.from_year, s.period.to_day, s.period.to_year, s.call.logon_hour,
        s.call.logon_minute, s.call.logoff_hour, s.call.logoff_minute, s.call.in_call,
        s.call.called_at_column, s.last_call_day}) {
    single(value);
  }
  out += s.call.fractional_minutes ? "fractional" : "whole";
  return out;
}

Scanned scan(const std::string& log, const std::vector<std::size_t>& caps,
             const ParallelScanSettings& settings, const CallTally& tally, float last_call_day) {
  ChoppyPositionalReads fs(caps);
  fs.put("ACTIVITY.LOG", log);
  Scanned s;
  s.tally = tally;
  try {
    s.last_call_day =
        scan_log_in_parallel(fs, "ACTIVITY.LOG", last_call_day, s.tally, s.period, s.call, settings)
            .last_call_day;
  } catch (const RunError& error) {
    s.failure = error.kind();
  }
  check(fs.open_count() == 0, "the log is left open");
  return s;
}

}  // namespace
}  // namespace kestro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestro;
  using namespace kestro::fuzz;
  FuzzInput input(data, size);
  ParallelScanSettings settings;
  settings.threads = 1 + input.byte() % 16;
  settings.piece_size = 1 + input.byte() + 256u * (input.byte() % 16);
  const std::vector<std::size_t> caps = read_caps(input.byte());
  const std::uint8_t entry = input.byte();
  CallTally tally;
  // Now and then a count a little below 2^24, where a single stops counting by one.
  if (entry & 0x80) tally.bltns_read = 16777216.0f - (entry & 0x0f);
  const float last_call_day = static_cast<float>(entry % 32);
  const std::string log(input.rest());
  // No more than about 512 pieces (the last ones of a log are smaller), so that one input
  // stays quick to scan.
  settings.piece_size = std::max<std::size_t>(settings.piece_size, log.size() / 512 + 1);

  ParallelScanSettings front_to_back;
  front_to_back.smallest_log = std::numeric_limits<std::uint64_t>::max();
  const Scanned model = scan(log, caps, front_to_back, tally, last_call_day);
  const Scanned chunked = scan(log, caps, settings, tally, last_call_day);
  const std::string expected = bits_of(model);
  const std::string found = bits_of(chunked);
  if (found != expected) finding("the scan in chunks differs", expected + "\n" + found);
  return 0;
}
