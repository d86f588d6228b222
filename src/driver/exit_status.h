#pragma once

#include <string_view>

namespace kestro {

/// Every exit status the program ends with. The statuses 4 to 9 are those of the steps of a
/// run (RunStep, driver/run_failure.h), so that a board's batch script can tell where a
/// night's run stopped.
inline constexpr int kCompletedStatus = 0;
/// The text of --help, --version, --check, --log-path or --history could not be written.
inline constexpr int kWriteErrorStatus = 1;
/// A refused command line: not one of the run's statuses.
inline constexpr int kRefusedStatus = 2;
/// A check whose run would complete, with warnings; a run never ends so.
inline constexpr int kCompletesWithWarningsStatus = 3;
inline constexpr int kReadConfigStatus = 4;
inline constexpr int kPrintHeaderStatus = 5;
inline constexpr int kScanLogStatus = 6;
inline constexpr int kReportsStatus = 7;
inline constexpr int kSaveTotalsStatus = 8;
inline constexpr int kSaveConfigStatus = 9;
/// A view of the history asked of a board that keeps none.
inline constexpr int kNoHistoryStatus = 66;
/// A run that gave up on one of the board's locks (ErrorKind::lock_held), whatever its step:
/// the usual status of a temporary failure, for a run that changed nothing and may simply
/// be started again later.
inline constexpr int kLockHeldStatus = 75;

/// A status and its meaning as --help gives it: lines ended by '\n', the ones after the
/// first indented under the first's text.
struct ExitStatusLine {
  int status;
  std::string_view help;
};

/// The statuses in order: the table of --help, and the one README.md and doc/kestro.1 are
/// held to (tests/exit_status_table_test.cc).
inline constexpr ExitStatusLine kExitStatuses[] = {
    {kCompletedStatus, "the run completed (with --check: a run now would complete, no warning)\n"},
    {kWriteErrorStatus,
     "the text of an option (--help, --check, --history, ...) was not written\n"},
    {kRefusedStatus, "an unrecognized option\n"},
    {kCompletesWithWarningsStatus, "with --check only: a run now would complete, with warnings\n"},
    {kReadConfigStatus, "KESTRO.CFG could not be read\n"},
    {kPrintHeaderStatus, "the console header could not be printed\n"},
    {kScanLogStatus, "the activity log could not be opened or read\n"},
    {kReportsStatus,
     "a report could not be written, or KESTRO.DAT or KESTRO.HIS could not be\n"
     "read, or KESTRO.DAT is not the one KESTRO.HIS names\n"},
    {kSaveTotalsStatus, "KESTRO.DAT could not be written\n"},
    {kSaveConfigStatus, "KESTRO.CFG or KESTRO.HIS could not be written\n"},
    {kNoHistoryStatus,
     "--history: the board keeps no history (no KESTRO.HIS in its data directory)\n"},
    {kLockHeldStatus, "gave up waiting for a lock held by another process\n"},
};

/// Each status once, in rising order, each meaning whole lines.
constexpr bool exit_statuses_listed_in_order() {
  int previous = -1;
  for (const ExitStatusLine& line : kExitStatuses) {
    if (line.status <= previous || line.help.empty() || line.help.back() != '\n') return false;
    previous = line.status;
  }
  return true;
}
static_assert(exit_statuses_listed_in_order(), "each exit status once, in order, in whole lines");

}  // namespace kestro
