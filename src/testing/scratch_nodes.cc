/*
 * Creates device and socket nodes with direct system calls and describes whatever entry stands at
 * a path. make_special_node tries a device first and falls back on a socket at the same path,
 * which works only because a failed make_device_node leaves nothing there.
 */
#include "testing/scratch_nodes.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestro {

bool make_device_node(const std::string& path, DeviceKind kind) {
  // The numbers Linux gives its null and full devices.
  const dev_t numbers = kind == DeviceKind::null ? makedev(1, 3) : makedev(1, 7);
  if (::mknod(path.c_str(), S_IFCHR | 0666, numbers) != 0) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  // On a nodev mount mknod can succeed and the open still fail. The node is removed because bind
  // refuses a path that already exists.
  if (fd < 0) {
    ::unlink(path.c_str());
    return false;
  }
  ::close(fd);
  return true;
}

void make_socket_node(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit as well: with the 108 bytes Linux gives sun_path, the longest
  // path is 107 characters.
  if (path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  // bind creates the entry in the file system, and closing the descriptor does not remove it.
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (bound != 0) throw std::runtime_error("bind " + path + ": " + std::strerror(error));
}

std::string make_special_node(const std::string& path) {
  if (make_device_node(path, DeviceKind::null)) return "device";
  make_socket_node(path);
  return "socket";
}

std::string node_identity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  const char* kind = S_ISREG(st.st_mode)    ? "file"
                     : S_ISDIR(st.st_mode)  ? "directory"
                     : S_ISLNK(st.st_mode)  ? "link"
                     : S_ISCHR(st.st_mode)  ? "character device"
                     : S_ISBLK(st.st_mode)  ? "block device"
                     : S_ISFIFO(st.st_mode) ? "fifo"
                     : S_ISSOCK(st.st_mode) ? "socket"
                                            : "other";
  // The mask keeps the permission, set-id and sticky bits. They are printed in decimal, so mode
  // 0644 appears as 420.
  std::string text = std::string(kind) + " dev " + std::to_string(st.st_dev) + " inode " +
                     std::to_string(st.st_ino) + " mode " + std::to_string(st.st_mode & 07777);
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    text +=
        " numbers " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
  }
  return text;
}

}  // namespace kestro
