#include "textio/posix_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/scratch_nodes.h"
#include "textio/file_replacement.h"
#include "textio/run_error.h"
#include "textio/text_reader.h"
#include "textio/text_writer.h"

namespace kestro {
namespace {

namespace fsys = std::filesystem;

class PosixFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/kestro-fs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The trailing slash lets tests append a bare name.
    dir_ = std::string(pattern) + "/";
  }
  void TearDown() override { fsys::remove_all(dir_); }

  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
  }
  std::string contents(const std::string& name) {
    std::ifstream in(dir_ + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Returns the kind that opening the path for reading throws. An open that succeeds is closed
  // again and recorded as a test failure; the kind returned then is only a filler.
  ErrorKind open_failure(const std::string& path) {
    try {
      fs_.close(fs_.open_read(path));
    } catch (const RunError& error) {
      return error.kind();
    }
    ADD_FAILURE() << path << " opened";
    return ErrorKind::file_failure;
  }

  PosixFileSystem fs_;
  std::string dir_;
};

TEST_F(PosixFileSystemTest, TellsAMissingFileFromAMissingDirectory) {
  put("plain", "x");
  EXPECT_EQ(open_failure(dir_ + "MISSING.DAT"), ErrorKind::file_not_found);
  EXPECT_EQ(open_failure(dir_ + "nodir/MISSING.DAT"), ErrorKind::path_not_found);
  // A plain file used as a directory gives ENOTDIR, where the line above gives ENOENT with no
  // parent directory; both map to path_not_found.
  EXPECT_EQ(open_failure(dir_ + "plain/MISSING.DAT"), ErrorKind::path_not_found);
  fsys::create_directory(dir_ + "KESTRO.DAT");
  // Opening a directory read-only succeeds on the host; the refusal comes from the regular-file
  // check on the open descriptor.
  EXPECT_EQ(open_failure(dir_ + "KESTRO.DAT"), ErrorKind::access_denied);
  // A link is an entry of its own: its target missing is no missing file.
  fsys::create_symlink("share/KESTRO.DAT", dir_ + "LINKED.DAT");
  EXPECT_EQ(open_failure(dir_ + "LINKED.DAT"), ErrorKind::path_not_found);
}

TEST_F(PosixFileSystemTest, OnlyRegularFilesAreReadAndNoOpenWaits) {
  // A FIFO with nobody at its other end would hold a waiting open for good: the alarm
  // ends this test instead.
  alarm(20);
  put("plain", "x");
  ASSERT_EQ(mkfifo((dir_ + "fifo").c_str(), 0644), 0);
  // The nodes the links lead to are this test's own, never the machine's: a faulty guard
  // that replaced one would replace a node of the scratch directory.
  std::vector<std::string> linked = {"socket"};
  make_socket_node(dir_ + "socket.node");
  fsys::create_symlink("socket.node", dir_ + "socket");
  if (make_device_node(dir_ + "device.node", DeviceKind::null)) {
    linked.push_back("device");
    fsys::create_symlink("device.node", dir_ + "device");
  }
  std::map<std::string, std::string> identities;
  for (const std::string& name : linked) identities[name] = node_identity(dir_ + name + ".node");
  EXPECT_EQ(open_failure(dir_ + "fifo"), ErrorKind::access_denied);
  // A device opens and is then refused; a socket cannot be opened at all.
  EXPECT_EQ(open_failure(dir_ + "socket"), ErrorKind::file_failure);
  if (identities.count("device")) {
    EXPECT_EQ(open_failure(dir_ + "device"), ErrorKind::access_denied);
  }
  try {
    fs_.close(fs_.open_write(dir_ + "fifo"));
    ADD_FAILURE() << "a FIFO nobody reads opened for writing";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::file_failure);
  }
  // A report may still go to a device.
  if (identities.count("device")) fs_.close(fs_.open_write(dir_ + "device"));
  EXPECT_TRUE(fs_.inspect(dir_ + "plain").is_regular);
  EXPECT_FALSE(fs_.inspect(dir_ + "fifo").is_regular);
  for (const std::string& name : linked) {
    EXPECT_FALSE(fs_.inspect(dir_ + name).is_regular) << name;
    EXPECT_TRUE(fs_.inspect(dir_ + name).exists) << name;
  }
  // Nor is anything but a regular file replaced: the FIFO, the links and the nodes they
  // lead to stay as they are.
  std::vector<std::string> refused = linked;
  refused.push_back("fifo");
  for (const std::string& name : refused) {
    try {
      replace_file(fs_, dir_ + name, [](TextWriter& writer) { write_text(writer, "new"); });
      ADD_FAILURE() << name << " replaced";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::access_denied) << name;
    }
  }
  EXPECT_TRUE(fsys::is_fifo(fsys::symlink_status(dir_ + "fifo")));
  for (const std::string& name : linked) {
    EXPECT_TRUE(fsys::is_symlink(fsys::symlink_status(dir_ + name))) << name;
    EXPECT_EQ(node_identity(dir_ + name + ".node"), identities[name]) << name;
  }
  alarm(0);
}

TEST_F(PosixFileSystemTest, DiskFullOnTheDeviceThatIsAlwaysFull) {
  const std::string full = dir_ + "full";
  if (!make_device_node(full, DeviceKind::full)) GTEST_SKIP() << "may not make a device node";
  const std::string identity = node_identity(full);
  FileHandle file = fs_.open_write(full);
  try {
    fs_.write(file, "x", 1);
    ADD_FAILURE() << "a write to a full device succeeded";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::disk_full);
  }
  fs_.close(file);
  EXPECT_EQ(node_identity(full), identity);
}

TEST_F(PosixFileSystemTest, ReplacementKeepsModeFollowsLinksAndLeavesNoTemporary) {
  put("REAL.DAT", "old");
  chmod((dir_ + "REAL.DAT").c_str(), 0640);
  fsys::create_symlink("REAL.DAT", dir_ + "KESTRO.DAT");
  replace_file(fs_, dir_ + "KESTRO.DAT", [](TextWriter& w) { write_text(w, "new"); });
  EXPECT_TRUE(fsys::is_symlink(dir_ + "KESTRO.DAT"));
  EXPECT_EQ(contents("REAL.DAT"), "new");
  // 0640 must survive although create_new opens with 0666 less the umask.
  EXPECT_EQ(fsys::status(dir_ + "REAL.DAT").permissions(),
            fsys::perms::owner_read | fsys::perms::owner_write | fsys::perms::group_read);
  int entries = 0;
  // exists() follows links, so REAL.DAT and the link pointing to it make two; a leftover temporary
  // file would make three.
  for (auto& entry : fsys::directory_iterator(dir_)) entries += entry.exists() ? 1 : 0;
  EXPECT_EQ(entries, 2);
}

TEST_F(PosixFileSystemTest, ReplacementByTheAdministratorKeepsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only a privileged process can give a file away";
  put("KESTRO.DAT", "old");
  // The old owner must differ from the user running the test, or a replacement that ignored
  // ownership would pass too.
  ASSERT_EQ(chown((dir_ + "KESTRO.DAT").c_str(), 65534, 65534), 0);
  replace_file(fs_, dir_ + "KESTRO.DAT", [](TextWriter& w) { write_text(w, "new"); });
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "KESTRO.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(contents("KESTRO.DAT"), "new");
}

TEST_F(PosixFileSystemTest, FailedReplacementKeepsTheOldFile) {
  put("KESTRO.CFG", "old bytes");
  try {
    // The callback throws after writing, so the partial text must not reach the target and the
    // exception must come through with its kind.
    replace_file(fs_, dir_ + "KESTRO.CFG", [](TextWriter& w) {
      write_text(w, "half of the new");
      throw RunError(ErrorKind::disk_full);
    });
    ADD_FAILURE();
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::disk_full);
  }
  EXPECT_EQ(contents("KESTRO.CFG"), "old bytes");
  EXPECT_FALSE(fsys::exists(temporary_path(dir_ + "KESTRO.CFG")));
}

TEST_F(PosixFileSystemTest, ReplacementClearsItsOwnLeftoverAndNothingElse) {
  // A killed run's temporary file goes; the operator's draft of the same name with ".new"
  // stays, as does everything else beside the file.
  put(".KESTRO.DAT.kestro-partial", "left by a run that was killed");
  put("KESTRO.DAT.new", "the operator's draft");
  replace_file(fs_, dir_ + "KESTRO.DAT", [](TextWriter& w) { write_text(w, "fresh"); });
  EXPECT_EQ(contents("KESTRO.DAT"), "fresh");
  EXPECT_EQ(contents("KESTRO.DAT.new"), "the operator's draft");
  EXPECT_FALSE(fsys::exists(dir_ + ".KESTRO.DAT.kestro-partial"));
}

TEST_F(PosixFileSystemTest, LockingTheSameDirectoryTwiceFromTwoHandlesWaits) {
  FileHandle first = fs_.lock_directory(dir_);
  pid_t child = fork();
  if (child == 0) {
    // The child must not get the lock while the parent holds it.
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    // flock belongs to the open file description: the descriptor inherited over fork shares the
    // parent's lock, so the child opens the directory anew to compete for it. LOCK_NB makes the
    // attempt fail rather than hang, and _exit ends the child without running the test framework's
    // cleanup.
    _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a second run got the board's lock";
  fs_.unlock_directory(first);
}

}  // namespace
}  // namespace kestro
