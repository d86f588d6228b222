#pragma once

// The call steps of the classifier's rules: a call line's start time and date, a local
// log-on's start time, a log-off's time and the call's minutes. The ways that nearly
// every line of a log takes are written here, so that the classifier compiles them into
// its own code; anything else goes to the general readers in call_timing.cc.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/line_words.h"
#include "scan/scan_period.h"

namespace kestro {

/// The hour of a call's start as its line gives it: 0 to 23 when readable, or one of these.
namespace call_hour {
/// The line gives an hour, but not two digits (a leading blank allowed) from 0 to 23.
inline constexpr int kUnreadable = -1;
/// A call line without "called at" in columns 1-75: it gives no hour at all.
inline constexpr int kNoCalledAt = -2;
}  // namespace call_hour

/// Finds "called at" in columns 1-75 and takes the call's start time and date from it;
/// the date moves the period end and counts a new call day when its day changed. Returns
/// the hour the line gives (call_hour), which the call counts in.
inline int read_call_start(std::string_view log_line, CallState& call, CallTally& tally,
                           ScanPeriod& period, float& last_call_day);
/// read_call_start for any line, by the general rules.
int read_call_start_in_full(std::string_view log_line, CallState& call, CallTally& tally,
                            ScanPeriod& period, float& last_call_day);
/// Start time of a local log-on, from columns counted back from the line's end. A line
/// too short to hold the hour reads it as 0 instead of ending the run, but gives no
/// readable hour: returns the hour as read_call_start does (never kNoCalledAt).
int read_local_logon_time(std::string_view log_line, CallState& call);
/// Counts a call in the hour `hour` (from read_call_start), or in the calls that give no
/// readable hour.
inline void count_call_hour(int hour, CallTally& tally) {
  tally.calls_by_hour[hour >= 0 ? static_cast<std::size_t>(hour) : kNoHour] += 1;
}
/// Log-off time from the last six characters of the line.
void read_logoff_time(std::string_view log_line, CallState& call);
/// Adds the minutes from the latest start to the latest log-off.
void add_call_minutes(CallState& call, CallTally& tally);
/// A log-off line's step: read_logoff_time, then add_call_minutes.
inline void take_logoff(std::string_view log_line, CallState& call, CallTally& tally);
/// take_logoff for any line, by the general rules.
void take_logoff_in_full(std::string_view log_line, CallState& call, CallTally& tally);

namespace call_timing {

/// The characters of a word less '0' each, byte i for the character at i.
inline std::uint64_t digit_values(const char* at) { return word_at(at) ^ 0x3030303030303030u; }

/// Whether the bytes of `values` (from digit_values) that `high_nibbles` picks out, 0xf0
/// each, all stood for digits. A byte is a digit when it and it plus 6 are both below 16;
/// a carry out of a byte that is no digit can only make its neighbour fail too.
inline bool all_digits(std::uint64_t values, std::uint64_t high_nibbles) {
  return ((values | (values + 0x0606060606060606u)) & high_nibbles) == 0;
}

/// The number values of two-digit fields at once: byte i of the result is ten times byte
/// i of `values` plus byte i + 1, for every i that `pairs` (0xffff from byte i on)
/// picks out. Those bytes are digits, 9 at most, so no byte carries into another.
inline std::uint64_t two_digit_values(std::uint64_t values, std::uint64_t pairs) {
  const std::uint64_t digits = values & pairs;
  return digits * 10 + (digits >> 8);
}

/// Byte `byte` of a word as a number.
inline int byte_of(std::uint64_t word, int byte) {
  return static_cast<int>((word >> (8 * byte)) & 0xff);
}

/// Whether `value`, less than 2^51 in size, is a whole number (NaN is not): adding and
/// taking away 1.5 x 2^52 leaves exactly the nearest whole number.
inline bool is_whole(double value) {
  constexpr double kRounder = 6755399441055744.0;  // 1.5 x 2^52
  return (value + kRounder) - kRounder == value;
}

/// The log-off time `hour`:`minute` ends the call: the hour keeps 24 more when the call
/// ran past midnight, and the minutes since the start are added, noted when they are not
/// a whole number. kWholeTime: the log-off time is two whole numbers.
template <bool kWholeTime>
inline void end_call_at(float hour, float minute, CallState& call, CallTally& tally) {
  const float logon_hour = call.logon_hour;
  // A log-off hour below the start hour means the call ran past midnight. The same hour
  // is never taken as a wrap, so a log-off earlier in the start's hour subtracts; nor is
  // any hour when no start time is known yet, so that the log-off time stays as read.
  const float logoff_hour = call.logon_known && logon_hour > hour ? hour + 24 : hour;
  call.logoff_hour = logoff_hour;
  call.logoff_minute = minute;
  call.logoff_known = true;

  const double on_hour = logon_hour;
  const double on_minute = call.logon_minute;
  const double off_hour = logoff_hour;
  const double off_minute = minute;
  // Every step of either sum is exact: each time is a single of at most 99 whose last bit
  // is worth 2^-27 or more, so every value on the way has fewer than 42 significant bits.
  const double minutes = off_hour == on_hour
                             ? off_minute - on_minute
                             : 60 * (off_hour - on_hour - 1) + (60 - on_minute) + off_minute;
  // Every time and date is a single read from two characters, so the minutes are below
  // 2^13 in size. With a log-off time of whole numbers they are 60 * off_hour +
  // off_minute less 60 * on_hour + on_minute, all in exact steps: whole exactly when that
  // start is, which is known before the log-off's line is read.
  const bool whole = kWholeTime ? is_whole(60 * on_hour + on_minute) : is_whole(minutes);
  if (!whole) [[unlikely]] {
    call.fractional_minutes = true;
  }
  tally.minutes_used += minutes;
}

/// A call line's date: a new call day is a change of the day of the month alone; the
/// day carried over from the previous run keeps a day it already counted from being
/// counted twice.
inline void count_call_day(float day, CallTally& tally, float& last_call_day) {
  if (last_call_day != day) {
    tally.call_days += 1;
    last_call_day = day;
  }
}

constexpr std::string_view kCalledAt = "called at";

/// The call's fields, relative to the index of "called at": hour, minute, month text, day
/// of the month and year, two characters each.
constexpr std::size_t kHourAt = 10;
constexpr std::size_t kMinuteAt = 13;
constexpr std::size_t kMonthAt = 19;
constexpr std::size_t kDayAt = 22;
constexpr std::size_t kYearAt = 25;
constexpr std::size_t kCallFieldsEnd = kYearAt + 2;

/// The hour of two characters of a line: two digits, or a blank and a digit, from 0 to
/// 23; call_hour::kUnreadable for anything else (fewer characters, a sign, a point, a
/// digit and a blank, 24 or more).
inline int readable_hour(std::string_view text) {
  if (text.size() != 2) return call_hour::kUnreadable;
  const char first = text[0];
  const char second = text[1];
  if (second < '0' || second > '9') return call_hour::kUnreadable;
  if (first == ' ') return second - '0';
  if (first < '0' || first > '9') return call_hour::kUnreadable;
  const int hour = (first - '0') * 10 + (second - '0');
  return hour < static_cast<int>(kHoursOfDay) ? hour : call_hour::kUnreadable;
}

}  // namespace call_timing

inline void take_logoff(std::string_view log_line, CallState& call, CallTally& tally) {
  using namespace call_timing;
  if constexpr (std::endian::native == std::endian::little) {
    // "at HH:MM": the hour in bytes 3-4 and the minute in bytes 6-7 of the last word.
    if (log_line.size() >= 8) {
      const std::uint64_t time = digit_values(log_line.data() + log_line.size() - 8);
      if (all_digits(time, 0xf0f000f0f0000000u)) {
        const std::uint64_t values = two_digit_values(time, 0xffff00ffff000000u);
        end_call_at<true>(static_cast<float>(byte_of(values, 3)),
                          static_cast<float>(byte_of(values, 6)), call, tally);
        return;
      }
    }
  }
  take_logoff_in_full(log_line, call, tally);
}

inline int read_call_start(std::string_view log_line, CallState& call, CallTally& tally,
                           ScanPeriod& period, float& last_call_day) {
  // (The benchmark's variant without_call_start_search builds the scan without this way,
  // to time what it gains: bench/RESULTS.md.)
#if defined(__SSE2__) && !defined(KESTRO_WITHOUT_CALL_START_SEARCH)
  using namespace call_timing;
  // A call line holds "called at" after the time and the caller's name, nearly always in
  // its first 32 columns, and its fields are two digits each: the first "ca" there is
  // compared in full, and the fields are read two words at a time. Any other line is
  // read in full.
  if (std::endian::native == std::endian::little && log_line.size() >= 40 &&
      period.to_month_text.size() == 2) {
    const char* text = log_line.data();
    const auto pairs = [text](int at) -> std::uint32_t {
      const __m128i c = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)),
                                       _mm_set1_epi8('c'));
      const __m128i a = _mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 1)), _mm_set1_epi8('a'));
      return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(c, a)));
    };
    const std::uint32_t ca = pairs(0) | (pairs(16) << 16);
    const auto found = static_cast<std::size_t>(std::countr_zero(ca));
    const char* called_at = text + found;
    // "HH:MM on" and "MM-DD-YY": byte i of each word is the character at its index + i.
    static_assert(kMinuteAt - kHourAt == 3 && kDayAt - kMonthAt == 3 && kYearAt - kMonthAt == 6);
    if (ca != 0 && log_line.size() >= found + kCallFieldsEnd &&
        word_at(called_at) == word_of(kCalledAt) && called_at[8] == kCalledAt[8]) {
      const std::uint64_t time = digit_values(called_at + kHourAt);
      const std::uint64_t date = digit_values(called_at + kMonthAt);
      if (all_digits(time, 0x000000f0f000f0f0u) && all_digits(date, 0xf0f000f0f0000000u)) {
        const std::uint64_t time_values = two_digit_values(time, 0x000000ffff00ffffu);
        const std::uint64_t date_values = two_digit_values(date, 0xffff00ffff000000u);
        const int hour = byte_of(time_values, 0);
        call.called_at_column = static_cast<float>(static_cast<int>(found) + 1);
        call.logon_hour = static_cast<float>(hour);
        call.logon_minute = static_cast<float>(byte_of(time_values, 3));
        call.logon_known = true;
        call.called_at_known = true;
        // The month stays text: the string's own buffer holds its two characters.
        char* month = period.to_month_text.data();
        month[0] = called_at[kMonthAt];
        month[1] = called_at[kMonthAt + 1];
        const float day = static_cast<float>(byte_of(date_values, 3));
        period.to_day = day;
        period.to_year = static_cast<float>(byte_of(date_values, 6));
        note_first_call(period);
        count_call_day(day, tally, last_call_day);
        // Two digits: a readable hour unless 24 or more.
        return hour < static_cast<int>(kHoursOfDay) ? hour : call_hour::kUnreadable;
      }
    }
  }
#endif
  return read_call_start_in_full(log_line, call, tally, period, last_call_day);
}

}  // namespace kestro
