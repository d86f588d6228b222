#include "driver/noting_file_system.h"

#include <gtest/gtest.h>

#include <functional>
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
    for (const char* name : {"kept/MOUNTED", "kept/APPENDED", "kept/FROZEN", "growing/OLD"}) {
      memory.put(name, "kept");
    }
    memory.set_attributes("kept/MOUNTED", {.mount = 7});
    memory.set_attributes("kept/APPENDED", {.append_only = true});
    memory.set_attributes("kept/FROZEN", {.immutable = true});
    memory.set_attributes("growing/", {.append_only = true});
    NotingFileSystem fs(memory);
    EXPECT_THROW(c.call(fs), RunError);
    EXPECT_TRUE(fs.failure().happened);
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
