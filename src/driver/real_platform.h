#pragma once

#include <string_view>

#include "textio/console.h"
#include "textio/posix_file_system.h"
#include "textio/system_clock.h"

namespace kestro {

/// The console of a real run: standard output. The screen is cleared only when standard
/// output is a terminal, so that redirected output holds the header lines alone.
class StdoutConsole : public Console {
 public:
  void clear_screen() override;
  void write_line(std::string_view text) override;
};

/// The host's file system, clock and console.
struct RealPlatform {
  PosixFileSystem fs;
  SystemClock clock;
  StdoutConsole console;
};

}  // namespace kestro
