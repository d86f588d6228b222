#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/board_locks.h"
#include "driver/check_board.h"
#include "driver/command_line.h"
#include "driver/history_views.h"
#include "driver/log_path.h"
#include "driver/night_run.h"
#include "driver/real_platform.h"
#include "textio/diagnostics.h"

namespace {

/// False when the text did not all arrive (a full disk, a closed pipe).
bool print(std::FILE* stream, const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written && !std::ferror(stream);
}

/// Text that is the whole product of an option and could not be written is a failure
/// the caller must see.
int write_failure(int error) {
  print(stderr, kestro::diagnostic_line(std::string("write error: ") + std::strerror(error)));
  return kestro::kWriteErrorStatus;
}

int print_or_fail(const std::string& text) {
  if (print(stdout, text)) return 0;
  return write_failure(errno);
}

/// What an option that only looks at the board answers: its text on standard output, or
/// the line of why not on standard error and that status.
int print_answer(int status, const std::string& text, const std::string& refusal,
                 kestro::Diagnostics& diagnostics) {
  if (status == 0) return print_or_fail(text);
  // A wait for a lock that gave up has said so already.
  if (!refusal.empty()) diagnostics.write(refusal);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The header goes to whatever the board's batch made of standard output; a reader that
  // went away must not end the night's run half-way.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) is a full disk to the run: the write that crosses it fails
  // and the run ends with its step's status, instead of being killed half-way.
  std::signal(SIGXFSZ, SIG_IGN);

  // A run started with standard error closed would have its first file opened there, and
  // the operator's line written into that file: the line is lost instead.
  if (::fcntl(STDERR_FILENO, F_GETFD) == -1 && errno == EBADF) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0 && null != STDERR_FILENO) {
      ::dup2(null, STDERR_FILENO);
      ::close(null);
    }
  }

  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const kestro::CommandLine line = kestro::parse_command_line(arguments);
  switch (line.command) {
    case kestro::Command::help:
      return print_or_fail(kestro::usage_text());
    case kestro::Command::version:
      return print_or_fail(kestro::version_text());
    case kestro::Command::refused:
      print(stderr, kestro::refusal_text(line));
      return kestro::kRefusedStatus;
    case kestro::Command::log_path: {
      kestro::RealPlatform host;
      kestro::BoardLocks locks(host.fs, host.steady_clock, &host.diagnostics,
                               kestro::LockAccess::shared);
      const kestro::LogPathAnswer answer = kestro::log_path_answer(host.fs, &locks);
      return print_answer(answer.status, answer.line, answer.refusal, host.diagnostics);
    }
    case kestro::Command::history: {
      kestro::RealPlatform host;
      kestro::BoardLocks locks(host.fs, host.steady_clock, &host.diagnostics,
                               kestro::LockAccess::shared);
      // The view is written as it is made: a long history is never held whole.
      int error = 0;
      const kestro::HistoryAnswer answer = kestro::history_answer(
          host.fs, line.history_view,
          [&error](std::string_view text) {
            if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return true;
            error = errno;
            return false;
          },
          &locks);
      if (answer.write_failed) return write_failure(error);
      if (answer.status != 0)
        return print_answer(answer.status, "", answer.refusal, host.diagnostics);
      return print_or_fail("");
    }
    case kestro::Command::accept_totals: {
      kestro::RealPlatform host;
      kestro::Platform platform{host.fs, host.clock, host.console, &host.diagnostics,
                                &host.steady_clock};
      return kestro::run_night(platform, kestro::RunMode::accept_totals);
    }
    case kestro::Command::check:
    case kestro::Command::run:
      break;
  }

  kestro::RealPlatform host;
  if (line.command == kestro::Command::check) {
    const int status = kestro::check_board(host.fs, host.clock, host.console, &host.diagnostics,
                                           &host.steady_clock);
    // A verdict nobody can read is no verdict.
    if (host.console.write_error() != 0) return write_failure(host.console.write_error());
    return status;
  }
  kestro::Platform platform{host.fs, host.clock, host.console, &host.diagnostics,
                            &host.steady_clock};
  return kestro::run_night(platform);
}
