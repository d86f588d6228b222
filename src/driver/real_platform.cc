#include "driver/real_platform.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace kestro {

namespace {

/// Writes all of `text` to `fd`; false, with errno, when it did not all arrive.
bool write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    if (wrote == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

void StdoutConsole::clear_screen() {
  if (::isatty(STDOUT_FILENO)) write_text("\x1b[H\x1b[2J");
}

void StdoutConsole::write_line(std::string_view text) {
  const std::string line = std::string(text) + "\n";
  write_text(line);
}

void StdoutConsole::write_lines(std::span<const std::string> lines) {
  // One write for the whole header.
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  write_text(text);
}

void StdoutConsole::write_text(std::string_view text) {
  // The header is for the operator's eyes; a console that cannot be written to does not
  // stop the night's statistics.
  if (!write_all(STDOUT_FILENO, text) && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
}

void StderrDiagnostics::write(std::string_view message) {
  // One write for the whole line, so that lines of two programs sharing the stream never
  // mix; a stream that cannot be written changes nothing of the run.
  const std::string line = diagnostic_line(message);
  write_all(STDERR_FILENO, line);
}

}  // namespace kestro
