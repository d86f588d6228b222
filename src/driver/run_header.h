#pragma once

#include <string>

#include "driver/board_config.h"
#include "textio/console.h"

namespace kestro {

/// Prints the eight console lines that open every run: the banner, an empty line, the
/// log and directory being read, the hours per day, and the four report paths.
void print_run_header(Console& console, const BoardConfig& config, const std::string& banner_text);

}  // namespace kestro
