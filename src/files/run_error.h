#pragma once

#include <exception>
#include <string>
#include <utility>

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

/// The operator's words for a kind of failure: "no such file", "permission denied", ...
const char* failure_reason(ErrorKind kind);

/// The call of a file system that failed, as far as the words of its failure tell them
/// apart; `none` for a failure that a reader or a check of the run found in a file.
enum class FileCall { none, open_read, open_write, create_new, rename, remove, lock, other };

/// A failure of any file, number or template operation, thrown by the operation that fails
/// with its kind, and with what it knows: the call of the file system, the path it was
/// about (the new name of a rename, the path an open file was opened with), the host's
/// errno, and, where the call itself knows them, the operator's words. What the run was
/// doing at the time is the driver's to know.
class RunError : public std::exception {
 public:
  explicit RunError(ErrorKind kind) : kind_(kind) {}
  RunError(ErrorKind kind, FileCall call, std::string path, int host_error = 0)
      : kind_(kind), call_(call), host_error_(host_error), path_(std::move(path)) {}

  ErrorKind kind() const { return kind_; }
  FileCall call() const { return call_; }
  /// errno of the host's call, 0 where there was none.
  int host_error() const { return host_error_; }
  const std::string& path() const { return path_; }
  /// Why, in the operator's words; empty where they are still to be found.
  const std::string& reason() const { return reason_; }
  /// The path is what is in the way itself, to be shown as it is: a temporary file's own
  /// name included, which is otherwise shown as the file it replaces.
  bool as_named() const { return as_named_; }

  /// The same failure, with its words.
  RunError&& because(std::string reason, bool as_named = false) && {
    reason_ = std::move(reason);
    as_named_ = as_named;
    return std::move(*this);
  }
  /// Gives a failure that names no file yet the one it was found in.
  void name_file(const std::string& path) {
    if (path_.empty()) path_ = path;
  }

  const char* what() const noexcept override { return failure_reason(kind_); }

 private:
  ErrorKind kind_;
  FileCall call_ = FileCall::none;
  bool as_named_ = false;
  int host_error_ = 0;
  std::string path_;
  std::string reason_;
};

}  // namespace kestro
