#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kestro {

/// Where the run's header goes.
class Console {
 public:
  virtual ~Console() = default;
  virtual void clear_screen() = 0;
  /// Writes one line and its line break.
  virtual void write_line(std::string_view text) = 0;
  /// Writes each line and its line break, as write_line does one after the other; a console
  /// may hand them on together.
  virtual void write_lines(std::span<const std::string> lines) {
    for (const std::string& line : lines) write_line(line);
  }
};

}  // namespace kestro
