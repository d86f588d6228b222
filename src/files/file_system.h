#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestro {

/// An open file of a FileSystem.
using FileHandle = int;

/// What lock_file gives where there is no lock to hold: a file system that cannot lock,
/// or a shared lock asked of a lock file that is not there. Giving it back does nothing.
inline constexpr FileHandle kNoLock = -1;

/// How a lock file is locked.
enum class LockAccess {
  /// A run's: the lock file is made where there is none, and locked exclusively.
  exclusive,
  /// A reader's (a check, the history's views, the log's path): only a lock file that is
  /// there is locked, shared; none is ever made.
  shared,
};

/// What one try at a lock file's lock found.
enum class LockState {
  /// The lock is this process's until it is given back (kNoLock where there is none to
  /// hold).
  taken,
  /// Another holder has it in a way that keeps this one out; a later try may find it free.
  busy,
};

struct LockAttempt {
  LockState state = LockState::taken;
  /// The lock to give back, when taken.
  FileHandle lock = kNoLock;
  /// Which file was locked (with a lock): its name may lead elsewhere by now.
  unsigned long long device = 0;
  unsigned long long inode = 0;
};

/// What `inspect` finds at a path, after following symbolic links.
struct PathInfo {
  bool exists = false;
  bool is_directory = false;
  /// A plain file of bytes: no directory, device, FIFO or socket.
  bool is_regular = false;
  /// A FIFO: writing into it works only while something reads it.
  bool is_fifo = false;
  /// The size of a regular file in bytes.
  std::uint64_t size = 0;
  /// Permission bits of the file (only when it exists).
  unsigned mode = 0;
  /// Which file it is: two paths with the same device and inode name one file.
  unsigned long long device = 0;
  unsigned long long inode = 0;
  /// Owner and group of the file.
  unsigned owner = 0;
  unsigned group = 0;
  /// This process owns the file, or may act as the owner of any file (the administrator):
  /// in a directory with the sticky bit (mode 01000) only the owner of an entry, the
  /// directory's owner or the administrator may remove it or rename over it.
  bool ours = false;
  /// A device (character or block): what writing it does is the device's own affair.
  bool is_device = false;
  /// The null device, which takes every write and keeps nothing.
  bool is_null_device = false;
  /// Only from inspect_entry: the entry is a symbolic link (what it points to is not
  /// described).
  bool is_link = false;
  /// The path is longer than the file system takes, in one name or as a whole: nothing of
  /// that name can exist or be made.
  bool name_too_long = false;
  /// Only from inspect_fully: attributes that keep a name in place: an append-only or
  /// immutable file cannot be renamed over or removed, and in a directory with either no
  /// name can be renamed or removed (in an append-only one a new file can still be made,
  /// and then stays). False where the file system has no such attributes or they cannot be
  /// read.
  bool append_only = false;
  bool immutable = false;
  /// Only from inspect_fully: the mount the entry is on, as the host numbers mounts; 0
  /// where it does not tell. A
  /// file bind-mounted over another is on a mount of its own, unlike its directory, and
  /// cannot be renamed over.
  unsigned long long mount = 0;
};

/// A file that a write must never open (one of the board's own, under a report's name), as
/// one look at its path found it: the file it led to, links followed, or, where there was
/// none, the name a file made there would have.
struct RefusedFile {
  std::string path;
  bool existed = false;
  /// The file it led to, where it existed.
  unsigned long long device = 0;
  unsigned long long inode = 0;
  /// Where it did not: the last name of the path its links lead to.
  std::string name;
};

/// The room left on the file system a directory is on.
struct FreeSpace {
  /// Bytes this process may still fill there.
  std::uint64_t available = 0;
  /// The unit the file system hands out: a file of any size takes a whole number of them.
  std::uint64_t block = 1;
  /// The file system is mounted read-only: nothing can be written there at all.
  bool read_only = false;
};

/// The host's file system, behind one narrow seam so that a test can stand in a file
/// system of its own (in memory, or one that fails any call with any kind).
///
/// Every operation either succeeds or throws RunError with the kind of the failure:
/// file_not_found (there is no entry of that name, but its directory exists),
/// path_not_found (a directory of the path is missing or is no directory, or the entry is
/// a symbolic link whose target is missing), access_denied, disk_full, or file_failure
/// for anything else. No open ever waits: a FIFO with nobody at its other end is a
/// failure, not a hang.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// Opens an existing regular file for reading (a link to one is followed). Anything
  /// else at the path (a directory, a device, a FIFO) is access denied.
  virtual FileHandle open_read(const std::string& path) = 0;
  /// Reads up to `size` bytes into `buffer`; returns 0 only at the end of the file.
  virtual std::size_t read(FileHandle file, char* buffer, std::size_t size) = 0;

  /// The size of a file opened for reading, when this file system can also read it by
  /// position (read_at); nullopt when it is read front to back only. A large activity
  /// log is shared out among threads by position.
  virtual std::optional<std::uint64_t> positional_size(FileHandle file);
  /// Reads up to `size` bytes from `offset` on, without moving the position that `read`
  /// goes on from; several threads may read one file at once. Returns 0 only at or past
  /// the end of the file. Only for a file whose positional_size is known.
  virtual std::size_t read_at(FileHandle file, std::uint64_t offset, char* buffer,
                              std::size_t size);

  /// Opens a file for writing and empties it, creating it when there is none (a link to a
  /// missing file creates the link's target). The file opened is then held against
  /// `refused`: a file that was there is refused when it is one that a refused path led to
  /// when it was looked at (the same device and inode); a file this call created, when a
  /// refused path that led to no file then, of the same last name, leads to it now. A file
  /// refused is not emptied, one this call created is removed again, and the call fails
  /// with access_denied. The decision rests on the file that was opened, not on what its
  /// name led to a moment before, so a link swapped in for the name at the last moment is
  /// caught. A device, a FIFO or a socket is never refused: writing into it cannot destroy
  /// a file.
  virtual FileHandle open_write(const std::string& path, std::span<const RefusedFile> refused) = 0;
  /// Creates a file that must not exist yet. With `like`, the new file takes that file's
  /// permission bits and, where this process may give them, its owner and group;
  /// without, it gets what any new file gets.
  virtual FileHandle create_new(const std::string& path, const PathInfo* like) = 0;
  /// Writes all `size` bytes.
  virtual void write(FileHandle file, const char* data, std::size_t size) = 0;
  /// Makes what was written durable.
  virtual void sync(FileHandle file) = 0;
  /// Closes the file. A failure here (a write that surfaces only now) is reported,
  /// but the handle is released all the same.
  virtual void close(FileHandle file) = 0;

  /// Finds what is at `path`, following symbolic links. Never fails: a path that
  /// cannot be looked at is reported as not existing. Leaves out what only inspect_fully
  /// gives.
  virtual PathInfo inspect(const std::string& path) = 0;
  /// inspect, and also the attributes that keep a name in place and the mount the file is
  /// on: what a commit needs of the files it renames over and their directories. The host
  /// tells the attributes only of a file opened to ask, so only the commit and the words
  /// of a failure look this closely. This seam's own answer is inspect's.
  virtual PathInfo inspect_fully(const std::string& path);
  /// Finds the entry at `path` itself: a symbolic link is not followed, and is described
  /// only as a link (with its owner where the file system knows it). Never fails.
  virtual PathInfo inspect_entry(const std::string& path);
  /// The path of the file that `path` finally names, symbolic links followed; `path`
  /// itself when it is no link or names nothing.
  virtual std::string resolve_links(const std::string& path) = 0;
  /// Whether this process may write the existing file at `path`.
  virtual bool can_write(const std::string& path) = 0;
  /// Renames `from` to `to`, replacing `to` at once.
  virtual void rename(const std::string& from, const std::string& to) = 0;
  /// Gives the regular file at `existing` (no link followed) the new name `name` as well: a
  /// hard link, the same file under two names, so that what one holds the other holds. True
  /// once made; false, with nothing made, where this file system gives no file a second
  /// name (no hard links at all, protected hard links, another device, too many links
  /// already): the caller then copies. Any other failure throws. This seam's own answer is
  /// false: a file system that does not say otherwise is copied.
  virtual bool link(const std::string& existing, const std::string& name);
  /// Removes a file; a missing file is no failure.
  virtual void remove(const std::string& path) = 0;
  /// Makes the entries of a directory (a rename into it) durable.
  virtual void sync_directory(const std::string& directory) = 0;
  /// Opens the directory `directory` (a prefix, "" for the current one) for its syncs: `sync`
  /// of the handle does what sync_directory does, as often as it is called, and `close` gives
  /// it back. A commit that syncs one directory several times opens it once.
  virtual FileHandle open_directory(const std::string& directory) = 0;

  /// The largest file this process may write, in bytes (the host's limit on a file's
  /// size: a write past it fails as a full disk would); nullopt where there is none.
  virtual std::optional<std::uint64_t> file_size_limit();
  /// The room left on the file system that `directory` (a prefix, "" for the current one)
  /// is on; nullopt where it cannot be told.
  virtual std::optional<FreeSpace> free_space(const std::string& directory);
  /// The absolute path of the current directory, the one a bare name such as "KESTRO.CFG"
  /// is found in; empty where it cannot be told.
  virtual std::string current_directory();

  /// Tries once, without waiting, to take an advisory lock of the whole file at `path`
  /// (flock-like: held through the handle, and given back by unlock_file or when the
  /// process ends). The lock file is a regular file whose bytes are never read or written,
  /// never followed as a link and opened without waiting; anything else at the path (a
  /// link, a directory, a FIFO, a device) is access denied and is not opened. With
  /// LockAccess::exclusive a missing file is made (what any new file gets); with LockAccess::shared
  /// a missing one is no failure and nothing is locked.
  virtual LockAttempt lock_file(const std::string& path, LockAccess access) = 0;
  /// Gives a lock back (kNoLock included); never fails.
  virtual void unlock_file(FileHandle lock) = 0;
};

/// Whether `entry` is a mount point of its own, unlike `directory`, the directory it is in:
/// a file bind-mounted over another, which nothing can be renamed over. Where the host does
/// not number mounts, a file on another device than its directory is one.
bool own_mount(const PathInfo& entry, const PathInfo& directory);

/// `path` as a write refuses it, from one look at what it leads to now.
RefusedFile refused_file(FileSystem& fs, const std::string& path);

/// The directory part of a path as a prefix ("" for a bare name, "DIR/" for "DIR/NAME").
std::string directory_of(const std::string& path);

/// A directory as the file systems take it, and name it in their failures: "./" for the
/// current one.
std::string directory_argument(const std::string& directory);

/// A file of the program's own that goes with the file at `path`: a hidden name beside it
/// in its directory, "data/KESTRO.DAT" and ".kestro-old" giving "data/.KESTRO.DAT.kestro-old".
std::string beside(const std::string& path, std::string_view suffix);

/// The name of the file that the path's last component goes with when it is one `beside`
/// made with `suffix` ("KESTRO.DAT" for "data/.KESTRO.DAT.kestro-old"), nullopt otherwise.
std::optional<std::string_view> beside_whose(std::string_view path, std::string_view suffix);

}  // namespace kestro
