#pragma once

#include "textio/clock.h"

namespace kestro {

/// A clock that stands still, for tests.
class FixedClock : public Clock {
 public:
  explicit FixedClock(LocalTime time) : time_(time) {}
  /// A clock at the given date and time of day (seconds since midnight).
  FixedClock(int year, int month, int day, double seconds)
      : time_{year, month, day, ticks_for_seconds(seconds)} {}
  LocalTime now() override { return time_; }

 private:
  LocalTime time_;
};

}  // namespace kestro
