#pragma once

// The lines of a view or a file, for tests that look at them one by one.

#include <cstddef>
#include <string>
#include <vector>

namespace kestro::test {

/// The lines of `text`, each without the `end` that ends it; what follows the last `end`
/// is no line.
inline std::vector<std::string> lines_of(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, next; (next = text.find(end, at)) != std::string::npos;
       at = next + end.size()) {
    lines.push_back(text.substr(at, next - at));
  }
  return lines;
}

}  // namespace kestro::test
