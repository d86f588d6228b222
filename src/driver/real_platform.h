#pragma once

#include <span>
#include <string>
#include <string_view>

#include "files/posix_file_system.h"
#include "textio/console.h"
#include "textio/diagnostics.h"
#include "textio/system_clock.h"

namespace kestro {

/// The console of a real run: standard output. The screen is cleared only when standard
/// output is a terminal, so that redirected output holds the header lines alone.
/// A line that cannot be written is not a failure of the run; the first such failure's
/// error number is kept for a caller whose whole product is the text (`--check`).
class StdoutConsole : public Console {
 public:
  void clear_screen() override;
  void write_line(std::string_view text) override;
  void write_lines(std::span<const std::string> lines) override;
  /// 0 while every line arrived; otherwise the error number of the first that did not.
  int write_error() const { return write_error_; }

 private:
  /// Written straight to standard output, each piece at once: nothing waits in a buffer.
  void write_text(std::string_view text);
  int write_error_ = 0;
};

/// The operator's lines of a real run: standard error, each written whole at once.
class StderrDiagnostics : public Diagnostics {
 public:
  void write(std::string_view message) override;
};

/// The host's file system, clocks, console and standard error.
struct RealPlatform {
  PosixFileSystem fs;
  SystemClock clock;
  SystemSteadyClock steady_clock;
  StdoutConsole console;
  StderrDiagnostics diagnostics;
};

}  // namespace kestro
