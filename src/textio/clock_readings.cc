/*
 * Turns readings of the clock into date text and seconds; each call reads the clock anew.
 */
#include "textio/clock_readings.h"

#include <cstdio>

namespace kestro {

std::string today_text(Clock& clock) {
  LocalTime now = clock.now();
  char text[16];
  // The remainders bound each number's width, so the text fits its 16 bytes.
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", now.month % 100, now.day % 100,
                now.year % 10000);
  return text;
}

double seconds_since_midnight(Clock& clock) {
  return static_cast<double>(clock.now().ticks_since_midnight) * kTickSeconds;
}

}  // namespace kestro
