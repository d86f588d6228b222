#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "textio/diagnostics.h"

namespace kestro {

/// Keeps every operator's line, as diagnostic_line makes it, for a test to read.
class RecordingDiagnostics : public Diagnostics {
 public:
  void write(std::string_view message) override { lines_.push_back(diagnostic_line(message)); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

}  // namespace kestro
