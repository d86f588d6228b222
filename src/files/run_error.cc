#include "files/run_error.h"

namespace kestro {

const char* failure_reason(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::file_not_found:
      return "no such file";
    case ErrorKind::path_not_found:
      return "no such directory";
    case ErrorKind::access_denied:
      return "permission denied";
    case ErrorKind::read_past_end:
      return "ends too early";
    case ErrorKind::disk_full:
      return "disk full";
    case ErrorKind::overflow:
      return "a number too large for its text form";
    case ErrorKind::unstorable_text:
      return "a text that would not read back: more than 254 characters, or needing quotes "
             "and holding a double quote";
    case ErrorKind::illegal_function_call:
      return "a report template that cannot be filled";
    case ErrorKind::lock_held:
      return "its lock is held by another process";
    case ErrorKind::misplaced_field:
      return "a setting begins on the line of the one before it, not after a comma";
    case ErrorKind::file_failure:
      break;
  }
  return "the file system refused it";
}

}  // namespace kestro
