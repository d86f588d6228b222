#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/exit_status.h"
#include "driver/history_views.h"

namespace kestro {

/// What the command line asks for. With no arguments it is the night's run; any argument
/// makes it something that runs no statistics and writes no file.
enum class Command {
  run,
  check,
  help,
  version,
  /// Print the activity log's path that KESTRO.CFG names, for a nightly job.
  log_path,
  /// Show the history of nights (`CommandLine::history_view` says how).
  history,
  /// Record the present KESTRO.DAT as the one the history's last night left: the one
  /// option that writes (through a run's locks and commit), and counts nothing.
  accept_totals,
  /// An argument that is no option of ours, or two options that do not go together;
  /// `CommandLine::refused` holds the argument.
  refused,
};

struct CommandLine {
  Command command = Command::run;
  std::string refused;
  /// When `refused` is an option of ours, the option it cannot go with (--check and
  /// --log-path: each is a whole output of its own); empty for an unknown argument.
  std::string refused_with;
  /// With Command::history: the view asked for.
  HistoryView history_view = HistoryView::table;
};

/// Reads the arguments after the program's name. Every argument must be an option:
/// the first that is not makes the whole line refused. Otherwise help goes before the
/// version, and the version before a check or --log-path; a check and --log-path
/// together are refused. --history (in any of its forms) and --accept-totals stand
/// alone: with any other argument each is refused.
CommandLine parse_command_line(const std::vector<std::string_view>& arguments);

/// The text of --help, lines ended by '\n'; its table of exit statuses is kExitStatuses.
std::string usage_text();

/// The text of --version: "kestro" and the project's version, then the copyright and
/// the licence.
std::string version_text();

/// What a refused command line prints on standard error: the refusal and a pointer to
/// --help.
std::string refusal_text(const CommandLine& line);

}  // namespace kestro
