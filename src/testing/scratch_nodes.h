#pragma once

// Files that are not regular files, made inside a test's own scratch directory, so that a
// test of how the program treats a device, a socket or a FIFO never hands it one of the
// machine's own nodes: whatever a faulty program does to such a node (renames a file over
// it, truncates it, writes to it) stays inside the scratch tree.

#include <string>

namespace kestro {

/// The device numbers of the character devices a test may make.
enum class DeviceKind {
  null,  // reads give nothing, writes are taken and dropped
  full,  // every write fails as on a full disk
};

/// Makes a character device node of `kind` at `path`; false, with nothing made, where
/// this process may not make device nodes (no CAP_MKNOD, or a file system mounted nodev
/// refuses it later: the node is opened once to be sure).
bool make_device_node(const std::string& path, DeviceKind kind);

/// Makes a Unix-domain socket node at `path`, bound and closed at once: nothing listens
/// on it. Throws std::runtime_error when it cannot be made.
void make_socket_node(const std::string& path);

/// Makes a node that is neither a regular file nor a directory at `path`: a null device
/// where permitted, a socket otherwise. Returns which ("device" or "socket"), for a test's
/// messages.
std::string make_special_node(const std::string& path);

/// The identity of the entry at `path`, its links not followed: its kind, device and inode
/// numbers, permission bits and, for a device, its device numbers. Two equal identities
/// are the same node, neither replaced nor changed in kind or mode; "missing" when there
/// is no entry.
std::string node_identity(const std::string& path);

}  // namespace kestro
