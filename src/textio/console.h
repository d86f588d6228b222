#pragma once

#include <string_view>

namespace kestro {

/// Where the run's header goes.
class Console {
 public:
  virtual ~Console() = default;
  virtual void clear_screen() = 0;
  /// Writes one line and its line break.
  virtual void write_line(std::string_view text) = 0;
};

}  // namespace kestro
