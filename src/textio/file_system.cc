/*
 * Supplies the defaults for a file system that reads front to back only, and splits paths.
 */
#include "textio/file_system.h"

#include "textio/run_error.h"

namespace kestro {

// An override that returns a size needs a read_at override too, as the default one throws.
std::optional<std::uint64_t> FileSystem::positional_size(FileHandle) { return std::nullopt; }

std::size_t FileSystem::read_at(FileHandle, std::uint64_t, char*, std::size_t) {
  throw RunError(ErrorKind::file_failure);
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // The slash is kept, so a name can be appended directly; "/NAME" gives "/".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace kestro
