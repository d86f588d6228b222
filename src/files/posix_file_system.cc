#include "files/posix_file_system.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

#include "files/run_error.h"

namespace kestro {

namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// Whether there is a directory entry of that name, a link whose target is missing
/// included.
bool has_entry(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

/// The kind of a failed call. The host says ENOENT for a missing file, for a missing
/// directory on the way to it and for a link whose target is missing; only the first is
/// "file not found". A board whose KESTRO.DAT is a link into a share that is not mounted
/// has its totals elsewhere, not none.
ErrorKind kind_of(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
      return is_directory(directory_of(path)) && !has_entry(path) ? ErrorKind::file_not_found
                                                                  : ErrorKind::path_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return ErrorKind::path_not_found;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return ErrorKind::access_denied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrorKind::disk_full;
    case ENXIO:  // a FIFO that nobody reads, opened for writing without waiting
    default:
      return ErrorKind::file_failure;
  }
}

[[noreturn]] void fail(FileCall call, const std::string& path) {
  const int error = errno;
  throw RunError(kind_of(error, path), call, path, error);
}

/// The kind of a failed call on an open file.
ErrorKind io_kind(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG ? ErrorKind::disk_full
         : error == EISDIR || error == EBADF                  ? ErrorKind::access_denied
                                                              : ErrorKind::file_failure;
}

/// The failure of a call on an open file, which was opened with `path`.
[[noreturn]] void fail_io(const std::string& path, FileCall call = FileCall::other) {
  const int error = errno;
  throw RunError(io_kind(error), call, path, error);
}

/// open(2), again when a signal cut it short; a new file gets what any new file gets.
int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string directory_path(const std::string& directory) {
  return directory.empty() ? std::string(".") : directory;
}

/// Whether this process may act as the owner of any file (CAP_FOWNER): the administrator,
/// unless its capabilities were taken away.
bool acts_as_any_owner() {
  static const bool fowner = [] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
  }();
  return fowner;
}

/// The device number of the null device, or 0 where there is none.
dev_t null_device() {
  static const dev_t device = [] {
    struct stat st {};
    return ::stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : dev_t{0};
  }();
  return device;
}

/// What `stat` or `lstat` (`result`, with errno) found, in a PathInfo.
PathInfo path_info(int result, const struct stat& st) {
  PathInfo info;
  if (result != 0) {
    info.name_too_long = errno == ENAMETOOLONG;
    return info;
  }
  info.exists = true;
  info.is_directory = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  info.is_fifo = S_ISFIFO(st.st_mode);
  info.is_link = S_ISLNK(st.st_mode);
  info.is_device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  info.is_null_device = S_ISCHR(st.st_mode) && st.st_rdev != 0 && st.st_rdev == null_device();
  info.size = info.is_regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.mode = st.st_mode & 07777;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.owner = st.st_uid;
  info.group = st.st_gid;
  static const uid_t us = ::geteuid();
  info.ours = st.st_uid == us || acts_as_any_owner();
  return info;
}

/// Reads the append-only and immutable attributes of a regular file or a directory into
/// `info`. Nothing else is opened to look: opening a device may act on it.
void read_attributes(const std::string& path, PathInfo& info) {
  if (!info.is_regular && !info.is_directory) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    info.append_only = (flags & FS_APPEND_FL) != 0;
    info.immutable = (flags & FS_IMMUTABLE_FL) != 0;
  }
  ::close(fd);
}

#ifdef STATX_MNT_ID
/// What one statx found, in a PathInfo as path_info gives it, with the mount where the host
/// numbers mounts.
PathInfo statx_info(const struct statx& stx) {
  struct stat st {};
  st.st_mode = stx.stx_mode;
  st.st_size = static_cast<off_t>(stx.stx_size);
  st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  st.st_rdev = makedev(stx.stx_rdev_major, stx.stx_rdev_minor);
  st.st_ino = stx.stx_ino;
  st.st_uid = stx.stx_uid;
  st.st_gid = stx.stx_gid;
  PathInfo info = path_info(0, st);
  if ((stx.stx_mask & STATX_MNT_ID) != 0) info.mount = stx.stx_mnt_id;
  return info;
}
#endif

}  // namespace

FileHandle PosixFileSystem::open_read(const std::string& path) {
  // Without waiting: a FIFO opens at once here and is then refused below, like a device,
  // whose reads might never end.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail(FileCall::open_read, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw RunError(ErrorKind::access_denied, FileCall::open_read, path);
  }
  return opened(fd, path, static_cast<std::uint64_t>(st.st_size));
}

std::size_t PosixFileSystem::read(FileHandle file, char* buffer, std::size_t size) {
  // A regular file read to the size its opening found is not asked again: bytes appended
  // since are the next reading's. One that a read found grown past it is read to its end.
  const auto reading = readings_.find(file);
  if (reading != readings_.end() && reading->second.read == reading->second.size) return 0;
  for (;;) {
    ssize_t n = ::read(file, buffer, size);
    if (n >= 0) {
      if (reading != readings_.end()) reading->second.read += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) fail_io(path_of(file));
  }
}

std::optional<std::uint64_t> PosixFileSystem::positional_size(FileHandle file) {
  // A file opened for reading is a regular one, of the size its opening found: bytes
  // appended since are the next reading's.
  if (const auto found = readings_.find(file); found != readings_.end()) {
    return found->second.size;
  }
  // Only a regular file holds still under reads by position; a pipe or a terminal is
  // read front to back.
  // A look that fails is a failure: the log is never taken for another kind of file on it.
  struct stat st {};
  while (::fstat(file, &st) != 0) {
    if (errno != EINTR) fail_io(path_of(file));
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t PosixFileSystem::read_at(FileHandle file, std::uint64_t offset, char* buffer,
                                     std::size_t size) {
  for (;;) {
    ssize_t n = ::pread(file, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) fail_io(path_of(file));
  }
}

FileHandle PosixFileSystem::open_write(const std::string& path,
                                       std::span<const RefusedFile> refused) {
  // Opened without emptying it and without waiting: a FIFO that nobody reads fails at
  // once (ENXIO), and one that is read takes what fits into it without waiting for more
  // room. What the name led to is known only once the file is open.
  int fd = -1;
  // Whether this call created the file: a file of its own, made with O_EXCL where the
  // name (its links followed) leads, so that it is known to be this call's.
  bool created = false;
  // The last name of the file this call created, as its directory holds it.
  std::string made_name;
  for (int attempt = 1; fd < 0; ++attempt) {
    fd = open_retrying(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) break;
    if (errno != ENOENT) fail(FileCall::open_write, path);
    // As a rule there is no entry at the name at all: the file is made at the name itself.
    // Only where an entry is found now (a link that leads nowhere, or a file put there
    // meanwhile) is the name followed to where the file is made.
    fd = open_retrying(path.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      created = true;
      made_name = path.substr(directory_of(path).size());
      break;
    }
    if (errno != EEXIST) fail(FileCall::open_write, path);
    const std::string target = resolve_links(path);
    fd = open_retrying(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      created = true;
      made_name = target.substr(directory_of(target).size());
      break;
    }
    // EEXIST: something was put there meanwhile; the name is opened again as it is now.
    if (errno != EEXIST || attempt == 3) fail(FileCall::open_write, path);
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    fail_io(path, FileCall::open_write);
  }
  if (!S_ISREG(opened.st_mode)) return this->opened(fd, path);
  for (const RefusedFile& other : refused) {
    // A file that was there is one of the files looked at, or none of them. A file made
    // now has one name, the last of the path it was made at: only a refused path that led
    // to no file and ends in that name can lead to it.
    if (!created) {
      if (other.existed && other.device == opened.st_dev && other.inode == opened.st_ino) {
        ::close(fd);
        throw RunError(ErrorKind::access_denied, FileCall::open_write, path);
      }
      continue;
    }
    struct stat st {};
    if (other.existed || other.name != made_name || ::stat(other.path.c_str(), &st) != 0 ||
        st.st_dev != opened.st_dev || st.st_ino != opened.st_ino) {
      continue;
    }
    // A file this call created where one of the refused files is expected would be taken
    // for it (an empty KESTRO.DAT on a board's first run): it goes again, through the
    // refused path's own directory entry, and only while that entry is the very file made.
    const std::string entry = resolve_links(other.path);
    struct stat made {};
    if (::lstat(entry.c_str(), &made) == 0 && made.st_dev == opened.st_dev &&
        made.st_ino == opened.st_ino) {
      ::unlink(entry.c_str());
    }
    ::close(fd);
    throw RunError(ErrorKind::access_denied, FileCall::open_write, path);
  }
  if (!created && opened.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    fail(FileCall::open_write, path);
  }
  return this->opened(fd, path);
}

FileHandle PosixFileSystem::create_new(const std::string& path, const PathInfo* like) {
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) fail(FileCall::create_new, path);
  if (!like) return opened(fd, path);
  // A replacement keeps the old file's owner, as writing it in place would: a run by the
  // administrator must not leave the board's files to a user the board cannot write as.
  // Only a privileged process may give a file away; for any other the new file is its
  // own already, which is what writing in place by that user amounts to.
  if ((::fchown(fd, like->owner, like->group) != 0 && errno != EPERM && errno != EINVAL) ||
      ::fchmod(fd, static_cast<mode_t>(like->mode)) != 0) {
    int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
    fail(FileCall::create_new, path);
  }
  return opened(fd, path);
}

void PosixFileSystem::write(FileHandle file, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(file, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_io(path_of(file));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void PosixFileSystem::sync(FileHandle file) {
  if (::fsync(file) != 0 && errno != EINVAL) fail_io(path_of(file));
}

void PosixFileSystem::close(FileHandle file) {
  // The descriptor is released even when close reports a failure; it is not retried.
  std::string path;
  if (const auto found = paths_.find(file); found != paths_.end()) {
    path = std::move(found->second);
    paths_.erase(found);
  }
  readings_.erase(file);
  if (::close(file) != 0 && errno != EINTR) fail_io(path);
}

FileHandle PosixFileSystem::opened(int fd, const std::string& path,
                                   std::optional<std::uint64_t> size) {
  try {
    paths_[fd] = path;
    if (size) readings_[fd] = Reading{*size, 0};
  } catch (...) {
    paths_.erase(fd);
    // No memory to keep its name: the file is not left open behind the failure.
    ::close(fd);
    throw;
  }
  return fd;
}

const std::string& PosixFileSystem::path_of(FileHandle file) const {
  static const std::string unknown;
  const auto found = paths_.find(file);
  return found == paths_.end() ? unknown : found->second;
}

PathInfo PosixFileSystem::inspect(const std::string& path) {
  struct stat st {};
  const int result = ::stat(directory_path(path).c_str(), &st);
  return path_info(result, st);
}

PathInfo PosixFileSystem::inspect_fully(const std::string& path) {
  const std::string name = directory_path(path);
#ifdef STATX_MNT_ID
  // One statx tells the file, its mount and, where the file system reports them there, the
  // attributes: nothing is opened to ask.
  struct statx stx {};
  constexpr std::uint64_t kKeptInPlace = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  constexpr unsigned kWanted =
      STATX_TYPE | STATX_MODE | STATX_INO | STATX_UID | STATX_GID | STATX_SIZE | STATX_MNT_ID;
  constexpr unsigned kNeeded = STATX_TYPE | STATX_MODE | STATX_INO;
  const int result = ::statx(AT_FDCWD, name.c_str(), 0, kWanted, &stx);
  if (result != 0 && errno != ENOSYS && errno != EINVAL) return path_info(result, {});
  if (result == 0 && (stx.stx_mask & kNeeded) == kNeeded) {
    PathInfo info = statx_info(stx);
    if ((stx.stx_attributes_mask & kKeptInPlace) == kKeptInPlace) {
      info.append_only = (stx.stx_attributes & STATX_ATTR_APPEND) != 0;
      info.immutable = (stx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
    } else {
      read_attributes(name, info);
    }
    return info;
  }
#endif
  PathInfo info = inspect(path);
  if (info.exists) read_attributes(name, info);
  return info;
}

PathInfo PosixFileSystem::inspect_entry(const std::string& path) {
  struct stat st {};
  const int result = ::lstat(directory_path(path).c_str(), &st);
  return path_info(result, st);
}

std::string PosixFileSystem::resolve_links(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    char target[4096];
    ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
    if (n < 0) return current;
    std::string next(target, static_cast<std::size_t>(n));
    current = next.front() == '/' ? next : directory_of(current) + next;
  }
  return current;
}

bool PosixFileSystem::can_write(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

void PosixFileSystem::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail(FileCall::rename, to);
}

bool PosixFileSystem::link(const std::string& existing, const std::string& name) {
  if (::link(existing.c_str(), name.c_str()) == 0) return true;
  switch (errno) {
    case EPERM:       // no hard links here (FAT), or protected hard links refuse this one
    case EXDEV:       // the names are on two mounts
    case EOPNOTSUPP:  // the file system makes no hard links
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
    case EMLINK:  // the file has as many names as it may
    case ENOSYS:
      return false;
    default:
      fail(FileCall::create_new, name);
  }
}

void PosixFileSystem::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail(FileCall::remove, path);
}

namespace {

/// Opens `directory` (a prefix, "" for the current one) to sync it. No copy of the name: the
/// sync that makes a replacement last needs no memory.
int open_for_sync(const std::string& directory) {
  const char* dir = directory.empty() ? "." : directory.c_str();
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw RunError(kind_of(error, std::string(dir) + "/"), FileCall::other,
                   directory_argument(directory), error);
  }
  return fd;
}

}  // namespace

FileHandle PosixFileSystem::open_directory(const std::string& directory) {
  // Its syncs and its close are those of any file (fsync of a directory makes its entries
  // durable), and their failures name it as sync_directory's do.
  return opened(open_for_sync(directory), directory_argument(directory));
}

void PosixFileSystem::sync_directory(const std::string& directory) {
  const int fd = open_for_sync(directory);
  int result = ::fsync(fd);
  int error = errno;
  ::close(fd);
  if (result != 0 && error != EINVAL) {
    errno = error;
    fail_io(directory_argument(directory));
  }
}

std::optional<std::uint64_t> PosixFileSystem::file_size_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<FreeSpace> PosixFileSystem::free_space(const std::string& directory) {
  struct statvfs vfs {};
  int result;
  do {
    result = ::statvfs(directory_path(directory).c_str(), &vfs);
  } while (result != 0 && errno == EINTR);
  if (result != 0 || vfs.f_frsize == 0) return std::nullopt;
  return FreeSpace{static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize,
                   static_cast<std::uint64_t>(vfs.f_frsize), (vfs.f_flag & ST_RDONLY) != 0};
}

std::string PosixFileSystem::current_directory() {
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE || path.size() > (1u << 20)) return "";
    path.resize(path.size() * 2);
  }
  path.resize(std::strlen(path.c_str()));
  return path;
}

LockAttempt PosixFileSystem::lock_file(const std::string& path, LockAccess access) {
  const bool exclusive = access == LockAccess::exclusive;
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno != ENOENT) fail(FileCall::lock, path);
    if (!exclusive) return {};
  } else if (!S_ISREG(entry.st_mode)) {
    // Not even opened: opening a device may act on it, and a link is never followed.
    throw RunError(ErrorKind::access_denied, FileCall::lock, path);
  }
  // Read-only is all a lock needs. Without waiting: a FIFO put there meanwhile opens at
  // once and is refused below.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                                 O_CLOEXEC | (exclusive ? O_CREAT : 0));
  if (fd < 0) {
    if (!exclusive && errno == ENOENT) return {};
    // A link put there meanwhile.
    if (errno == ELOOP) throw RunError(ErrorKind::access_denied, FileCall::lock, path, ELOOP);
    fail(FileCall::lock, path);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw RunError(ErrorKind::access_denied, FileCall::lock, path);
  }
  int result;
  do {
    result = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return {LockState::taken, fd, st.st_dev, st.st_ino};
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return {LockState::busy, kNoLock};
  // A file system that cannot lock (some network shares): the board runs as it did before
  // it had locks.
  if (error == ENOLCK || error == EOPNOTSUPP) return {};
  errno = error;
  fail_io(path, FileCall::lock);
}

void PosixFileSystem::unlock_file(FileHandle lock) {
  if (lock != kNoLock) ::close(lock);
}

}  // namespace kestro
