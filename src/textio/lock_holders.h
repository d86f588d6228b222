#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kestro {

/// A process holding a whole-file lock (flock) on a file.
struct FlockHolder {
  /// As this process sees it: 0 or less for one it cannot name (of another pid namespace).
  long pid = 0;
  bool exclusive = false;
};

/// Which file a lock is on, as the kernel's table of locks names it: the device's major
/// and minor numbers and the inode.
struct LockedFile {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned long long inode = 0;
};

/// The holders of flock locks on `file`, read from the text of the kernel's table of locks
/// (/proc/locks: one lock a line, "ID: FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF",
/// the device numbers in hexadecimal, the inode in decimal). A process waiting for a lock
/// ("ID: -> FLOCK ...") holds nothing; record locks (POSIX, OFDLCK) and leases never
/// stand in a flock's way and are left out, and so is any line not in that form.
std::vector<FlockHolder> flock_holders(std::string_view table, const LockedFile& file);

/// How an open file holds a flock.
enum class FlockHold { none, shared, exclusive };

/// The flock held through one open file description, read from the text of the host's
/// description of a descriptor that refers to it (/proc/self/fdinfo/FD: one "NAME:\tVALUE"
/// line for each field, and one "lock:\t" line, in the form of the table of locks, for
/// each lock held through it). Which file it is on is the descriptor's own affair and is
/// not looked at; record locks and leases are left out as in flock_holders.
FlockHold flock_through_descriptor(std::string_view fdinfo);

/// The parent's pid, read from the text of a process's stat file (/proc/PID/stat:
/// "PID (NAME) STATE PPID ..."; the name may hold blanks and parentheses of its own, so it
/// ends at the last ")"). nullopt when the text is not in that form.
std::optional<long> parent_pid(std::string_view stat);

}  // namespace kestro
