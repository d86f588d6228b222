#include "driver/real_platform.h"
#include "driver/run_statistics.h"

int main() {
  kestro::RealPlatform host;
  kestro::Platform platform{host.fs, host.clock, host.console};
  return kestro::run_statistics(platform);
}
