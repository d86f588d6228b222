/*
 * Converts seconds to clock ticks, rounding down: 1 second gives 18 ticks.
 */
#include "textio/clock.h"

#include <cmath>

namespace kestro {

std::int64_t ticks_for_seconds(double seconds_since_midnight) {
  return static_cast<std::int64_t>(std::floor(seconds_since_midnight * kTicksPerSecond));
}

}  // namespace kestro
