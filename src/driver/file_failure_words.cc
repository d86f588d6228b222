#include "driver/file_failure_words.h"

#include <cerrno>
#include <optional>

#include "commit/file_replacement.h"

namespace kestro {

std::string device_refused_reason(ErrorKind kind) {
  return std::string("a device, not a file: it did not take the report (") + failure_reason(kind) +
         ")";
}

std::string file_size_limit_reason(std::uint64_t limit) {
  return "larger than the " + std::to_string(limit) +
         " bytes a file may have for this process (its limit on a file's size, ulimit -f)";
}

std::string link_too_long_reason(const std::string& target) {
  return "a link to " + target + ", " + kTooLongReason;
}

std::string link_into_missing_directory_reason(const std::string& target,
                                               const std::string& directory) {
  return "a link to " + target + ", in a directory that does not exist: " + directory;
}

std::string link_into_unwritable_directory_reason(const std::string& target,
                                                  const std::string& directory) {
  return "a link to " + target + ", in a directory that may not be written: " + directory;
}

std::string temporary_too_long_reason(const std::string& path) {
  return std::string(kTooLongReason) + ": " + replaced_path(path) +
         " is replaced by a new file written beside it under this name, 16 characters longer "
         "than its own; a shorter name or path for it mends that";
}

std::string sticky_reason(const std::string& directory) {
  return "belongs to another user, in " + directory +
         " with the sticky bit, where only the owner of a file, the directory's owner or the "
         "administrator may remove it or put another file in its place";
}

std::string marked_file_reason(bool immutable) {
  return std::string("permission denied: the file is marked ") +
         (immutable ? "immutable (chattr +i)" : "append-only (chattr +a)");
}

std::string missing_directory_reason(const std::string& directory) {
  return "no such directory " + directory;
}

std::string unwritable_directory_reason(const std::string& directory, bool replacement) {
  // A replacement is a new file of its own in the directory: the operator is told of the
  // directory, not of the passing name of that file.
  return replacement ? "permission denied: a file here is replaced by a new one written beside it"
                     : "permission denied: the directory " + directory + " may not be written";
}

std::string missing_config_reason(const std::string& directory) {
  return "no such file in " + directory + ", the current directory, where a run looks for it";
}

namespace {

using Call = FileCall;

FailureWords explain(FileSystem& fs, Call call, ErrorKind kind, const std::string& path) {
  const std::string directory = directory_argument(directory_of(path));
  const bool replacement = call == Call::create_new;
  // A path that names a directory itself ("./", "data/": the one a lock is taken on or a
  // rename is made durable in) is no file in a directory's place, whatever failed on it.
  const bool names_directory = path.empty() || path.back() == '/';
  // The host says the same for a directory or a device in a file's place as for a file it
  // may not read; the operator is better told which.
  const PathInfo info = names_directory ? PathInfo{} : fs.inspect_fully(path);
  // What stands in the way of a removal or a rename is named as it is.
  if (info.exists && info.is_directory) {
    return {path, call == Call::remove ? kDirectoryNeverRemovedReason : "is a directory",
            call == Call::remove || call == Call::rename};
  }
  if (info.name_too_long && (call == Call::remove || call == Call::create_new) &&
      replaced_path(path) != path) {
    return {path, temporary_too_long_reason(path), true};
  }
  if (info.exists && info.is_fifo && call == Call::open_write) return {path, kFifoReason};
  // A device that was opened for writing and then refused what was written, or the
  // opening itself.
  if (info.exists && info.is_device && (call == Call::open_write || call == Call::other)) {
    return {path, device_refused_reason(kind)};
  }
  if (info.exists && !info.is_regular) return {path, "not a regular file"};
  // A file opened for writing that is not there yet is made where its links lead.
  if (call == Call::open_write && !info.exists && !names_directory) {
    if (info.name_too_long) return {path, kTooLongReason};
    const std::string target = fs.resolve_links(path);
    // A loop of links may lead back to the path itself.
    if (target != path || fs.inspect_entry(path).is_link) {
      const PathInfo end = fs.inspect_entry(target);
      if (end.name_too_long) return {path, link_too_long_reason(target)};
      if (end.is_link) return {path, kLinkLoopReason};
      const std::string target_directory = directory_argument(directory_of(target));
      const PathInfo holder = fs.inspect(target_directory);
      if (!holder.exists || !holder.is_directory) {
        return {path, link_into_missing_directory_reason(target, target_directory)};
      }
      if (kind == ErrorKind::access_denied && !fs.can_write(target_directory)) {
        return {path, link_into_unwritable_directory_reason(target, target_directory)};
      }
    }
  }
  // In a directory with the sticky bit only the owner of an entry, the directory's owner or
  // the administrator removes it or renames over it.
  if (kind == ErrorKind::access_denied && (call == Call::rename || call == Call::remove) &&
      info.exists) {
    const PathInfo holder = fs.inspect(directory);
    // The entry is looked at only where the directory's sticky bit could refuse it.
    if ((holder.mode & 01000) != 0 && !holder.ours &&
        sticky_refuses(holder, fs.inspect_entry(path))) {
      return {path, sticky_reason(directory), true};
    }
  }
  // The host opens such a file for appending only, never to be written from its start.
  if (kind == ErrorKind::access_denied && call == Call::open_write && info.exists &&
      (info.append_only || info.immutable)) {
    return {path, marked_file_reason(info.immutable)};
  }
  if (kind == ErrorKind::access_denied && call != Call::open_read &&
      on_read_only(fs, names_directory ? directory : path)) {
    return {replacement ? directory : path, kReadOnlyReason};
  }
  if (kind == ErrorKind::file_not_found || kind == ErrorKind::path_not_found) {
    // A directory of its own (the one a lock is taken on) is missing itself.
    if (directory == path) return {path, failure_reason(ErrorKind::path_not_found)};
    const PathInfo holder = fs.inspect(directory);
    if (!holder.exists || !holder.is_directory) {
      return {replacement ? directory : path, missing_directory_reason(directory)};
    }
    // Its directory is there: the entry itself is a link that leads nowhere.
    if (kind == ErrorKind::path_not_found) return {path, "a link to a missing file"};
    return {path, failure_reason(kind)};
  }
  if (kind == ErrorKind::access_denied && !info.exists && call != Call::open_read &&
      !fs.can_write(directory)) {
    return {replacement ? directory : path, unwritable_directory_reason(directory, replacement)};
  }
  if ((call == Call::rename || call == Call::remove) && info.exists && !info.is_directory) {
    // The host refuses a rename over such a file, or its removal, in words of its own
    // (EBUSY, EPERM) that are better told the operator by what the file is.
    const PathInfo holder = fs.inspect_fully(directory);
    if (kind == ErrorKind::file_failure && own_mount(info, holder)) {
      return {path, kOwnMountReason};
    }
    if (kind == ErrorKind::access_denied && (info.append_only || info.immutable)) {
      return {path, marked_file_reason(info.immutable)};
    }
    if (kind == ErrorKind::access_denied && (holder.append_only || holder.immutable)) {
      return {path, "permission denied: the directory " + directory + " is marked " +
                        (holder.immutable ? "immutable (chattr +i)" : "append-only (chattr +a)")};
    }
  }
  return {path, failure_reason(kind)};
}

/// Why a lock file could not be made or locked, where a look at its directory and its
/// entry tells more than the call's kind.
std::optional<FailureWords> lock_words(FileSystem& fs, ErrorKind kind, const std::string& path) {
  const std::string directory = directory_argument(directory_of(path));
  const PathInfo holder = fs.inspect(directory);
  // A missing directory is told as the directory, as every other look at it is.
  if (!holder.exists || !holder.is_directory) {
    return FailureWords{directory, failure_reason(ErrorKind::path_not_found)};
  }
  const PathInfo entry = fs.inspect_entry(path);
  if (entry.is_link) return FailureWords{path, kLockLinkReason};
  if (kind == ErrorKind::file_not_found || kind == ErrorKind::path_not_found) {
    // No link, in a directory that is there: the name itself could not be made.
    return FailureWords{
        path, entry.name_too_long ? kTooLongReason : failure_reason(ErrorKind::file_failure)};
  }
  return std::nullopt;
}

}  // namespace

FailureWords failure_words(FileSystem& fs, const RunError& error) {
  if (!error.reason().empty()) return {error.path(), error.reason(), error.as_named()};
  const ErrorKind kind = error.kind();
  const std::string& path = error.path();
  // The host fails a write past its limit on a file's size as it fails one on a full
  // disk; the operator is told which.
  if (kind == ErrorKind::disk_full && error.host_error() == EFBIG) {
    if (const std::optional<std::uint64_t> limit = fs.file_size_limit()) {
      return {path, file_size_limit_reason(*limit)};
    }
  }
  if (error.call() == Call::lock) {
    if (std::optional<FailureWords> words = lock_words(fs, kind, path)) return *words;
    return explain(fs, Call::other, kind, path);
  }
  return explain(fs, error.call() == Call::none ? Call::other : error.call(), kind, path);
}

bool on_read_only(FileSystem& fs, const std::string& path) {
  const bool names_directory = path.empty() || path.back() == '/';
  const std::optional<FreeSpace> room = fs.free_space(names_directory ? path : directory_of(path));
  return room && room->read_only;
}

}  // namespace kestro
