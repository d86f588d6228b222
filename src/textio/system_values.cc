/*
 * Turns clock readings, counted in whole ticks since local midnight, into date text and seconds,
 * and takes such readings from the host. Each helper reads the clock it is given once per call.
 */
#include "textio/system_values.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "textio/fixed_clock.h"

namespace kestro {

std::int64_t ticks_for_seconds(double seconds_since_midnight) {
  return static_cast<std::int64_t>(std::floor(seconds_since_midnight * kTicksPerSecond));
}

std::string today_text(Clock& clock) {
  LocalTime now = clock.now();
  // Month 3, day 5, year 987 gives "03-05-0987"; the remainders keep the fields short enough for
  // the buffer.
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", now.month % 100, now.day % 100,
                now.year % 10000);
  return text;
}

double seconds_since_midnight(Clock& clock) {
  return static_cast<double>(clock.now().ticks_since_midnight) * kTickSeconds;
}

LocalTime SystemClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  localtime_r(&ts.tv_sec, &local);
  double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                   static_cast<double>(ts.tv_nsec) / 1e9;
  // A leap second must not reach a full day of ticks.
  std::int64_t ticks = ticks_for_seconds(seconds);
  // At 23:59:60 the sum is 86400 seconds, which equals day_ticks and becomes the day's last tick.
  std::int64_t day_ticks = ticks_for_seconds(86400.0);
  if (ticks >= day_ticks) ticks = day_ticks - 1;
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, ticks};
}

}  // namespace kestro
