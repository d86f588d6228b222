#include <csignal>

#include "driver/real_platform.h"
#include "driver/run_statistics.h"

int main() {
  // The header goes to whatever the board's batch made of standard output; a reader that
  // went away must not end the night's run half-way.
  std::signal(SIGPIPE, SIG_IGN);
  kestro::RealPlatform host;
  kestro::Platform platform{host.fs, host.clock, host.console};
  return kestro::run_statistics(platform);
}
