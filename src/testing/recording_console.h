#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "textio/console.h"

namespace kestro {

/// A console that remembers what the run showed, the screen clear as "<clear>".
class RecordingConsole : public Console {
 public:
  void clear_screen() override { shown.push_back("<clear>"); }
  void write_line(std::string_view text) override { shown.emplace_back(text); }
  std::vector<std::string> shown;
};

}  // namespace kestro
