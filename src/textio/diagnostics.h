#pragma once

#include <string>
#include <string_view>

namespace kestro {

/// Where the program's own lines for the operator go (standard error on a real run): why
/// a run failed, a warning about what a completed run read, a notice while it waits. Kept
/// apart from the console, which carries the header and nothing else.
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  /// Writes one line, `message` as diagnostic_line gives it. Never throws: a line that
  /// cannot be written is lost, and the run's status stays what its steps make it.
  virtual void write(std::string_view message) = 0;
};

/// The one form of every line the program writes for the operator: "kestro: ", the
/// message with every control byte (below 32, and 127) shown as "\xNN", and a line end.
/// So a path or an argument of any bytes stays one line and sends nothing to a terminal.
std::string diagnostic_line(std::string_view message);

}  // namespace kestro
