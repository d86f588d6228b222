#pragma once

#include "textio/clock.h"

namespace kestro {

/// The host's clock: local date and time.
class SystemClock : public Clock {
 public:
  LocalTime now() override;
};

/// The host's monotonic clock, which a change of the date and time does not move.
class SystemSteadyClock : public SteadyClock {
 public:
  double seconds() override;
  void sleep(double seconds) override;
};

}  // namespace kestro
