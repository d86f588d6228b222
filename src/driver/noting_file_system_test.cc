#include "driver/noting_file_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

TEST(NotingFileSystem, AFailedCallIsToldByWhatStandsAtItsPath) {
  struct Case {
    const char* what;
    std::function<void(NotingFileSystem&)> call;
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
      {"the lock of a missing directory", [](NotingFileSystem& fs) { fs.lock_directory("gone/"); },
       "gone/", "no such directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem memory;
    memory.put("data/LOG", "x");
    memory.put_link("data/LINK", "../share/LOG");
    memory.add_directory("data/DIR");
    memory.put_special("data/DEV", MemoryFileSystem::Special::device);
    memory.put_special("data/FIFO", MemoryFileSystem::Special::fifo);
    memory.add_directory("locked");
    memory.set_read_only("locked/");
    NotingFileSystem fs(memory);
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
  ErrorKind kind = ErrorKind::file_failure;
  bool read_only = false;
  void sync(FileHandle) override { throw RunError(kind); }
  void sync_directory(const std::string&) override { throw RunError(kind); }
  LockAttempt lock_directory(const std::string&) override { throw RunError(kind); }
  std::optional<FreeSpace> free_space(const std::string&) override {
    return FreeSpace{1 << 20, 4096, read_only};
  }
};

TEST(NotingFileSystem, ADirectoryIsNamedAsADirectoryOnlyWhereAFileWasMeant) {
  // Whatever fails on a directory named as one (the board's "./" locked, "data/" synced) is
  // no directory standing where a file should be.
  struct Case {
    const char* what;
    ErrorKind kind;
    std::function<void(NotingFileSystem&)> call;
    const char* path;
    const char* reason;
  } cases[] = {
      {"the board's lock", ErrorKind::file_failure,
       [](NotingFileSystem& fs) { fs.lock_directory(""); }, "./", "the file system refused it"},
      {"a directory's lock", ErrorKind::file_failure,
       [](NotingFileSystem& fs) { fs.lock_directory("data/"); }, "data/",
       "the file system refused it"},
      {"a directory's sync", ErrorKind::file_failure,
       [](NotingFileSystem& fs) { fs.sync_directory("data/"); }, "data/",
       "the file system refused it"},
      {"a directory's lock, denied", ErrorKind::access_denied,
       [](NotingFileSystem& fs) { fs.lock_directory("data/"); }, "data/", "permission denied"},
      {"a file's sync", ErrorKind::file_failure,
       [](NotingFileSystem& fs) { fs.sync(fs.open_write("data/NEW", {})); }, "data/NEW",
       "the file system refused it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailingFileSystem memory;
    memory.kind = c.kind;
    memory.add_directory("data");
    NotingFileSystem fs(memory);
    EXPECT_THROW(c.call(fs), RunError);
    EXPECT_EQ(fs.failure().path, c.path);
    EXPECT_EQ(fs.failure().reason, c.reason);
  }
}

TEST(NotingFileSystem, AReadOnlyFileSystemIsNamedAsSuch) {
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "mounted read-only" : "a directory closed to this process");
    FailingFileSystem memory;
    memory.read_only = read_only;
    memory.add_directory("reports");
    memory.set_read_only("reports/");
    memory.put("KEPT", "x");
    memory.set_read_only("KEPT");
    NotingFileSystem fs(memory);
    EXPECT_THROW(fs.open_write("reports/NEW", {}), RunError);
    EXPECT_EQ(fs.failure().reason,
              read_only ? "read-only file system"
                        : "permission denied: the directory reports/ may not be written");
    EXPECT_THROW(fs.open_write("KEPT", {}), RunError);
    EXPECT_EQ(fs.failure().reason, read_only ? "read-only file system" : "permission denied");
  }
}

TEST(NotingFileSystem, AWritePastTheLimitOnAFileSizeNamesTheLimitNotAFullDisk) {
  MemoryFileSystem memory;
  memory.set_file_size_limit(10);
  NotingFileSystem fs(memory);
  const FileHandle file = fs.open_write("REPORT", {});
  fs.write(file, "12345", 5);
  fs.write(file, "67890", 5);  // up to the limit itself
  EXPECT_THROW(fs.write(file, "1", 1), RunError);
  EXPECT_EQ(fs.failure().path, "REPORT");
  EXPECT_EQ(fs.failure().reason, file_size_limit_reason(10));
  EXPECT_EQ(fs.failure().reason,
            "larger than the 10 bytes a file may have for this process (its limit on a file's "
            "size, ulimit -f)");
  fs.close(file);

  // A file of its own is counted from its start: the limit is on each file.
  const FileHandle other = fs.open_write("OTHER", {});
  EXPECT_NO_THROW(fs.write(other, "1234567890", 10));
  fs.close(other);

  // A full disk within the limit is a full disk.
  FaultyFileSystem faulty(memory);
  NotingFileSystem full(faulty);
  const FileHandle small = full.open_write("SMALL", {});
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
  EXPECT_EQ(std::string(kDeviceDoubt).rfind(both, 0), 0u);
}

TEST(NotingFileSystem, TheFailureThatEndedARunOutlivesTheCleanUpButNotTheNextRead) {
  MemoryFileSystem memory;
  memory.put("data/LOG", "bytes");
  memory.put("data/OTHER", "more");
  FaultyFileSystem faulty(memory);
  NotingFileSystem fs(faulty);
  const FileHandle log = fs.open_read("data/LOG");
  // The read fails on a full disk, then every call fails: the removal and the close on
  // the way out too. The full disk is what the operator is told.
  faulty.fail_every_call_from(static_cast<int>(faulty.calls().size()) + 1, ErrorKind::disk_full);
  char byte;
  EXPECT_THROW(fs.read(log, &byte, 1), RunError);
  EXPECT_THROW(fs.remove("data/.OTHER.kestro-partial"), RunError);
  EXPECT_THROW(fs.close(log), RunError);
  EXPECT_EQ(fs.failure().path, "data/LOG");
  EXPECT_EQ(fs.failure().reason, "disk full");

  // A failure nobody ended a run on is forgotten once a file is read again.
  NotingFileSystem fresh(memory);
  EXPECT_THROW(fresh.open_read("data/NONE"), RunError);
  const FileHandle other = fresh.open_read("data/OTHER");
  EXPECT_FALSE(fresh.failure().happened);
  EXPECT_EQ(fresh.last_path(), "data/OTHER");
  fresh.close(other);
  EXPECT_EQ(memory.open_count(), 0);  // a close that fails gives the file back all the same
}

}  // namespace
}  // namespace kestro
