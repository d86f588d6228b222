#pragma once

#include <cstdint>

namespace kestro {

/// The local date and time of day, the time in whole clock ticks since midnight.
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  std::int64_t ticks_since_midnight = 0;
  /// How far local time is ahead of UTC, in seconds (negative west of Greenwich).
  int utc_offset_seconds = 0;
};

/// The clock runs at 18.20648193359375 ticks per second; one tick lasts this long.
inline constexpr double kTickSeconds = 0.05492549321979919;
inline constexpr double kTicksPerSecond = 18.20648193359375;

/// The host's clock, behind a seam so that a test can freeze it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() = 0;
};

/// Time that only goes forward, for a wait, and a way to let it pass; behind a seam so
/// that a test can let a minute go by at once.
class SteadyClock {
 public:
  virtual ~SteadyClock() = default;
  /// Seconds since a moment of its own choosing; never less than an earlier reading.
  virtual double seconds() = 0;
  /// Lets about `seconds` go by.
  virtual void sleep(double seconds) = 0;
};

/// Whole ticks for a time of day given in seconds since local midnight.
std::int64_t ticks_for_seconds(double seconds_since_midnight);

}  // namespace kestro
