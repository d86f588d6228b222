#include "driver/real_platform.h"

#include <unistd.h>

#include <cstdio>

namespace kestro {

void StdoutConsole::clear_screen() {
  if (::isatty(STDOUT_FILENO)) {
    std::fputs("\x1b[H\x1b[2J", stdout);
    std::fflush(stdout);
  }
}

void StdoutConsole::write_line(std::string_view text) {
  // The header is for the operator's eyes; a console that cannot be written to does not
  // stop the night's statistics.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace kestro
