#include "driver/command_line.h"

#include "textio/diagnostics.h"

namespace kestro {

namespace {

bool is_any_of(std::string_view argument, std::string_view long_form, std::string_view short_form) {
  return argument == long_form || argument == short_form;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string_view>& arguments) {
  CommandLine line;
  if (arguments.empty()) return line;
  bool help = false;
  bool version = false;
  for (std::string_view argument : arguments) {
    if (is_any_of(argument, "--help", "-h")) {
      help = true;
    } else if (is_any_of(argument, "--version", "-V")) {
      version = true;
    } else if (!is_any_of(argument, "--check", "-n")) {
      line.command = Command::refused;
      line.refused = std::string(argument);
      return line;
    }
  }
  line.command = help ? Command::help : version ? Command::version : Command::check;
  return line;
}

std::string usage_text() {
  return "Usage: kestro [--check | --help | --version]\n"
         "Statistics of a bulletin board's activity log. Run with no arguments in the\n"
         "board's directory, once a night: reads KESTRO.CFG there, counts the activity\n"
         "log, writes the daily and system-to-date reports and keeps the running totals\n"
         "in KESTRO.DAT.\n"
         "\n"
         "Options (any of them runs no statistics and writes no file):\n"
         "  -n, --check     show how KESTRO.CFG is read and what a run would do\n"
         "  -h, --help      show this help\n"
         "  -V, --version   show the version\n"
         "\n"
         "Exit status:\n"
         "  0  the run completed (with --check: a run now would complete, no warning)\n"
         "  1  the text of --help, --version or --check could not be written\n"
         "  2  an unrecognized option\n"
         "  3  with --check only: a run now would complete, with warnings\n"
         "  4  KESTRO.CFG could not be read\n"
         "  5  the console header could not be printed\n"
         "  6  the activity log could not be opened or read\n"
         "  7  a report could not be written, or KESTRO.DAT could not be read\n"
         "  8  KESTRO.DAT could not be written\n"
         "  9  KESTRO.CFG could not be written\n"
         " 75  gave up waiting for a lock held by another process\n"
         "With --check, a status from 4 to 9 is the one a run now would end with.\n"
         "A run that fails says why in one line on standard error.\n"
         "\n"
         "More in the manual: man kestro\n";
}

std::string version_text() { return std::string("kestro ") + KESTRO_VERSION + "\n"; }

std::string refusal_text(std::string_view argument) {
  // The argument is shown with its control bytes escaped: it may be anything a shell can
  // pass, and the refusal must not become the terminal's command.
  return diagnostic_line("unrecognized option '" + std::string(argument) + "'") +
         "Try 'kestro --help' for more information.\n";
}

}  // namespace kestro
