#pragma once

#include "textio/clock.h"

namespace kestro {

/// The host's clock: local date and time.
class SystemClock : public Clock {
 public:
  LocalTime now() override;
};

}  // namespace kestro
