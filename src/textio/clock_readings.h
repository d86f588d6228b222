#pragma once

#include <string>

#include "textio/clock.h"

namespace kestro {

/// Today's date as "MM-DD-YYYY"; characters 4 and 5 are the day of the month.
std::string today_text(Clock& clock);

/// The time of day in seconds since local midnight, a whole number of clock ticks.
double seconds_since_midnight(Clock& clock);

}  // namespace kestro
