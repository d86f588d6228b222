/*
 * Pins down the path, the words and the flags that a NotingFileSystem keeps when a call beneath it
 * throws. Each test arranges an in-memory file system (plain, with some calls overridden to fail,
 * or behind a FaultyFileSystem), wraps it, makes the failing call and then compares failure(). The
 * arranging comes before the call, because the reason depends on what stands at the path as well
 * as on the kind of error. Later tests also cover how long a noted failure lasts: which calls
 * replace it, which leave it alone and which forget it.
 */
#include "driver/noting_file_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

// The access of the lock cases here, except the FIFO one, which asks for a shared lock.
constexpr LockAccess kRun = LockAccess::exclusive;

// The path told is not always the path of the call. Creating locked/.NEW.kestro-partial is told as
// locked/, and a lock file in a missing directory as gone/, because the directory is the obstacle.
// A lock file that cannot be made in locked/ keeps its own name, and its directory appears in the
// reason instead.
TEST(NotingFileSystem, AFailedCallIsToldByWhatStandsAtItsPath) {
  struct Case {
    const char* what;
    std::function<void(NotingFileSystem&)> call;
    // Expected in failure().path, which may differ from the path that the call was given.
    const char* path;
    const char* reason;
  } cases[] = {
      {"a missing file", [](NotingFileSystem& fs) { fs.open_read("data/NONE"); }, "data/NONE",
       "no such file"},
      {"a missing directory", [](NotingFileSystem& fs) { fs.open_read("gone/LOG"); }, "gone/LOG",
       "no such directory gone/"},
      {"a link to a missing file", [](NotingFileSystem& fs) { fs.open_read("data/LINK"); },
       "data/LINK", "a link to a missing file"},
      {"a directory in a file's place", [](NotingFileSystem& fs) { fs.open_read("data/DIR"); },
       "data/DIR", "is a directory"},
      {"a device to read", [](NotingFileSystem& fs) { fs.open_read("data/DEV"); }, "data/DEV",
       "not a regular file"},
      {"a FIFO to write", [](NotingFileSystem& fs) { fs.open_write("data/FIFO", {}); }, "data/FIFO",
       kFifoReason},
      {"a new file in a read-only directory",
       [](NotingFileSystem& fs) { fs.open_write("locked/NEW", {}); }, "locked/NEW",
       "permission denied: the directory locked/ may not be written"},
      {"a replacement in a read-only directory",
       [](NotingFileSystem& fs) { fs.create_new("locked/.NEW.kestro-partial", nullptr); },
       "locked/", "permission denied: a file here is replaced by a new one written beside it"},
      {"the lock file of a missing directory",
       [](NotingFileSystem& fs) { fs.lock_file("gone/.KESTRO.DAT.kestro-lock", kRun); }, "gone/",
       "no such directory"},
      {"a lock file to make in a read-only directory",
       [](NotingFileSystem& fs) { fs.lock_file("locked/.KESTRO.DAT.kestro-lock", kRun); },
       "locked/.KESTRO.DAT.kestro-lock",
       "permission denied: the directory locked/ may not be written"},
      {"a link at a lock file's name",
       [](NotingFileSystem& fs) { fs.lock_file("data/LINK", kRun); }, "data/LINK", kLockLinkReason},
      {"a FIFO at a lock file's name",
       [](NotingFileSystem& fs) { fs.lock_file("data/FIFO", LockAccess::shared); }, "data/FIFO",
       "not a regular file"},
      // What keeps a name in place, which the host tells as a refusal of its own.
      {"a rename over a file mounted there",
       [](NotingFileSystem& fs) { fs.rename("data/LOG", "kept/MOUNTED"); }, "kept/MOUNTED",
       kOwnMountReason},
      {"a rename over an append-only file",
       [](NotingFileSystem& fs) { fs.rename("data/LOG", "kept/APPENDED"); }, "kept/APPENDED",
       "permission denied: the file is marked append-only (chattr +a)"},
      {"the removal of an immutable file", [](NotingFileSystem& fs) { fs.remove("kept/FROZEN"); },
       "kept/FROZEN", "permission denied: the file is marked immutable (chattr +i)"},
      {"a removal in an append-only directory",
       [](NotingFileSystem& fs) { fs.remove("growing/OLD"); }, "growing/OLD",
       "permission denied: the directory growing/ is marked append-only (chattr +a)"},
  };
  // File system and wrapper are built anew for each case, so neither a noted failure nor a changed
  // file reaches the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    memory.put("data/LOG", "x");
    // The target is taken from the link's own directory: data/ and ../share/LOG give share/LOG,
    // which is never put there, so the link dangles.
    memory.put_link("data/LINK", "../share/LOG");
    memory.add_directory("data/DIR");
    memory.put_special("data/DEV", MemoryFileSystem::Special::device);
    memory.put_special("data/FIFO", MemoryFileSystem::Special::fifo);
    memory.add_directory("locked");
    memory.set_read_only("locked/");
    // One name for each thing that holds an entry in place. The marks below go one to a case, so
    // that only one reason can apply.
    for (const char* name : {"kept/MOUNTED", "kept/APPENDED", "kept/FROZEN", "growing/OLD"}) {
      memory.put(name, "kept");
    }
    memory.set_attributes("kept/MOUNTED", {.mount = 7});
    memory.set_attributes("kept/APPENDED", {.append_only = true});
    memory.set_attributes("kept/FROZEN", {.immutable = true});
    // The mark is on the directory and not on growing/OLD, so the expected reason names growing/
    // although the path told is the file's.
    memory.set_attributes("growing/", {.append_only = true});
    NotingFileSystem fs(memory);
    // The wrapper must let the error through as well as note it: callers still rely on the throw.
    EXPECT_THROW(c.call(fs), RunError);
    EXPECT_TRUE(fs.failure().happened);
    EXPECT_EQ(fs.failure().path, c.path);
    EXPECT_EQ(fs.failure().reason, c.reason);
  }
}

/// A memory file system whose every call on an open file, and every lock, fails with one
/// kind (as the host's EIO does), and that may say its directories are mounted read-only.
class FailingFileSystem : public MemoryFileSystem {
 public:
  // What the failing overrides throw; a case sets it before its call.
  ErrorKind kind = ErrorKind::file_failure;
  bool read_only = false;
  // Only these three calls throw. open_write keeps the behaviour of the base class, so a case can
  // open a file first and then fail on its sync.
  void sync(FileHandle) override { throw RunError(kind); }
  void sync_directory(const std::string&) override { throw RunError(kind); }
  LockAttempt lock_file(const std::string&, LockAccess) override { throw RunError(kind); }
  // Always answers, and only the read-only flag varies, so a test can switch the mount without
  // touching the permissions.
  std::optional<FreeSpace> free_space(const std::string&) override {
    return FreeSpace{1 << 20, 4096, read_only};
  }
};

TEST(NotingFileSystem, ADirectoryIsNamedAsADirectoryOnlyWhereAFileWasMeant) {
  // Whatever fails on a directory named as one ("data/" synced) is no directory standing
  // where a file should be.
  struct Case {
    const char* what;
    ErrorKind kind;
    std::function<void(NotingFileSystem&)> call;
    const char* path;
    const char* reason;
  } cases[] = {
      {"a lock file's lock", ErrorKind::file_failure,
       [](NotingFileSystem& fs) { fs.lock_file("data/.KESTRO.DAT.kestro-lock", kRun); },
       "data/.KESTRO.DAT.kestro-lock", "the file system refused it"},
      {"a directory's sync", ErrorKind::file_failure,
       [](NotingFileSystem& fs) { fs.sync_directory("data/"); }, "data/",
       "the file system refused it"},
      {"a lock file's lock, denied", ErrorKind::access_denied,
       [](NotingFileSystem& fs) { fs.lock_file(".KESTRO.CFG.kestro-lock", kRun); },
       ".KESTRO.CFG.kestro-lock", "permission denied"},
      {"a file's sync", ErrorKind::file_failure,
       [](NotingFileSystem& fs) { fs.sync(fs.open_write("data/NEW", {})); }, "data/NEW",
       "the file system refused it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailingFileSystem memory;
    memory.kind = c.kind;
    // The directory has to exist, or a missing directory could be the reason told instead of the
    // plain refusal.
    memory.add_directory("data");
    NotingFileSystem fs(memory);
    EXPECT_THROW(c.call(fs), RunError);
    // For the file's sync the call passes only a handle, so data/NEW can come only from the path
    // kept when the file was opened.
    EXPECT_EQ(fs.failure().path, c.path);
    EXPECT_EQ(fs.failure().reason, c.reason);
  }
}

// Both rounds set the same permissions and differ only in the mount flag. A read-only mount must
// win over the words about permissions, for a new file and for an existing one.
TEST(NotingFileSystem, AReadOnlyFileSystemIsNamedAsSuch) {
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "mounted read-only" : "a directory closed to this process");
    FailingFileSystem memory;
    memory.read_only = read_only;
    memory.add_directory("reports");
    memory.set_read_only("reports/");
    memory.put("KEPT", "x");
    // Here the file itself is closed to writing, not its directory, so without the read-only mount
    // the reason is the bare "permission denied" and names no directory.
    memory.set_read_only("KEPT");
    NotingFileSystem fs(memory);
    EXPECT_THROW(fs.open_write("reports/NEW", {}), RunError);
    EXPECT_EQ(fs.failure().reason,
              read_only ? "read-only file system"
                        : "permission denied: the directory reports/ may not be written");
    // Opening again replaces the failure noted for reports/NEW: in the first round the reason
    // changes from the directory's words to the short ones.
    EXPECT_THROW(fs.open_write("KEPT", {}), RunError);
    EXPECT_EQ(fs.failure().reason, read_only ? "read-only file system" : "permission denied");
  }
}

TEST(NotingFileSystem, AWritePastTheLimitOnAFileSizeNamesTheLimitNotAFullDisk) {
  MemoryFileSystem memory;
  // Small enough to reach by hand: 5 + 5 bytes give exactly 10, which is allowed, and one more
  // would make 11.
  memory.set_file_size_limit(10);
  NotingFileSystem fs(memory);
  const FileHandle file = fs.open_write("REPORT", {});
  fs.write(file, "12345", 5);
  fs.write(file, "67890", 5);  // up to the limit itself
  EXPECT_THROW(fs.write(file, "1", 1), RunError);
  EXPECT_EQ(fs.failure().path, "REPORT");
  // Compared with the function first and with the literal text next, so that a change to the
  // wording shows up here too.
  EXPECT_EQ(fs.failure().reason, file_size_limit_reason(10));
  EXPECT_EQ(fs.failure().reason,
            "larger than the 10 bytes a file may have for this process (its limit on a file's "
            "size, ulimit -f)");
  fs.close(file);

  // A file of its own is counted from its start: the limit is on each file.
  const FileHandle other = fs.open_write("OTHER", {});
  // Ten bytes fit only if the count starts from zero for this file; added to the ten already in
  // REPORT they would be refused.
  EXPECT_NO_THROW(fs.write(other, "1234567890", 10));
  fs.close(other);

  // A full disk within the limit is a full disk.
  FaultyFileSystem faulty(memory);
  NotingFileSystem full(faulty);
  const FileHandle small = full.open_write("SMALL", {});
  // The calls recorded so far plus one is the number of the next call, here the write. It has to
  // be worked out after the open, which must succeed.
  faulty.fail_call(static_cast<int>(faulty.calls().size()) + 1, ErrorKind::disk_full);
  EXPECT_THROW(full.write(small, "1", 1), RunError);
  EXPECT_EQ(full.failure().reason, "disk full");
}

TEST(NotingFileSystem, ADeviceThatRefusesAReportIsNamedInTheWordsOfTheChecksDoubt) {
  MemoryFileSystem memory;
  memory.put_special("dev/FULL", MemoryFileSystem::Special::device);
  FaultyFileSystem faulty(memory);
  NotingFileSystem fs(faulty);
  const FileHandle device = fs.open_write("dev/FULL", {});
  faulty.fail_call(static_cast<int>(faulty.calls().size()) + 1, ErrorKind::disk_full);
  EXPECT_THROW(fs.write(device, "report", 6), RunError);
  EXPECT_EQ(fs.failure().path, "dev/FULL");
  EXPECT_EQ(fs.failure().reason, "a device, not a file: it did not take the report (disk full)");
  // The check's doubt of such a device begins with the same words.
  const std::string both = "a device, not a file: ";
  // Searching backwards from position 0 can match only at the very start, so the result is 0 for a
  // prefix and npos otherwise.
  EXPECT_EQ(std::string(kDeviceDoubt).rfind(both, 0), 0u);
}

/// A memory file system that shows what the test puts at a path, and refuses every removal
/// and rename with access denied, as the host does for what is in their way.
class RefusingFileSystem : public MemoryFileSystem {
 public:
  // Paths are matched as exact strings, so "sticky/" and "sticky" would be two entries. Setting a
  // path again replaces what it showed.
  void set_entry(const std::string& path, PathInfo info) { entries_[path] = info; }
  PathInfo inspect(const std::string& path) override {
    const auto entry = entries_.find(path);
    return entry != entries_.end() ? entry->second : MemoryFileSystem::inspect(path);
  }
  // Answers from the same map as inspect, so an entry looks alike whether or not the look would
  // follow a link.
  PathInfo inspect_entry(const std::string& path) override {
    const auto entry = entries_.find(path);
    return entry != entries_.end() ? entry->second : MemoryFileSystem::inspect_entry(path);
  }
  void remove(const std::string&) override { throw RunError(ErrorKind::access_denied); }
  void rename(const std::string&, const std::string&) override {
    throw RunError(ErrorKind::access_denied);
  }

 private:
  // Consulted only by the two inspections above: an entry set here changes what is seen at a path
  // and puts no file there.
  std::map<std::string, PathInfo> entries_;
};

// Describes an entry that exists and is either a directory or a regular file, never both. Fields
// not set here keep their defaults; the mode may carry the sticky bit, as 01777 does.
PathInfo entry_of(bool is_directory, bool ours, unsigned mode) {
  PathInfo info;
  info.exists = true;
  info.is_directory = is_directory;
  info.is_regular = !is_directory;
  info.ours = ours;
  info.mode = mode;
  return info;
}

TEST(NotingFileSystem, WhatStandsInTheWayOfARemovalOrARenameIsNamedAsTheCheckNamesIt) {
  struct Case {
    const char* what;
    std::function<void(NotingFileSystem&)> call;
    const char* path;
    // A string of its own, not a pointer, because some reasons are returned by value and a pointer
    // into them would dangle once the table is built.
    std::string reason;
    bool as_named;
  } cases[] = {
      {"a directory where a leftover temporary is removed",
       [](NotingFileSystem& fs) { fs.remove("data/.KESTRO.DAT.kestro-partial"); },
       "data/.KESTRO.DAT.kestro-partial", kDirectoryNeverRemovedReason, true},
      {"a directory renamed over", [](NotingFileSystem& fs) { fs.rename("data/NEW", "data/DIR"); },
       "data/DIR", "is a directory", true},
      {"another user's file in a directory with the sticky bit",
       [](NotingFileSystem& fs) { fs.rename("sticky/NEW", "sticky/THEIRS"); }, "sticky/THEIRS",
       sticky_reason("sticky/"), true},
      {"a temporary whose name is too long",
       [](NotingFileSystem& fs) { fs.remove("data/.LONG.kestro-partial"); },
       "data/.LONG.kestro-partial", temporary_too_long_reason("data/.LONG.kestro-partial"), true},
      // Without the sticky bit a refusal is what it is.
      {"a file of its own", [](NotingFileSystem& fs) { fs.rename("data/NEW", "data/MINE"); },
       "data/MINE", "permission denied", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RefusingFileSystem memory;
    memory.add_directory("data");
    memory.set_entry("data/.KESTRO.DAT.kestro-partial", entry_of(true, true, 0755));
    memory.set_entry("data/DIR", entry_of(true, true, 0755));
    memory.set_entry("data/MINE", entry_of(false, true, 0644));
    // With the next entry this makes sticky_refuses true: 01777 & 01000 is not zero, and neither
    // the directory nor the file is ours. data/MINE is ours, so it gets the plain refusal.
    memory.set_entry("sticky/", entry_of(true, false, 01777));
    memory.set_entry("sticky/THEIRS", entry_of(false, false, 0644));
    PathInfo too_long;
    // Only this flag is set, so the look at the path reports a name too long and does not claim
    // that anything exists there.
    too_long.name_too_long = true;
    memory.set_entry("data/.LONG.kestro-partial", too_long);
    NotingFileSystem fs(memory);
    EXPECT_THROW(c.call(fs), RunError);
    EXPECT_EQ(fs.failure().path, c.path);
    EXPECT_EQ(fs.failure().reason, c.reason);
    // True wherever the path is itself the obstacle, so a temporary is shown under its own name;
    // false for the plain refusal of data/MINE.
    EXPECT_EQ(fs.failure().as_named, c.as_named);
  }
}

TEST(NotingFileSystem, AFileNotFoundToReadGivesWayToTheNextFailure) {
  // A board's first night: no KESTRO.DAT to read, which is no failure of the run; what ends
  // the run is the leftover in the way of the new one.
  RefusingFileSystem memory;
  memory.add_directory("data");
  memory.set_entry("data/.KESTRO.DAT.kestro-partial", entry_of(true, true, 0755));
  NotingFileSystem fs(memory);
  EXPECT_THROW(fs.open_read("data/KESTRO.DAT"), RunError);
  EXPECT_EQ(fs.failure().reason, "no such file");
  // A removal does not normally replace a noted failure. It does here because the one before was a
  // file not found to be read.
  EXPECT_THROW(fs.remove("data/.KESTRO.DAT.kestro-partial"), RunError);
  EXPECT_EQ(fs.failure().path, "data/.KESTRO.DAT.kestro-partial");
  EXPECT_EQ(fs.failure().reason, kDirectoryNeverRemovedReason);
  // Any other failure stays the one, through a clean-up that fails after it.
  memory.add_directory("data/SUB");
  // Opening forgets the removal's failure and notes this one. A directory in a file's place is not
  // a "none yet", so the failed removal that follows must leave it standing.
  EXPECT_THROW(fs.open_read("data/SUB"), RunError);
  EXPECT_THROW(fs.remove("data/.KESTRO.DAT.kestro-partial"), RunError);
  EXPECT_EQ(fs.failure().path, "data/SUB");
  EXPECT_EQ(fs.failure().reason, "is a directory");
}

TEST(NotingFileSystem, AReportThatCannotBeWrittenWhereItsLinkLeadsIsToldAsTheCheckTellsIt) {
  struct Case {
    const char* what;
    const char* path;
    std::string reason;
  } cases[] = {
      {"a link into a missing directory", "reports/MISSING",
       link_into_missing_directory_reason("nowhere/DAILY", "nowhere/")},
      {"a link into a directory that may not be written", "reports/SHUT",
       link_into_unwritable_directory_reason("shut/DAILY", "shut/")},
      {"an append-only report", "reports/KEPT", marked_file_reason(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    // From reports/ the target leads to nowhere/DAILY, and the expected reason gives it in that
    // form, not as the link spells it.
    memory.put_link("reports/MISSING", "../nowhere/DAILY");
    memory.add_directory("shut");
    memory.set_read_only("shut/");
    memory.put_link("reports/SHUT", "../shut/DAILY");
    memory.put("reports/KEPT", "old");
    memory.set_attributes("reports/KEPT", {.append_only = true});
    NotingFileSystem fs(memory);
    EXPECT_THROW(fs.open_write(c.path, {}), RunError);
    // The path told stays the report's own name, the one the operator gave; where the link leads
    // is told only in the reason.
    EXPECT_EQ(fs.failure().path, c.path);
    EXPECT_EQ(fs.failure().reason, c.reason);
  }
}

TEST(NotingFileSystem, TheFailureThatEndedARunOutlivesTheCleanUpButNotTheNextRead) {
  MemoryFileSystem memory;
  memory.put("data/LOG", "bytes");
  memory.put("data/OTHER", "more");
  FaultyFileSystem faulty(memory);
  NotingFileSystem fs(faulty);
  // Opened before the faults are set, since the read below needs a valid handle.
  const FileHandle log = fs.open_read("data/LOG");
  // The read fails on a full disk, then every call fails: the removal and the close on
  // the way out too. The full disk is what the operator is told.
  faulty.fail_every_call_from(static_cast<int>(faulty.calls().size()) + 1, ErrorKind::disk_full);
  char byte;
  EXPECT_THROW(fs.read(log, &byte, 1), RunError);
  // Neither this removal nor the close may take the place of the read's failure, although both
  // fail with the same kind: the path checked below tells them apart.
  EXPECT_THROW(fs.remove("data/.OTHER.kestro-partial"), RunError);
  EXPECT_THROW(fs.close(log), RunError);
  EXPECT_EQ(fs.failure().path, "data/LOG");
  EXPECT_EQ(fs.failure().reason, "disk full");

  // A failure nobody ended a run on is forgotten once a file is read again.
  NotingFileSystem fresh(memory);
  // A missing file to read is noted like any other failure, and the successful open that follows
  // is what clears it.
  EXPECT_THROW(fresh.open_read("data/NONE"), RunError);
  const FileHandle other = fresh.open_read("data/OTHER");
  EXPECT_FALSE(fresh.failure().happened);
  // The latest path is kept although the failure is forgotten, so a caller that finds a fault in
  // the contents can still name the file.
  EXPECT_EQ(fresh.last_path(), "data/OTHER");
  fresh.close(other);
  EXPECT_EQ(memory.open_count(), 0);  // a close that fails gives the file back all the same
}

}  // namespace
}  // namespace kestro
