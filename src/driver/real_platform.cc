#include "driver/real_platform.h"

#include <unistd.h>

#include <cerrno>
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
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                       std::fputc('\n', stdout) != EOF;
  if ((std::fflush(stdout) != 0 || !written) && write_error_ == 0) {
    write_error_ = errno != 0 ? errno : EIO;
  }
}

}  // namespace kestro
