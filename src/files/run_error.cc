#include "files/run_error.h"

namespace kestro {

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::file_not_found:
      return "file not found";
    case ErrorKind::path_not_found:
      return "path not found";
    case ErrorKind::access_denied:
      return "access denied";
    case ErrorKind::read_past_end:
      return "read past end of file";
    case ErrorKind::disk_full:
      return "disk full";
    case ErrorKind::file_failure:
      return "file failure";
    case ErrorKind::overflow:
      return "overflow";
    case ErrorKind::unstorable_text:
      return "text cannot be stored";
    case ErrorKind::illegal_function_call:
      return "illegal function call";
    case ErrorKind::lock_held:
      return "lock held by another process";
    case ErrorKind::misplaced_field:
      return "field out of place";
  }
  return "unknown failure";
}

}  // namespace kestro
