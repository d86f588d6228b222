#include "scan/call_timing.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scan/line_columns.h"
#include "scan/line_words.h"

namespace kestro {

namespace {

constexpr std::string_view kCalledAt = "called at";
/// "called at" counts only when it begins in one of the first 75 columns.
constexpr std::size_t kLastCalledAtColumn = 75;

/// The index at which "called at" first begins, at most kLastCalledAtColumn - 1, with all
/// its nine characters in the line; npos when there is none.
std::size_t called_at_index(std::string_view line) {
  if (line.size() < kCalledAt.size()) return std::string_view::npos;
  const std::size_t last = std::min(kLastCalledAtColumn - 1, line.size() - kCalledAt.size());
  const char* text = line.data();
  constexpr std::uint64_t called_a = word_of(kCalledAt);
#if defined(__SSE2__)
  // A call line holds "called at" after the time and the caller's name, nearly always in
  // its first 32 columns: every "ca" there is found at once, and the first is compared in
  // full. (Any other line is searched below.)
  if (line.size() >= 40) {
    const auto pairs = [text](int at) -> std::uint32_t {
      const __m128i c = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)),
                                       _mm_set1_epi8('c'));
      const __m128i a = _mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 1)), _mm_set1_epi8('a'));
      return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(c, a)));
    };
    if (const std::uint32_t ca = pairs(0) | (pairs(16) << 16)) {
      const auto start = static_cast<std::size_t>(std::countr_zero(ca));
      if (word_at(text + start) == called_a && text[start + 8] == kCalledAt[8]) return start;
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // Eight starts at a time: the high bit of each byte of `starts` that is a 'c' is set
    // (and perhaps of a 'b' just above a 'c', which the comparison turns away).
    static constexpr std::uint64_t kOnes = 0x0101010101010101u;
    for (std::size_t at = 0; at <= last; at += 8) {
      const std::uint64_t c_bytes = word_at(text + at) ^ (kOnes * 'c');
      std::uint64_t starts = (c_bytes - kOnes) & ~c_bytes & (kOnes * 0x80);
      if (last - at < 7) starts &= (std::uint64_t{1} << (8 * (last - at + 1))) - 1;
      while (starts != 0) {
        const std::size_t start = at + static_cast<std::size_t>(std::countr_zero(starts)) / 8;
        if (word_at(text + start) == called_a && text[start + 8] == kCalledAt[8]) return start;
        starts &= starts - 1;
      }
    }
    return std::string_view::npos;
  } else {
    return line.substr(0, last + kCalledAt.size()).find(kCalledAt);
  }
}

/// The call's fields, relative to the index of "called at": hour, minute, month text, day
/// of the month and year, two characters each.
constexpr std::size_t kHourAt = 10;
constexpr std::size_t kMinuteAt = 13;
constexpr std::size_t kMonthAt = 19;
constexpr std::size_t kDayAt = 22;
constexpr std::size_t kYearAt = 25;
constexpr std::size_t kCallFieldsEnd = kYearAt + 2;

/// The characters of a word less '0' each, byte i for the character at i.
inline std::uint64_t digit_values(const char* at) { return word_at(at) ^ 0x3030303030303030u; }

/// Whether the bytes of `values` (from digit_values) that `high_nibbles` picks out, 0xf0
/// each, all stood for digits. A byte is a digit when it and it plus 6 are both below 16;
/// a carry out of a byte that is no digit can only make its neighbour fail too.
inline bool all_digits(std::uint64_t values, std::uint64_t high_nibbles) {
  return ((values | (values + 0x0606060606060606u)) & high_nibbles) == 0;
}

/// The number value of two digits at bytes `byte` and `byte` + 1 of `values`.
inline float two_digits(std::uint64_t values, int byte) {
  return static_cast<float>(((values >> (8 * byte)) & 0xff) * 10 +
                            ((values >> (8 * byte + 8)) & 0xff));
}

/// Reads the fields of a call line whose numbers are all two digits, as nearly every call
/// line's are, two words at a time; false (and nothing read) for any other. The line
/// holds kCallFieldsEnd characters from `called_at` and the month text two already.
inline bool read_call_digits(const char* called_at, CallState& call, ScanPeriod& period) {
  if constexpr (std::endian::native != std::endian::little) return false;
  // "HH:MM on" and "MM-DD-YY": byte i of each word is the character at its index + i.
  static_assert(kMinuteAt - kHourAt == 3 && kDayAt - kMonthAt == 3 && kYearAt - kMonthAt == 6);
  const std::uint64_t time = digit_values(called_at + kHourAt);
  const std::uint64_t date = digit_values(called_at + kMonthAt);
  if (!all_digits(time, 0x000000f0f000f0f0u) || !all_digits(date, 0xf0f000f0f0000000u)) {
    return false;
  }
  call.logon_hour = two_digits(time, 0);
  call.logon_minute = two_digits(time, 3);
  // The month stays text: the string's own buffer holds its two characters.
  period.to_month_text[0] = called_at[kMonthAt];
  period.to_month_text[1] = called_at[kMonthAt + 1];
  period.to_day = two_digits(date, 3);
  period.to_year = two_digits(date, 6);
  return true;
}

/// Reads the fields of any call line, each as the number value of what the line holds of
/// its two characters.
[[gnu::noinline]] void read_call_fields(std::string_view log_line, std::size_t called_at,
                                        CallState& call, ScanPeriod& period) {
  const auto c = static_cast<std::ptrdiff_t>(called_at) + 1;
  call.logon_hour = column_number(log_line, c + kHourAt, 2);
  call.logon_minute = column_number(log_line, c + kMinuteAt, 2);
  period.to_month_text.assign(column_text(log_line, c + kMonthAt, 2));
  period.to_day = column_number(log_line, c + kDayAt, 2);
  period.to_year = column_number(log_line, c + kYearAt, 2);
}

}  // namespace

void read_call_start(std::string_view log_line, CallState& call, CallTally& tally,
                     ScanPeriod& period, float& last_call_day) {
  const std::size_t found = called_at_index(log_line);
  if (found == std::string_view::npos) return;

  call.called_at_column = static_cast<float>(found + 1);
  if (log_line.size() < found + kCallFieldsEnd || period.to_month_text.size() != 2 ||
      !read_call_digits(log_line.data() + found, call, period)) {
    read_call_fields(log_line, found, call, period);
  }

  // A new call day is a change of the day of the month alone; the day carried over from
  // the previous run keeps a day it already counted from being counted twice.
  if (last_call_day != period.to_day) {
    tally.call_days += 1;
    last_call_day = period.to_day;
  }
}

void read_local_logon_time(std::string_view log_line, CallState& call) {
  // The time sits 43 columns before the end of the line. A line shorter than 44
  // characters puts the hour before column 1; that field then reads as 0 rather than
  // ending the run, because one clipped log line must not cost a whole night's
  // statistics.
  const auto length = static_cast<std::ptrdiff_t>(log_line.size());
  call.logon_hour = column_number(log_line, length - 43, 2);
  call.logon_minute = column_number(log_line, length - 40, 2);
}

void read_logoff_time(std::string_view log_line, CallState& call) {
  const auto length = static_cast<std::ptrdiff_t>(log_line.size());
  if constexpr (std::endian::native == std::endian::little) {
    // "at HH:MM": the hour in bytes 3-4 and the minute in bytes 6-7 of the last word.
    if (length >= 8) {
      const std::uint64_t time = digit_values(log_line.data() + length - 8);
      if (all_digits(time, 0xf0f000f0f0000000u)) {
        call.logoff_hour = two_digits(time, 3);
        call.logoff_minute = two_digits(time, 6);
        return;
      }
    }
  }
  call.logoff_hour = column_number(log_line, length - 4, 2);
  call.logoff_minute = column_number(log_line, length - 1, 2);
}

void add_call_minutes(CallState& call, CallTally& tally) {
  // A log-off hour below the start hour means the call ran past midnight. The same hour
  // is never taken as a wrap, so a log-off earlier in the start's hour subtracts.
  if (call.logon_hour > call.logoff_hour) call.logoff_hour += 24;

  const double logon_hour = call.logon_hour;
  const double logon_minute = call.logon_minute;
  const double logoff_hour = call.logoff_hour;
  const double logoff_minute = call.logoff_minute;
  // Both sums are formed and one is taken by its bits, without a branch: whether a call
  // stayed within its hour is no better than a coin toss to guess.
  const double within_the_hour = logoff_minute - logon_minute;
  const double over_hours =
      60 * (logoff_hour - logon_hour - 1) + (60 - logon_minute) + logoff_minute;
  const std::uint64_t take_within = std::uint64_t{0} - (logoff_hour == logon_hour);
  const std::uint64_t minutes = (std::bit_cast<std::uint64_t>(within_the_hour) & take_within) |
                                (std::bit_cast<std::uint64_t>(over_hours) & ~take_within);
  tally.minutes_used += std::bit_cast<double>(minutes);
}

}  // namespace kestro
