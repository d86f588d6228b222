#pragma once

#include <functional>
#include <utility>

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

/// A steady clock that moves only when slept on, and then at once by the whole pause.
class FakeSteadyClock : public SteadyClock {
 public:
  double seconds() override { return now_; }
  void sleep(double seconds) override {
    now_ += seconds;
    ++sleeps_;
    if (after_sleep_) after_sleep_(now_);
  }
  /// Calls `after_sleep` with the time reached after each pause: what another process
  /// does meanwhile.
  void set_after_sleep(std::function<void(double now)> after_sleep) {
    after_sleep_ = std::move(after_sleep);
  }
  int sleeps() const { return sleeps_; }

 private:
  double now_ = 1000;
  int sleeps_ = 0;
  std::function<void(double)> after_sleep_;
};

}  // namespace kestro
