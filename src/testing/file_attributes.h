#pragma once

// The append-only and immutable attributes of a file or directory in a test's scratch
// directory, set and cleared as `chattr +a` and `chattr -a` (`+i`, `-i`) do.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace kestro::test {

/// Sets or clears the attribute `flag` (FS_APPEND_FL, FS_IMMUTABLE_FL); false where the
/// file system or the process may not.
inline bool set_attribute(const std::string& path, int flag, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | flag) : (flags & ~flag);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

/// Sets or clears the append-only attribute; false where the file system or the process
/// may not.
inline bool set_append_only(const std::string& path, bool on) {
  return set_attribute(path, FS_APPEND_FL, on);
}

}  // namespace kestro::test
