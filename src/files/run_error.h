#pragma once

#include <exception>

namespace kestro {

/// What went wrong. The file kinds are the ones the file system tells apart; `overflow`
/// is a number that has no text form (not finite); `unstorable_text` a text that no field
/// of a file can hold so that it reads back as it is; `illegal_function_call` is an
/// argument out of range, such as a malformed report template; `lock_held` a lock file's
/// lock that another process holds for longer than a run waits; `misplaced_field` a field
/// of a settings file that begins where the file's rewrite, one field a line, would not put
/// it back.
enum class ErrorKind {
  file_not_found,
  path_not_found,
  access_denied,
  read_past_end,
  disk_full,
  file_failure,
  overflow,
  unstorable_text,
  illegal_function_call,
  lock_held,
  misplaced_field,
};

const char* error_kind_name(ErrorKind kind);

/// A failure of any file, number or template operation, thrown by the operation that fails
/// with its kind. What the run was doing at the time is the driver's to know.
class RunError : public std::exception {
 public:
  explicit RunError(ErrorKind kind) : kind_(kind) {}

  ErrorKind kind() const { return kind_; }

  const char* what() const noexcept override { return error_kind_name(kind_); }

 private:
  ErrorKind kind_;
};

}  // namespace kestro
