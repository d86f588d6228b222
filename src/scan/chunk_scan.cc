#include "scan/chunk_scan.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "scan/classify_line.h"

namespace kestro {

namespace {

/// Stands for a value the chunk does not know yet. No line gives it: every time and date
/// of a line is a number value, never NaN; and NaN compares unequal to every day, so the
/// chunk's first call date always counts a call day, which putting the chunks together
/// takes back when the day before it was the same.
constexpr float kUnknown = std::numeric_limits<float>::quiet_NaN();

bool is_unknown(float value) { return std::isnan(value); }

/// Whether a time the scan stored is unknown or a whole number.
bool whole_or_unknown(float value) {
  return is_unknown(value) ||
         (std::fabs(value) < 1e6f && static_cast<float>(static_cast<int>(value)) == value);
}

/// Watches the four times of the call state: a call's minutes come from them alone, so
/// while every value they take is whole, every call's minutes are whole.
class TimeWatch {
 public:
  explicit TimeWatch(const CallState& call) : call_(call) { seen_ = times(); }

  /// After each line: false once a time that is not whole has been stored.
  void check(bool& fractional) {
    const Times now = times();
    if (now == seen_) return;
    seen_ = now;
    if (!whole_or_unknown(call_.logon_hour) || !whole_or_unknown(call_.logon_minute) ||
        !whole_or_unknown(call_.logoff_hour) || !whole_or_unknown(call_.logoff_minute)) {
      fractional = true;
    }
  }

 private:
  /// The bits of the four times (NaN compares by its bits here).
  struct Times {
    std::uint32_t bits[4];
    bool operator==(const Times&) const = default;
  };
  Times times() const {
    return {{std::bit_cast<std::uint32_t>(call_.logon_hour),
             std::bit_cast<std::uint32_t>(call_.logon_minute),
             std::bit_cast<std::uint32_t>(call_.logoff_hour),
             std::bit_cast<std::uint32_t>(call_.logoff_minute)}};
  }

  const CallState& call_;
  Times seen_;
};

}  // namespace

void scan_chunk(TextReader& reader, ChunkScan& chunk) {
  CallTally& tally = chunk.tally;
  CallState& call = chunk.call;
  call = CallState{kUnknown, kUnknown, kUnknown, kUnknown, 0, kUnknown};
  chunk.last_call_day = kUnknown;
  chunk.first_call_day = kUnknown;
  TimeWatch watch(call);

  // The opening stretch, line by line, until the chunk knows whether a call is in
  // progress, its start time and its call day. With `in_call` 0 and no log-off time yet,
  // a denial counts as a bad name; with no start time, a log-off's minutes come out NaN.
  bool in_call_open = true;
  bool start_open = true;
  bool day_open = true;
  while ((in_call_open || start_open || day_open) && !reader.at_end_of_file()) {
    const std::string_view line = reader.read_line();
    const float bad_names_before = tally.bad_name_used;
    const double minutes_before = tally.minutes_used;
    classify_line(line, tally, call, chunk.period, chunk.last_call_day);
    ++chunk.lines;
    if (in_call_open) {
      // A call line sets `in_call`, a log-off line its time; a denial in the same line
      // after a log-off already knows that no call is in progress.
      if (call.in_call != 0 || !is_unknown(call.logoff_hour)) {
        in_call_open = false;
        chunk.in_call_known = true;
      } else if (tally.bad_name_used != bad_names_before) {
        ++chunk.early_denials;
      }
    }
    if (start_open) {
      if (!is_unknown(call.logon_hour)) {
        start_open = false;
        // From here on the chunk's log-offs are its own.
        call.logoff_hour = kUnknown;
        call.logoff_minute = kUnknown;
      } else if (std::isnan(tally.minutes_used)) {
        if (chunk.early_logoffs.size() < kEarlyLogoffLimit) {
          chunk.early_logoffs.push_back({call.logoff_hour, call.logoff_minute});
        } else {
          chunk.too_many_early_logoffs = true;
        }
        tally.minutes_used = minutes_before;
        // Its log-off time is put together with the start time coming in.
        call.logoff_hour = kUnknown;
        call.logoff_minute = kUnknown;
      }
    }
    if (day_open && !is_unknown(chunk.last_call_day)) {
      day_open = false;
      chunk.first_call_day = chunk.last_call_day;
    }
    watch.check(chunk.fractional_times);
  }

  reader.for_each_line([&](std::string_view line) {
    classify_line(line, tally, call, chunk.period, chunk.last_call_day);
    ++chunk.lines;
    watch.check(chunk.fractional_times);
  });
}

}  // namespace kestro
