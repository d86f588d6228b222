/*
 * Turns the program's arguments into one CommandLine and builds the texts that --help, --version
 * and a refusal show. parse_command_line first gathers what was asked for in one pass, then
 * settles which single command that amounts to, so the order of known options matters only for the
 * words a refusal quotes. A refusal is returned, not thrown: the offending words travel in the
 * CommandLine until refusal_text makes a message of them.
 */
#include "driver/command_line.h"

#include <algorithm>

#include "textio/diagnostics.h"

namespace kestro {

namespace {

bool is_any_of(std::string_view argument, std::string_view long_form, std::string_view short_form) {
  return argument == long_form || argument == short_form;
}

/// The forms of --history and the view each asks for.
struct HistoryOption {
  std::string_view argument;
  HistoryView view;
};
// Arguments are compared whole with this table, so a form missing here, even "--history=", is
// refused as unknown. usage_text lists the forms by hand and must be kept in step.
constexpr HistoryOption kHistoryOptions[] = {
    {"--history", HistoryView::table},
    {"--history=all", HistoryView::all},
    {"--history=csv", HistoryView::csv},
    {"--history=json", HistoryView::json},
    {"--history=ansi", HistoryView::ansi},
    {"--history=months", HistoryView::months},
    {"--history=json-months", HistoryView::json_months},
    {"--history=hours", HistoryView::hours},
    {"--history=ansi-hours", HistoryView::ansi_hours},
    {"--history=html", HistoryView::html},
};

// The pointer leads into the constant table, so it stays valid after the call; null tells the
// parser to try the other options.
const HistoryOption* history_option(std::string_view argument) {
  for (const HistoryOption& option : kHistoryOptions) {
    if (option.argument == argument) return &option;
  }
  return nullptr;
}

/// kExitStatuses as --help lists them: each status right-aligned in three columns, its
/// meaning after two blanks, and the meaning's further lines under its first.
std::string exit_status_table() {
  std::string table;
  for (const ExitStatusLine& line : kExitStatuses) {
    const std::string number = std::to_string(line.status);
    // The min keeps the unsigned subtraction from wrapping when a status has more than three
    // digits. Status 75 gets one blank before it and two after: " 75  ".
    table += std::string(3 - std::min<std::size_t>(3, number.size()), ' ') + number + "  ";
    for (std::size_t at = 0; at < line.help.size();) {
      // The + 1 keeps the line end in the piece copied and moves past it. Each help text has to
      // end in '\n': without one, npos + 1 wraps to 0 and the loop would not advance.
      const std::size_t end = line.help.find('\n', at) + 1;
      // Three columns of status and two blanks make the five that further lines are indented by.
      if (at > 0) table += std::string(5, ' ');
      table += line.help.substr(at, end - at);
      at = end;
    }
  }
  return table;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string_view>& arguments) {
  CommandLine line;
  if (arguments.empty()) return line;
  bool help = false;
  bool version = false;
  // The first --check (or -n) and the first --log-path: each is a whole output of its own.
  std::string check;
  std::string log_path;
  bool log_path_first = false;
  const HistoryOption* history = nullptr;
  std::string_view history_argument;
  bool accept_totals = false;
  for (std::string_view argument : arguments) {
    if (const HistoryOption* option = history_option(argument)) {
      if (!history) {
        history = option;
        history_argument = argument;
      }
    } else if (argument == "--accept-totals") {
      accept_totals = true;
    } else if (is_any_of(argument, "--help", "-h")) {
      help = true;
    } else if (is_any_of(argument, "--version", "-V")) {
      version = true;
    } else if (is_any_of(argument, "--check", "-n")) {
      // Kept as typed, "-n" or "--check", so that a refusal quotes the operator's own word; a
      // repeat changes nothing.
      if (check.empty()) check = argument;
    } else if (argument == "--log-path") {
      if (log_path.empty()) {
        log_path = argument;
        // Taken only at the first --log-path: no check seen yet means --log-path came first, and a
        // refusal of the pair then names it first.
        log_path_first = check.empty();
      }
    } else {
      // Returns at once, so an unknown argument outweighs even a --help before it: "--help
      // --bogus" is refused for "--bogus".
      line.command = Command::refused;
      line.refused = std::string(argument);
      return line;
    }
  }
  // A view of the history, and the acceptance of the totals, are each a whole run of
  // their own, with nothing else on the line.
  const std::string_view alone = history         ? history_argument
                                 : accept_totals ? "--accept-totals"
                                                 : std::string_view();
  if (!alone.empty()) {
    if (arguments.size() == 1) {
      line.command = history ? Command::history : Command::accept_totals;
      if (history) line.history_view = history->view;
      return line;
    }
    // Finds what to name as the conflict: the first argument that differs. "--accept-totals
    // --history=csv" refuses "--history=csv" with "--accept-totals", since a history view takes
    // precedence as the one named. In "--history --history" nothing differs, and the option is
    // reported as conflicting with itself.
    const auto other = std::find_if(arguments.begin(), arguments.end(),
                                    [&](std::string_view a) { return a != alone; });
    line.command = Command::refused;
    line.refused = std::string(alone);
    line.refused_with = std::string(other != arguments.end() ? *other : alone);
    return line;
  }
  // Help and version are settled before the clash of --check and --log-path, so "-n --log-path -h"
  // shows the help instead of a refusal.
  if (help) {
    line.command = Command::help;
  } else if (version) {
    line.command = Command::version;
  } else if (!check.empty() && !log_path.empty()) {
    line.command = Command::refused;
    line.refused = log_path_first ? log_path : check;
    line.refused_with = log_path_first ? check : log_path;
  } else {
    // Every argument was recognized and the other options are ruled out by now, so without
    // --log-path there must have been a check.
    line.command = log_path.empty() ? Command::check : Command::log_path;
  }
  return line;
}

// The exit statuses are spliced in from kExitStatuses, while the options above them are plain text
// to be edited along with parse_command_line.
std::string usage_text() {
  return "Usage: kestro [--check | --log-path |\n"
         "              --history[=all|csv|json|ansi|months|json-months|hours|\n"
         "                        ansi-hours|html] |\n"
         "              --accept-totals | --help | --version]\n"
         "Statistics of a bulletin board's activity log. Run with no arguments in the\n"
         "board's directory, once a night: reads KESTRO.CFG there, counts the activity\n"
         "log, writes the daily and system-to-date reports and keeps the running totals\n"
         "in KESTRO.DAT.\n"
         "\n"
         "Options (any of them runs no statistics, and all but --accept-totals write no\n"
         "file):\n"
         "  -n, --check     show how KESTRO.CFG is read and what a run would do\n"
         "      --log-path  print the activity log's path that KESTRO.CFG names\n"
         "      --history   show the last 30 nights of the history (KESTRO.HIS); =all\n"
         "                  every night, =csv or =json every record as data, =ansi a\n"
         "                  bulletin of calls per night for the callers; the table and\n"
         "                  the bulletin date a night by its first call (by its run,\n"
         "                  marked *, when it has none), csv and json keep run_time;\n"
         "                  =months the nights summed by the month of that date, with\n"
         "                  their totals, =json-months the same months as data;\n"
         "                  =hours the last 30 nights' calls by hour of day,\n"
         "                  =ansi-hours the same as a \"best time to call\" bulletin,\n"
         "                  =html the board's web page (one HTML file)\n"
         "      --accept-totals\n"
         "                  take KESTRO.DAT as it is now for the totals the history goes\n"
         "                  on from (after a correction by hand); counts nothing\n"
         "  -h, --help      show this help\n"
         "  -V, --version   show the version\n"
         "\n"
         "Exit status:\n" +
         exit_status_table() +
         "With --check, a status from 4 to 9 is the one a run now would end with.\n"
         "A run that fails says why in one line on standard error.\n"
         "\n"
         "More in the manual: man kestro\n";
}

std::string version_text() {
  // The holder and the licence are those of doc/copyright.
  return std::string("kestro ") + KESTRO_VERSION +
         "\n"
         "Copyright (C) 2026 KESTRO developers\n"
         "License Expat: the MIT (Expat) licence <https://spdx.org/licenses/MIT.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string refusal_text(const CommandLine& line) {
  // The argument is shown with its control bytes escaped: it may be anything a shell can
  // pass, and the refusal must not become the terminal's command.
  const std::string argument = "'" + line.refused + "'";
  // An empty refused_with is what marks an unknown argument; parse_command_line fills it for every
  // conflict.
  return diagnostic_line(line.refused_with.empty()
                             ? "unrecognized option " + argument
                             : "options " + argument + " and '" + line.refused_with +
                                   "' cannot be given together") +
         "Try 'kestro --help' for more information.\n";
}

}  // namespace kestro
