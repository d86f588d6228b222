/*
 * Gives the fallback answers of the optional FileSystem operations, and the helpers that split and
 * build paths. The fallbacks claim no more than the required operations can show: no size, limit
 * or free space is known, and no hard link is made. The path helpers work on text alone, while
 * refused_file and inspect_entry ask the file system through its virtual calls.
 */
#include "files/file_system.h"

#include "files/run_error.h"

namespace kestro {

std::optional<std::uint64_t> FileSystem::positional_size(FileHandle) { return std::nullopt; }

bool FileSystem::link(const std::string&, const std::string&) { return false; }

// Throws rather than returning 0, which would read as the end of the file. A class that gives a
// positional_size must override this too.
std::size_t FileSystem::read_at(FileHandle, std::uint64_t, char*, std::size_t) {
  throw RunError(ErrorKind::file_failure);
}

PathInfo FileSystem::inspect_fully(const std::string& path) { return inspect(path); }

PathInfo FileSystem::inspect_entry(const std::string& path) {
  // A file system that cannot look at an entry on its own tells a link by where it leads.
  if (resolve_links(path) == path) return inspect(path);
  PathInfo link;
  link.exists = true;
  link.is_link = true;
  return link;
}

std::optional<std::uint64_t> FileSystem::file_size_limit() { return std::nullopt; }

std::optional<FreeSpace> FileSystem::free_space(const std::string&) { return std::nullopt; }

std::string FileSystem::current_directory() { return ""; }

bool own_mount(const PathInfo& entry, const PathInfo& directory) {
  if (!entry.exists || !directory.exists) return false;
  // One unknown mount (0) is enough to fall back to devices: mounts 0 and 7 on one device give
  // false.
  return entry.mount != 0 && directory.mount != 0 ? entry.mount != directory.mount
                                                  : entry.device != directory.device;
}

RefusedFile refused_file(FileSystem& fs, const std::string& path) {
  RefusedFile refused;
  refused.path = path;
  const PathInfo info = fs.inspect(path);
  if (info.exists) {
    refused.existed = true;
    refused.device = info.device;
    refused.inode = info.inode;
  } else {
    // With no inode to compare, the last name after following links has to identify the file.
    const std::string target = fs.resolve_links(path);
    refused.name = target.substr(directory_of(target).size());
  }
  return refused;
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string directory_argument(const std::string& directory) {
  return directory.empty() ? std::string("./") : directory;
}

std::string beside(const std::string& path, std::string_view suffix) {
  const std::string directory = directory_of(path);
  return directory + "." + path.substr(directory.size()) + std::string(suffix);
}

std::optional<std::string_view> beside_whose(std::string_view path, std::string_view suffix) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Something must remain between the dot and the suffix: with ".kestro-old" (11 characters),
  // "..kestro-old" (12) gives nullopt.
  if (name.size() <= suffix.size() + 1 || name.front() != '.' || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  // A view into the characters of `path`, valid only as long as they are.
  return name.substr(1, name.size() - 1 - suffix.size());
}

}  // namespace kestro
