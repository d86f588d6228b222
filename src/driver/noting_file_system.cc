#include "driver/noting_file_system.h"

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
    case ErrorKind::file_failure:
      break;
  }
  return "the file system refused it";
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
  // The host says the same for a directory or a device in a file's place as for a file it
  // may not read; the operator is better told which.
  const PathInfo info = inner_.inspect(path);
  if (info.exists && info.is_directory) return {true, path, "is a directory"};
  if (info.exists && info.is_fifo && call == Call::open_write) return {true, path, kFifoReason};
  if (info.exists && !info.is_regular) return {true, path, "not a regular file"};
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
  if (call == Call::rename_or_remove && info.exists && !info.is_directory) {
    // The host refuses a rename over such a file, or its removal, in words of its own
    // (EBUSY, EPERM) that are better told the operator by what the file is.
    const PathInfo holder = inner_.inspect(directory);
    if (kind == ErrorKind::file_failure && own_mount(info, holder)) {
      return {true, path, kOwnMountReason};
    }
    if (kind == ErrorKind::access_denied && (info.append_only || info.immutable)) {
      return {true, path,
              std::string("permission denied: the file is marked ") +
                  (info.immutable ? "immutable (chattr +i)" : "append-only (chattr +a)")};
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
}

void NotingFileSystem::refuse(ErrorKind kind, const std::string& path, const std::string& reason,
                              bool as_named) {
  failure_ = {true, path, reason, as_named};
  throw RunError(kind);
}

const std::string& NotingFileSystem::path_of(FileHandle file) const {
  static const std::string unknown;
  const auto found = paths_.find(file);
  return found == paths_.end() ? unknown : found->second;
}

FileHandle NotingFileSystem::remember(FileHandle file, const std::string& path) {
  try {
    paths_[file] = path;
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
    if (!failure_.happened) failure_ = explain(call, error.kind(), path);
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
  return inner_.positional_size(file);
}

std::size_t NotingFileSystem::read_at(FileHandle file, std::uint64_t offset, char* buffer,
                                      std::size_t size) {
  // Called from several threads at once: nothing of this file system's own is touched.
  return inner_.read_at(file, offset, buffer, size);
}

FileHandle NotingFileSystem::open_write(const std::string& path,
                                        std::span<const std::string> refused) {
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
  const std::string& path = path_of(file);
  touch(path);
  pass_on(Call::other, path, [&] { inner_.write(file, data, size); });
}

void NotingFileSystem::sync(FileHandle file) {
  pass_on(Call::other, path_of(file), [&] { inner_.sync(file); });
}

void NotingFileSystem::close(FileHandle file) {
  // Nothing here takes memory before the file is closed: a close on the way out of a run
  // that ran out of it still gives the file back.
  std::string path;
  if (const auto found = paths_.find(file); found != paths_.end()) {
    path = std::move(found->second);
    paths_.erase(found);
  }
  pass_on(Call::other, path, [&] { inner_.close(file); });
}

PathInfo NotingFileSystem::inspect(const std::string& path) {
  last_path_ = path;
  return inner_.inspect(path);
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
  pass_on(Call::rename_or_remove, to, [&] { inner_.rename(from, to); });
}

void NotingFileSystem::remove(const std::string& path) {
  // Not noted as the latest path: removals also clean up on a failure's way out.
  pass_on(Call::rename_or_remove, path, [&] { inner_.remove(path); });
}

void NotingFileSystem::sync_directory(const std::string& directory) {
  last_path_ = directory_argument(directory);
  pass_on(Call::other, last_path_, [&] { inner_.sync_directory(directory); });
}

LockAttempt NotingFileSystem::lock_directory(const std::string& directory) {
  last_path_ = directory_argument(directory);
  const LockAttempt attempt =
      pass_on(Call::other, last_path_, [&] { return inner_.lock_directory(directory); });
  // A lock not taken is not yet a failure: the run tries again, and may give up. Only a
  // check words it so; a run that gives up says so from its wait.
  if (attempt.state == LockState::busy) {
    failure_ = {true, last_path_, "its lock is held by another process"};
  } else if (attempt.state == LockState::shared_by_ancestor) {
    failure_ = {true, last_path_, "its lock is held shared by a process this check runs under"};
  } else if (failure_.happened && failure_.path == last_path_) {
    failure_ = {};
  }
  return attempt;
}

void NotingFileSystem::unlock_directory(FileHandle lock) { inner_.unlock_directory(lock); }

}  // namespace kestro
