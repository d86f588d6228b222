#include "driver/real_platform.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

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

void StderrDiagnostics::write(std::string_view message) {
  // One write for the whole line, so that lines of two programs sharing the stream never
  // mix; a stream that cannot be written changes nothing of the run.
  const std::string line = diagnostic_line(message);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t wrote = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace kestro
