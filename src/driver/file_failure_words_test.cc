/*
 * Checks which words failure_words picks for a failed file call, by making calls fail on in-memory
 * file systems and comparing the path, the reason and, where it matters, as_named. Each test sets
 * up what stands at a path, passes a call to words_of, and words_of catches the RunError and has
 * it explained against the same file system. That state must therefore be in place before the call
 * and still be there afterwards, since explain looks at the path again. Two subclasses of
 * MemoryFileSystem throw errors of a chosen kind or show chosen entries, and FaultyFileSystem
 * fails calls picked by their number.
 */
#include "driver/file_failure_words.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

// The access asked for has no effect on the words: failure_words sees only the error, so the FIFO
// case can ask for a shared lock instead.
constexpr LockAccess kRun = LockAccess::exclusive;

/// The words of the failure that `call` throws, looked at in `fs`.
FailureWords words_of(FileSystem& fs, const std::function<void()>& call) {
  // Only a RunError is turned into words; an exception of another type passes through and fails
  // the test by itself.
  try {
    call();
  } catch (const RunError& error) {
    return failure_words(fs, error);
  }
  // ADD_FAILURE records the failure and goes on, as a function that returns a value cannot use the
  // fatal FAIL. The empty words returned next then fail the caller's path comparison too.
  ADD_FAILURE() << "nothing failed";
  return {};
}

// The expected path is not always the path of the call. create_new on locked/.NEW.kestro-partial
// is told as locked/, because explain names the directory for a replacement, and a lock in a
// missing directory is told as gone/ by lock_words.
TEST(FileFailureWords, AFailedCallIsToldByWhatStandsAtItsPath) {
  struct Case {
    const char* what;
    std::function<void(FileSystem&)> call;
    const char* path;
    const char* reason;
  } cases[] = {
      {"a missing file", [](FileSystem& fs) { fs.open_read("data/NONE"); }, "data/NONE",
       "no such file"},
      {"a missing directory", [](FileSystem& fs) { fs.open_read("gone/LOG"); }, "gone/LOG",
       "no such directory gone/"},
      {"a link to a missing file", [](FileSystem& fs) { fs.open_read("data/LINK"); }, "data/LINK",
       "a link to a missing file"},
      {"a directory in a file's place", [](FileSystem& fs) { fs.open_read("data/DIR"); },
       "data/DIR", "is a directory"},
      {"a device to read", [](FileSystem& fs) { fs.open_read("data/DEV"); }, "data/DEV",
       "not a regular file"},
      {"a FIFO to write", [](FileSystem& fs) { fs.open_write("data/FIFO", {}); }, "data/FIFO",
       kFifoReason},
      {"a new file in a read-only directory",
       [](FileSystem& fs) { fs.open_write("locked/NEW", {}); }, "locked/NEW",
       "permission denied: the directory locked/ may not be written"},
      {"a replacement in a read-only directory",
       [](FileSystem& fs) { fs.create_new("locked/.NEW.kestro-partial", nullptr); }, "locked/",
       "permission denied: a file here is replaced by a new one written beside it"},
      {"the lock file of a missing directory",
       [](FileSystem& fs) { fs.lock_file("gone/.KESTRO.DAT.kestro-lock", kRun); }, "gone/",
       "no such directory"},
      {"a lock file to make in a read-only directory",
       [](FileSystem& fs) { fs.lock_file("locked/.KESTRO.DAT.kestro-lock", kRun); },
       "locked/.KESTRO.DAT.kestro-lock",
       "permission denied: the directory locked/ may not be written"},
      {"a link at a lock file's name", [](FileSystem& fs) { fs.lock_file("data/LINK", kRun); },
       "data/LINK", kLockLinkReason},
      {"a FIFO at a lock file's name",
       [](FileSystem& fs) { fs.lock_file("data/FIFO", LockAccess::shared); }, "data/FIFO",
       "not a regular file"},
      // What keeps a name in place, which the host tells as a refusal of its own.
      {"a rename over a file mounted there",
       [](FileSystem& fs) { fs.rename("data/LOG", "kept/MOUNTED"); }, "kept/MOUNTED",
       kOwnMountReason},
      {"a rename over an append-only file",
       [](FileSystem& fs) { fs.rename("data/LOG", "kept/APPENDED"); }, "kept/APPENDED",
       "permission denied: the file is marked append-only (chattr +a)"},
      {"the removal of an immutable file", [](FileSystem& fs) { fs.remove("kept/FROZEN"); },
       "kept/FROZEN", "permission denied: the file is marked immutable (chattr +i)"},
      {"a removal in an append-only directory", [](FileSystem& fs) { fs.remove("growing/OLD"); },
       "growing/OLD",
       "permission denied: the directory growing/ is marked append-only (chattr +a)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    memory.put("data/LOG", "x");
    // The target share/LOG is never made. Reading through the link therefore ends in "a link to a
    // missing file", while locking it stops earlier, at lock_words, which refuses a link wherever
    // it leads.
    memory.put_link("data/LINK", "../share/LOG");
    memory.add_directory("data/DIR");
    memory.put_special("data/DEV", MemoryFileSystem::Special::device);
    memory.put_special("data/FIFO", MemoryFileSystem::Special::fifo);
    memory.add_directory("locked");
    // The trailing slash names the directory itself. With it closed, a new file, a replacement and
    // a lock file all fail there, each with its own wording.
    memory.set_read_only("locked/");
    // These files have to exist: the words for a mount or a mark on a file are given only where
    // the entry is found.
    for (const char* name : {"kept/MOUNTED", "kept/APPENDED", "kept/FROZEN", "growing/OLD"}) {
      memory.put(name, "kept");
    }
    // Only the file gets this mount value, not kept/, and own_mount compares the file with its
    // directory.
    memory.set_attributes("kept/MOUNTED", {.mount = 7});
    memory.set_attributes("kept/APPENDED", {.append_only = true});
    memory.set_attributes("kept/FROZEN", {.immutable = true});
    // The mark is on the directory and not on growing/OLD, so explain finds nothing on the file
    // and goes on to the holder's marks.
    memory.set_attributes("growing/", {.append_only = true});
    const FailureWords words = words_of(memory, [&] { c.call(memory); });
    EXPECT_EQ(words.path, c.path);
    EXPECT_EQ(words.reason, c.reason);
  }
}

/// A memory file system whose every call on an open file, and every lock, fails with one
/// kind (as the host's EIO does), and that may say its directories are mounted read-only.
class FailingFileSystem : public MemoryFileSystem {
 public:
  ErrorKind kind = ErrorKind::file_failure;
  bool read_only = false;
  FileHandle open_write(const std::string& path, std::span<const RefusedFile> refused) override {
    // The base class opens first and may throw by itself, as it does for a closed directory; the
    // path is recorded only for a file that did open.
    const FileHandle file = MemoryFileSystem::open_write(path, refused);
    opened_[file] = path;
    return file;
  }
  // A handle does not carry its path, so it comes from opened_. A handle that was not opened
  // through open_write would give an empty path here.
  void sync(FileHandle file) override { throw RunError(kind, FileCall::other, opened_[file]); }
  void sync_directory(const std::string& directory) override {
    throw RunError(kind, FileCall::other, directory);
  }
  LockAttempt lock_file(const std::string& path, LockAccess) override {
    // Thrown before a lock file is made, so lock_words finds no entry at the path and leaves the
    // wording to explain, unless the directory is missing.
    throw RunError(kind, FileCall::lock, path);
  }
  std::optional<FreeSpace> free_space(const std::string&) override {
    // The path is ignored, so on_read_only returns the read_only flag for whatever it is asked
    // about.
    return FreeSpace{1 << 20, 4096, read_only};
  }

 private:
  std::map<FileHandle, std::string> opened_;
};

// For "data/" the trailing slash makes explain skip the look at the path. Without that, the
// existing directory would be told as "is a directory" instead of by the kind of the failure.
TEST(FileFailureWords, ADirectoryIsNamedAsADirectoryOnlyWhereAFileWasMeant) {
  // Whatever fails on a directory named as one ("data/" synced) is no directory standing
  // where a file should be.
  struct Case {
    const char* what;
    ErrorKind kind;
    std::function<void(FileSystem&)> call;
    const char* path;
    const char* reason;
  } cases[] = {
      {"a lock file's lock", ErrorKind::file_failure,
       [](FileSystem& fs) { fs.lock_file("data/.KESTRO.DAT.kestro-lock", kRun); },
       "data/.KESTRO.DAT.kestro-lock", "the file system refused it"},
      {"a directory's sync", ErrorKind::file_failure,
       [](FileSystem& fs) { fs.sync_directory("data/"); }, "data/", "the file system refused it"},
      {"a lock file's lock, denied", ErrorKind::access_denied,
       [](FileSystem& fs) { fs.lock_file(".KESTRO.CFG.kestro-lock", kRun); },
       ".KESTRO.CFG.kestro-lock", "permission denied"},
      {"a file's sync", ErrorKind::file_failure,
       [](FileSystem& fs) { fs.sync(fs.open_write("data/NEW", {})); }, "data/NEW",
       "the file system refused it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailingFileSystem memory;
    memory.kind = c.kind;
    // Without this directory lock_words would answer that data/ is missing, and the kind of the
    // failure would not be reached.
    memory.add_directory("data");
    const FailureWords words = words_of(memory, [&] { c.call(memory); });
    EXPECT_EQ(words.path, c.path);
    EXPECT_EQ(words.reason, c.reason);
  }
}

TEST(FileFailureWords, AReadOnlyFileSystemIsNamedAsSuch) {
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "mounted read-only" : "a directory closed to this process");
    FailingFileSystem memory;
    memory.read_only = read_only;
    memory.add_directory("reports");
    // The call fails in both rounds because of this closed directory; the read_only flag changes
    // only how the refusal is told. explain asks about the mount before it asks whether the
    // directory may be written.
    memory.set_read_only("reports/");
    memory.put("KEPT", "x");
    memory.set_read_only("KEPT");
    EXPECT_EQ(words_of(memory, [&] { memory.open_write("reports/NEW", {}); }).reason,
              read_only ? "read-only file system"
                        : "permission denied: the directory reports/ may not be written");
    // KEPT exists, so the words about an unwritable directory do not apply and a plain refusal
    // remains when the mount is writable.
    EXPECT_EQ(words_of(memory, [&] { memory.open_write("KEPT", {}); }).reason,
              read_only ? "read-only file system" : "permission denied");
  }
}

TEST(FileFailureWords, AWritePastTheLimitOnAFileSizeNamesTheLimitNotAFullDisk) {
  MemoryFileSystem memory;
  memory.set_file_size_limit(10);
  MemoryFileSystem& fs = memory;
  const FileHandle file = fs.open_write("REPORT", {});
  fs.write(file, "12345", 5);
  fs.write(file, "67890", 5);  // up to the limit itself
  // The file holds 5 + 5 = 10 bytes, so this one would be the 11th. The error has the kind of a
  // full disk, and only its errno, EFBIG, leads failure_words to the limit.
  const FailureWords words = words_of(fs, [&] { fs.write(file, "1", 1); });
  EXPECT_EQ(words.path, "REPORT");
  EXPECT_EQ(words.reason, file_size_limit_reason(10));
  EXPECT_EQ(words.reason,
            "larger than the 10 bytes a file may have for this process (its limit on a file's "
            "size, ulimit -f)");
  fs.close(file);

  // A file of its own is counted from its start: the limit is on each file.
  const FileHandle other = fs.open_write("OTHER", {});
  // Ten bytes in one write end exactly at the limit, which is still allowed.
  EXPECT_NO_THROW(fs.write(other, "1234567890", 10));
  fs.close(other);

  // A full disk within the limit is a full disk.
  FaultyFileSystem faulty(memory);
  const FileHandle small = faulty.open_write("SMALL", {});
  // Calls are numbered from 1, so the count so far plus one is the next call. It must be worked
  // out right before the write: another call in between would take the fault instead.
  faulty.fail_call(static_cast<int>(faulty.calls().size()) + 1, ErrorKind::disk_full);
  // The limit of 10 is still set on the memory beneath, but this error does not carry EFBIG, so
  // the limit is not blamed.
  EXPECT_EQ(words_of(faulty, [&] { faulty.write(small, "1", 1); }).reason, "disk full");
}

TEST(FileFailureWords, ADeviceThatRefusesAReportIsNamedInTheWordsOfTheChecksDoubt) {
  MemoryFileSystem memory;
  memory.put_special("dev/FULL", MemoryFileSystem::Special::device);
  FaultyFileSystem faulty(memory);
  const FileHandle device = faulty.open_write("dev/FULL", {});
  faulty.fail_call(static_cast<int>(faulty.calls().size()) + 1, ErrorKind::disk_full);
  // The kind, disk full, appears only in the brackets: explain sees a device at the path and words
  // the failure by that first.
  const FailureWords words = words_of(faulty, [&] { faulty.write(device, "report", 6); });
  EXPECT_EQ(words.path, "dev/FULL");
  EXPECT_EQ(words.reason, "a device, not a file: it did not take the report (disk full)");
  // The check's doubt of such a device begins with the same words.
  const std::string both = "a device, not a file: ";
  // rfind with position 0 can match only at the start, so a result of 0 means that the doubt
  // begins with these words.
  EXPECT_EQ(std::string(kDeviceDoubt).rfind(both, 0), 0u);
}

/// A memory file system that shows what the test puts at a path, and refuses every removal
/// and rename with access denied, as the host does for what is in their way.
class RefusingFileSystem : public MemoryFileSystem {
 public:
  // Entries are found by their exact string, so a directory has to be set with its trailing slash,
  // as in "sticky/", the form in which explain asks for it.
  void set_entry(const std::string& path, PathInfo info) { entries_[path] = info; }
  PathInfo inspect(const std::string& path) override {
    const auto entry = entries_.find(path);
    return entry != entries_.end() ? entry->second : MemoryFileSystem::inspect(path);
  }
  PathInfo inspect_entry(const std::string& path) override {
    const auto entry = entries_.find(path);
    return entry != entries_.end() ? entry->second : MemoryFileSystem::inspect_entry(path);
  }
  void remove(const std::string& path) override {
    throw RunError(ErrorKind::access_denied, FileCall::remove, path);
  }
  void rename(const std::string&, const std::string& to) override {
    // The error names the target, which is what stands in the way. The source is not looked at, so
    // the tests need not create it.
    throw RunError(ErrorKind::access_denied, FileCall::rename, to);
  }

 private:
  std::map<std::string, PathInfo> entries_;
};

PathInfo entry_of(bool is_directory, bool ours, unsigned mode) {
  PathInfo info;
  info.exists = true;
  info.is_directory = is_directory;
  // An existing entry that is neither a directory nor regular would be told as "not a regular
  // file" before the later checks are reached.
  info.is_regular = !is_directory;
  info.ours = ours;
  info.mode = mode;
  return info;
}

TEST(FileFailureWords, WhatStandsInTheWayOfARemovalOrARenameIsNamedAsTheCheckNamesIt) {
  struct Case {
    const char* what;
    std::function<void(FileSystem&)> call;
    const char* path;
    // A string and not a pointer, because some reasons are built by functions that return a
    // temporary, which a pointer would outlive.
    std::string reason;
    bool as_named;
  } cases[] = {
      {"a directory where a leftover temporary is removed",
       [](FileSystem& fs) { fs.remove("data/.KESTRO.DAT.kestro-partial"); },
       "data/.KESTRO.DAT.kestro-partial", kDirectoryNeverRemovedReason, true},
      {"a directory renamed over", [](FileSystem& fs) { fs.rename("data/NEW", "data/DIR"); },
       "data/DIR", "is a directory", true},
      {"another user's file in a directory with the sticky bit",
       [](FileSystem& fs) { fs.rename("sticky/NEW", "sticky/THEIRS"); }, "sticky/THEIRS",
       sticky_reason("sticky/"), true},
      {"a temporary whose name is too long",
       [](FileSystem& fs) { fs.remove("data/.LONG.kestro-partial"); }, "data/.LONG.kestro-partial",
       temporary_too_long_reason("data/.LONG.kestro-partial"), true},
      // Without the sticky bit a refusal is what it is.
      {"a file of its own", [](FileSystem& fs) { fs.rename("data/NEW", "data/MINE"); }, "data/MINE",
       "permission denied", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RefusingFileSystem memory;
    memory.add_directory("data");
    memory.set_entry("data/.KESTRO.DAT.kestro-partial", entry_of(true, true, 0755));
    memory.set_entry("data/DIR", entry_of(true, true, 0755));
    memory.set_entry("data/MINE", entry_of(false, true, 0644));
    // The mode 01777 contains the sticky bit 01000, and neither this directory nor THEIRS is ours,
    // so sticky_refuses holds. If either were ours, the words would be "permission denied".
    memory.set_entry("sticky/", entry_of(true, false, 01777));
    memory.set_entry("sticky/THEIRS", entry_of(false, false, 0644));
    PathInfo too_long;
    // The entry is left as not existing. The words for a temporary also need replaced_path to give
    // another name than the path, which the .kestro-partial name provides.
    too_long.name_too_long = true;
    memory.set_entry("data/.LONG.kestro-partial", too_long);
    const FailureWords words = words_of(memory, [&] { c.call(memory); });
    EXPECT_EQ(words.path, c.path);
    EXPECT_EQ(words.reason, c.reason);
    // True where the path itself is the obstacle and must be shown unchanged, even if it is a
    // temporary's name; the plain refusal on data/MINE leaves it false.
    EXPECT_EQ(words.as_named, c.as_named);
  }
}

TEST(FileFailureWords, AReportThatCannotBeWrittenWhereItsLinkLeadsIsToldAsTheCheckTellsIt) {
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
    // The target is relative to the link's own directory: from reports/ it leads to nowhere/DAILY,
    // and the words name that resolved target.
    memory.put_link("reports/MISSING", "../nowhere/DAILY");
    // shut/ has to exist, or this case would be told as a missing directory, which explain checks
    // before it asks whether the directory may be written.
    memory.add_directory("shut");
    memory.set_read_only("shut/");
    memory.put_link("reports/SHUT", "../shut/DAILY");
    memory.put("reports/KEPT", "old");
    // The report exists, so the steps that follow a link to a file not yet made are skipped and
    // the mark on the file decides.
    memory.set_attributes("reports/KEPT", {.append_only = true});
    const FailureWords words = words_of(memory, [&] { memory.open_write(c.path, {}); });
    EXPECT_EQ(words.path, c.path);
    EXPECT_EQ(words.reason, c.reason);
  }
}

TEST(FileFailureWords, AFailedCallOnAnOpenFileNamesThePathItWasOpenedWith) {
  MemoryFileSystem memory;
  memory.put("data/LOG", "bytes");
  memory.put_link("data/LINK", "LOG");
  FaultyFileSystem faulty(memory);
  const FileHandle log = faulty.open_read("data/LINK");
  // The read fails on a full disk, then every call fails: the close on the way out too,
  // which gives the file back all the same.
  faulty.fail_every_call_from(static_cast<int>(faulty.calls().size()) + 1, ErrorKind::disk_full);
  char byte;
  const FailureWords read = words_of(faulty, [&] { faulty.read(log, &byte, 1); });
  EXPECT_EQ(read.path, "data/LINK");
  EXPECT_EQ(read.reason, "disk full");
  EXPECT_EQ(words_of(faulty, [&] { faulty.close(log); }).path, "data/LINK");
  // Asked of the memory beneath, since it holds the open files: the failed close must leave none
  // behind.
  EXPECT_EQ(memory.open_count(), 0);

  // The host's own file system names it the same way, whatever the call.
  MemoryFileSystem plain;
  plain.put("data/LOG", "bytes");
  const FileHandle file = plain.open_read("data/LOG");
  // The file was opened for reading, so the write is refused. Only the path is compared, as the
  // error has to name it without a wrapper's help.
  EXPECT_EQ(words_of(plain, [&] { plain.write(file, "x", 1); }).path, "data/LOG");
  plain.close(file);
}

}  // namespace
}  // namespace kestro
