#include "driver/noting_file_system.h"

#include "commit/file_replacement.h"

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

std::string directory_argument(const std::string& directory) {
  return directory.empty() ? std::string("./") : directory;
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

NotingFileSystem::Failure NotingFileSystem::explain(Call call, ErrorKind kind,
                                                    const std::string& path) {
  const std::string directory = directory_argument(directory_of(path));
  const bool replacement = call == Call::create_new;
  // A path that names a directory itself ("./", "data/": the one a lock is taken on or a
  // rename is made durable in) is no file in a directory's place, whatever failed on it.
  const bool names_directory = path.empty() || path.back() == '/';
  // The host says the same for a directory or a device in a file's place as for a file it
  // may not read; the operator is better told which.
  const PathInfo info = names_directory ? PathInfo{} : inner_.inspect_fully(path);
  // What stands in the way of a removal or a rename is named as it is.
  if (info.exists && info.is_directory && call == Call::remove) {
    return {true, path, kDirectoryNeverRemovedReason, true};
  }
  if (info.exists && info.is_directory && call == Call::rename) {
    return {true, path, "is a directory", true};
  }
  if (info.exists && info.is_directory) return {true, path, "is a directory"};
  if (info.name_too_long && (call == Call::remove || call == Call::create_new) &&
      replaced_path(path) != path) {
    return {true, path, temporary_too_long_reason(path), true};
  }
  if (info.exists && info.is_fifo && call == Call::open_write) return {true, path, kFifoReason};
  // A device that was opened for writing and then refused what was written, or the
  // opening itself.
  if (info.exists && info.is_device && (call == Call::open_write || call == Call::other)) {
    return {true, path, device_refused_reason(kind)};
  }
  if (info.exists && !info.is_regular) return {true, path, "not a regular file"};
  // A file opened for writing that is not there yet is made where its links lead.
  if (call == Call::open_write && !info.exists && !names_directory) {
    if (info.name_too_long) return {true, path, kTooLongReason};
    const std::string target = inner_.resolve_links(path);
    // A loop of links may lead back to the path itself.
    if (target != path || inner_.inspect_entry(path).is_link) {
      const PathInfo end = inner_.inspect_entry(target);
      if (end.name_too_long) return {true, path, link_too_long_reason(target)};
      if (end.is_link) return {true, path, kLinkLoopReason};
      const std::string target_directory = directory_argument(directory_of(target));
      const PathInfo holder = inner_.inspect(target_directory);
      if (!holder.exists || !holder.is_directory) {
        return {true, path, link_into_missing_directory_reason(target, target_directory)};
      }
      if (kind == ErrorKind::access_denied && !inner_.can_write(target_directory)) {
        return {true, path, link_into_unwritable_directory_reason(target, target_directory)};
      }
    }
  }
  // In a directory with the sticky bit only the owner of an entry, the directory's owner or
  // the administrator removes it or renames over it.
  if (kind == ErrorKind::access_denied && (call == Call::rename || call == Call::remove) &&
      info.exists) {
    const PathInfo holder = inner_.inspect(directory);
    // The entry is looked at only where the directory's sticky bit could refuse it.
    if ((holder.mode & 01000) != 0 && !holder.ours &&
        sticky_refuses(holder, inner_.inspect_entry(path))) {
      return {true, path, sticky_reason(directory), true};
    }
  }
  // The host opens such a file for appending only, never to be written from its start.
  if (kind == ErrorKind::access_denied && call == Call::open_write && info.exists &&
      (info.append_only || info.immutable)) {
    return {true, path, marked_file_reason(info.immutable)};
  }
  if (kind == ErrorKind::access_denied && call != Call::open_read &&
      on_read_only(names_directory ? directory : path)) {
    return {true, replacement ? directory : path, kReadOnlyReason};
  }
  if (kind == ErrorKind::file_not_found || kind == ErrorKind::path_not_found) {
    // A directory of its own (the one a lock is taken on) is missing itself.
    if (directory == path) return {true, path, failure_reason(ErrorKind::path_not_found)};
    const PathInfo holder = inner_.inspect(directory);
    if (!holder.exists || !holder.is_directory) {
      return {true, replacement ? directory : path, missing_directory_reason(directory)};
    }
    // Its directory is there: the entry itself is a link that leads nowhere.
    if (kind == ErrorKind::path_not_found) return {true, path, "a link to a missing file"};
    return {true, path, failure_reason(kind)};
  }
  if (kind == ErrorKind::access_denied && !info.exists && call != Call::open_read &&
      !inner_.can_write(directory)) {
    return {true, replacement ? directory : path,
            unwritable_directory_reason(directory, replacement)};
  }
  if ((call == Call::rename || call == Call::remove) && info.exists && !info.is_directory) {
    // The host refuses a rename over such a file, or its removal, in words of its own
    // (EBUSY, EPERM) that are better told the operator by what the file is.
    const PathInfo holder = inner_.inspect_fully(directory);
    if (kind == ErrorKind::file_failure && own_mount(info, holder)) {
      return {true, path, kOwnMountReason};
    }
    if (kind == ErrorKind::access_denied && (info.append_only || info.immutable)) {
      return {true, path, marked_file_reason(info.immutable)};
    }
    if (kind == ErrorKind::access_denied && (holder.append_only || holder.immutable)) {
      return {true, path,
              "permission denied: the directory " + directory + " is marked " +
                  (holder.immutable ? "immutable (chattr +i)" : "append-only (chattr +a)")};
    }
  }
  return {true, path, failure_reason(kind)};
}

std::string NotingFileSystem::explain(ErrorKind kind, const std::string& path) {
  return explain(Call::other, kind, path).reason;
}

void NotingFileSystem::touch(const std::string& path) {
  last_path_ = path;
  failure_ = {};
  failure_may_pass_ = false;
}

void NotingFileSystem::refuse(ErrorKind kind, const std::string& path, const std::string& reason,
                              bool as_named) {
  failure_ = {true, path, reason, as_named};
  failure_may_pass_ = false;
  throw RunError(kind);
}

const std::string& NotingFileSystem::path_of(FileHandle file) const {
  static const std::string unknown;
  const auto found = paths_.find(file);
  return found == paths_.end() ? unknown : found->second.path;
}

bool NotingFileSystem::on_read_only(const std::string& path) {
  const bool names_directory = path.empty() || path.back() == '/';
  const std::optional<FreeSpace> room =
      inner_.free_space(names_directory ? path : directory_of(path));
  return room && room->read_only;
}

FileHandle NotingFileSystem::remember(FileHandle file, const std::string& path) {
  try {
    paths_[file] = OpenFile{path, 0};
  } catch (...) {
    // No memory to note it: the file is not left open behind the failure.
    try {
      inner_.close(file);
    } catch (...) {
    }
    throw;
  }
  return file;
}

template <typename Run>
auto NotingFileSystem::pass_on(Call call, const std::string& path, Run&& run) -> decltype(run()) {
  try {
    return run();
  } catch (const RunError& error) {
    // The first failure since the last opening, reading or writing is the one that ends
    // the run; a call that fails on the way out (the removal of an unfinished file) does
    // not hide it.
    if (!failure_.happened || failure_may_pass_) {
      failure_ = explain(call, error.kind(), path);
      failure_may_pass_ = call == Call::open_read && error.kind() == ErrorKind::file_not_found;
    }
    throw;
  }
}

FileHandle NotingFileSystem::open_read(const std::string& path) {
  touch(path);
  return remember(pass_on(Call::open_read, path, [&] { return inner_.open_read(path); }), path);
}

std::size_t NotingFileSystem::read(FileHandle file, char* buffer, std::size_t size) {
  const std::string& path = path_of(file);
  touch(path);
  return pass_on(Call::other, path, [&] { return inner_.read(file, buffer, size); });
}

std::optional<std::uint64_t> NotingFileSystem::positional_size(FileHandle file) {
  const std::string& path = path_of(file);
  touch(path);
  return pass_on(Call::other, path, [&] { return inner_.positional_size(file); });
}

std::size_t NotingFileSystem::read_at(FileHandle file, std::uint64_t offset, char* buffer,
                                      std::size_t size) {
  // Called from several threads at once: only a failure is noted, one thread at a time,
  // and the paths of the open files are only looked up (no file is opened meanwhile).
  try {
    return inner_.read_at(file, offset, buffer, size);
  } catch (const RunError& error) {
    const std::lock_guard<std::mutex> hold(noting_);
    if (!failure_.happened || failure_may_pass_) {
      failure_ = explain(Call::other, error.kind(), path_of(file));
      failure_may_pass_ = false;
    }
    throw;
  }
}

FileHandle NotingFileSystem::open_write(const std::string& path,
                                        std::span<const RefusedFile> refused) {
  touch(path);
  return remember(pass_on(Call::open_write, path, [&] { return inner_.open_write(path, refused); }),
                  path);
}

FileHandle NotingFileSystem::create_new(const std::string& path, const PathInfo* like) {
  touch(path);
  return remember(pass_on(Call::create_new, path, [&] { return inner_.create_new(path, like); }),
                  path);
}

void NotingFileSystem::write(FileHandle file, const char* data, std::size_t size) {
  const auto open = paths_.find(file);
  const std::string& path = path_of(file);
  touch(path);
  const std::uint64_t before = open == paths_.end() ? 0 : open->second.written;
  try {
    inner_.write(file, data, size);
  } catch (const RunError& error) {
    // The host fails a write past its limit on a file's size as it fails one on a full
    // disk; the operator is told which.
    if (failure_may_pass_) failure_ = {};
    failure_may_pass_ = false;
    if (!failure_.happened && error.kind() == ErrorKind::disk_full) {
      const std::optional<std::uint64_t> limit = inner_.file_size_limit();
      if (limit && before + size > *limit && inner_.inspect(path).is_regular) {
        failure_ = {true, path, file_size_limit_reason(*limit)};
      }
    }
    if (!failure_.happened) failure_ = explain(Call::other, error.kind(), path);
    throw;
  }
  if (open != paths_.end()) open->second.written = before + size;
}

void NotingFileSystem::sync(FileHandle file) {
  pass_on(Call::other, path_of(file), [&] { inner_.sync(file); });
}

void NotingFileSystem::close(FileHandle file) {
  // Nothing here takes memory before the file is closed: a close on the way out of a run
  // that ran out of it still gives the file back.
  std::string path;
  if (const auto found = paths_.find(file); found != paths_.end()) {
    path = std::move(found->second.path);
    paths_.erase(found);
  }
  pass_on(Call::other, path, [&] { inner_.close(file); });
}

PathInfo NotingFileSystem::inspect(const std::string& path) {
  last_path_ = path;
  return inner_.inspect(path);
}

PathInfo NotingFileSystem::inspect_fully(const std::string& path) {
  last_path_ = path;
  return inner_.inspect_fully(path);
}

PathInfo NotingFileSystem::inspect_entry(const std::string& path) {
  last_path_ = path;
  return inner_.inspect_entry(path);
}

std::string NotingFileSystem::resolve_links(const std::string& path) {
  last_path_ = path;
  return inner_.resolve_links(path);
}

bool NotingFileSystem::can_write(const std::string& path) {
  last_path_ = path;
  return inner_.can_write(path);
}

void NotingFileSystem::rename(const std::string& from, const std::string& to) {
  last_path_ = to;
  pass_on(Call::rename, to, [&] { inner_.rename(from, to); });
}

bool NotingFileSystem::link(const std::string& existing, const std::string& name) {
  touch(name);
  return pass_on(Call::create_new, name, [&] { return inner_.link(existing, name); });
}

void NotingFileSystem::remove(const std::string& path) {
  // Not noted as the latest path: removals also clean up on a failure's way out.
  pass_on(Call::remove, path, [&] { inner_.remove(path); });
}

void NotingFileSystem::sync_directory(const std::string& directory) {
  last_path_ = directory_argument(directory);
  pass_on(Call::other, last_path_, [&] { inner_.sync_directory(directory); });
}

LockAttempt NotingFileSystem::lock_file(const std::string& path, LockAccess access) {
  last_path_ = path;
  LockAttempt attempt;
  try {
    attempt = pass_on(Call::other, path, [&] { return inner_.lock_file(path, access); });
  } catch (const RunError& error) {
    const std::string directory = directory_argument(directory_of(path));
    const PathInfo holder = inner_.inspect(directory);
    // A missing directory is told as the directory, as every other look at it is.
    if (!holder.exists || !holder.is_directory) {
      last_path_ = directory;
      failure_ = {true, directory, failure_reason(ErrorKind::path_not_found)};
    } else if (const PathInfo entry = inner_.inspect_entry(path); entry.is_link) {
      failure_ = {true, path, kLockLinkReason};
    } else if (error.kind() == ErrorKind::file_not_found ||
               error.kind() == ErrorKind::path_not_found) {
      // No link, in a directory that is there: the name itself could not be made.
      failure_ = {true, path,
                  entry.name_too_long ? kTooLongReason : failure_reason(ErrorKind::file_failure)};
    }
    throw;
  }
  // A lock not taken is not yet a failure: the run tries again, and may give up. Only a
  // check words it so; a run that gives up says so from its wait.
  if (attempt.state == LockState::busy) {
    failure_ = {true, last_path_, "its lock is held by another process"};
    failure_may_pass_ = false;
  } else if (failure_.happened && failure_.path == last_path_) {
    failure_ = {};
  }
  return attempt;
}

void NotingFileSystem::unlock_file(FileHandle lock) { inner_.unlock_file(lock); }

std::optional<std::uint64_t> NotingFileSystem::file_size_limit() {
  return inner_.file_size_limit();
}

std::optional<FreeSpace> NotingFileSystem::free_space(const std::string& directory) {
  return inner_.free_space(directory);
}

}  // namespace kestro
