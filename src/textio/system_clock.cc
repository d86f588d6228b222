#include "textio/system_clock.h"

#include <cmath>
#include <ctime>

namespace kestro {

LocalTime SystemClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  localtime_r(&ts.tv_sec, &local);
  double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                   static_cast<double>(ts.tv_nsec) / 1e9;
  // A leap second must not reach a full day of ticks.
  std::int64_t ticks = ticks_for_seconds(seconds);
  std::int64_t day_ticks = ticks_for_seconds(86400.0);
  if (ticks >= day_ticks) ticks = day_ticks - 1;
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, ticks,
                   static_cast<int>(local.tm_gmtoff)};
}

double SystemSteadyClock::seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void SystemSteadyClock::sleep(double seconds) {
  if (!(seconds > 0)) return;
  const double whole = std::floor(seconds);
  timespec left{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
  // A signal that interrupts the sleep only shortens this one pause of a wait.
  nanosleep(&left, nullptr);
}

}  // namespace kestro
