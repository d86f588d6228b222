#pragma once

#include <exception>

namespace kestro {

/// What went wrong. The file kinds are the ones the file system tells apart; `overflow`
/// is a number that has no text form (not finite); `illegal_function_call` is an
/// argument out of range, such as a malformed report template.
enum class ErrorKind {
  file_not_found,
  path_not_found,
  access_denied,
  read_past_end,
  disk_full,
  file_failure,
  overflow,
  illegal_function_call,
};

const char* error_kind_name(ErrorKind kind);

/// Steps of the run at which a failure can happen. Their numbers are the run's exit
/// statuses, so a board's batch script can tell where a night's run stopped.
enum class RunStep : int {
  none = 0,
  read_config = 4,
  print_header = 5,
  scan_log = 6,
  reports = 7,
  save_totals = 8,
  save_config = 9,
};

/// A failure of any operation of the run. The operation that fails throws it with its
/// kind; the driver adds the step it was running and hands it to the one failure handler.
class RunError : public std::exception {
 public:
  explicit RunError(ErrorKind kind) : kind_(kind) {}

  ErrorKind kind() const { return kind_; }
  RunStep step() const { return step_; }
  void set_step(RunStep step) { step_ = step; }
  /// Set when the failure came while opening the totals file for reading in pass 2.
  bool opening_totals() const { return opening_totals_; }
  void set_opening_totals(bool value) { opening_totals_ = value; }

  const char* what() const noexcept override { return error_kind_name(kind_); }

 private:
  ErrorKind kind_;
  RunStep step_ = RunStep::none;
  bool opening_totals_ = false;
};

}  // namespace kestro
