#include "files/posix_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commit/file_replacement.h"
#include "files/run_error.h"
#include "testing/file_attributes.h"
#include "testing/scratch_nodes.h"
#include "textio/text_reader.h"
#include "textio/text_writer.h"

namespace kestro {
namespace {

/// One file replaced on its own, through the commit a run makes of its files.
void replace_alone(FileSystem& fs, const std::string& path,
                   const std::function<void(TextWriter&)>& write_contents) {
  FileReplacements files(fs);
  files.prepare(path, write_contents);
  files.commit();
}

namespace fsys = std::filesystem;

class PosixFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestro-fs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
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
  EXPECT_EQ(open_failure(dir_ + "plain/MISSING.DAT"), ErrorKind::path_not_found);
  fsys::create_directory(dir_ + "KESTRO.DAT");
  EXPECT_EQ(open_failure(dir_ + "KESTRO.DAT"), ErrorKind::access_denied);
  // A link is an entry of its own: its target missing is no missing file.
  fsys::create_symlink("share/KESTRO.DAT", dir_ + "LINKED.DAT");
  EXPECT_EQ(open_failure(dir_ + "LINKED.DAT"), ErrorKind::path_not_found);
}

// The directory a bare name is found in, as the host knows it: absolute, links resolved,
// whatever its length.
TEST_F(PosixFileSystemTest, TellsTheCurrentDirectory) {
  const fsys::path started = fsys::current_path();
  std::string deep = dir_ + "board";
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(60, static_cast<char>('a' + i));
  fsys::create_directories(deep);
  fsys::create_directory_symlink(deep, dir_ + "linked");
  for (const std::string& entered : {deep, dir_ + "linked"}) {
    SCOPED_TRACE(entered);
    ASSERT_EQ(::chdir(entered.c_str()), 0);
    const std::string told = fs_.current_directory();
    fsys::current_path(started);
    EXPECT_GT(told.size(), 360u);
    EXPECT_EQ(told, fsys::canonical(deep).string());
  }
}

TEST_F(PosixFileSystemTest, AFailureCarriesItsCallItsPathAndTheHostsErrno) {
  put("plain", "x");
  fsys::create_directory(dir_ + "sub");
  const FileHandle plain = fs_.open_read(dir_ + "plain");
  struct Case {
    const char* what;
    std::function<void()> call;
    FileCall failed;
    std::string path;
    int host_error;
  } cases[] = {
      {"a missing file to read", [&] { fs_.open_read(dir_ + "NONE"); }, FileCall::open_read,
       dir_ + "NONE", ENOENT},
      {"a rename, by its new name", [&] { fs_.rename(dir_ + "NONE", dir_ + "NEW"); },
       FileCall::rename, dir_ + "NEW", ENOENT},
      {"a file that must be new", [&] { fs_.create_new(dir_ + "plain", nullptr); },
       FileCall::create_new, dir_ + "plain", EEXIST},
      {"a directory removed", [&] { fs_.remove(dir_ + "sub"); }, FileCall::remove, dir_ + "sub",
       EISDIR},
      {"a missing directory synced", [&] { fs_.sync_directory(dir_ + "gone/"); }, FileCall::other,
       dir_ + "gone/", ENOENT},
      // A call on an open file names the path it was opened with.
      {"a write to a file open for reading", [&] { fs_.write(plain, "x", 1); }, FileCall::other,
       dir_ + "plain", EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "nothing failed";
    } catch (const RunError& error) {
      EXPECT_EQ(error.call(), c.failed);
      EXPECT_EQ(error.path(), c.path);
      EXPECT_EQ(error.host_error(), c.host_error);
      EXPECT_EQ(error.reason(), "");  // the words are the driver's to find
    }
  }
  fs_.close(plain);
}

TEST_F(PosixFileSystemTest, AFileIsReadToTheSizeItsOpeningFoundOrToItsEndWhereItGrewBefore) {
  const auto append = [this](const std::string& bytes) {
    std::ofstream(dir_ + "log", std::ios::binary | std::ios::app) << bytes;
  };
  const auto read_all = [this](FileHandle file, std::size_t chunk) {
    std::string got;
    char buffer[64];
    while (const std::size_t n = fs_.read(file, buffer, chunk)) got.append(buffer, n);
    return got;
  };
  put("log", "0123456789");
  // Grown after it was read as far as its opening found it: the rest is the next reading's,
  // and the size stays as found.
  FileHandle file = fs_.open_read(dir_ + "log");
  char buffer[64];
  ASSERT_EQ(fs_.read(file, buffer, 4), 4u);
  append("abc");
  EXPECT_EQ(read_all(file, 6), "456789");
  EXPECT_EQ(fs_.positional_size(file), 10u);
  fs_.close(file);
  // Grown before a read reached that size: read to its end, whatever it holds then.
  file = fs_.open_read(dir_ + "log");
  append("def");
  EXPECT_EQ(read_all(file, 64), "0123456789abcdef");
  fs_.close(file);
  // Cut short meanwhile: its end comes where the bytes do.
  file = fs_.open_read(dir_ + "log");
  fsys::resize_file(dir_ + "log", 3);
  EXPECT_EQ(read_all(file, 64), "012");
  fs_.close(file);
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
    fs_.close(fs_.open_write(dir_ + "fifo", {}));
    ADD_FAILURE() << "a FIFO nobody reads opened for writing";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::file_failure);
  }
  // A report may still go to a device.
  if (identities.count("device")) fs_.close(fs_.open_write(dir_ + "device", {}));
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
      replace_alone(fs_, dir_ + name, [](TextWriter& writer) { write_text(writer, "new"); });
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

// A file opened for writing is held against the refused files as they are once it is
// open, whatever its name looked like before: nothing of a refused file is emptied, and
// one that the open itself created (through a link to where a refused file is expected) is
// removed again. Any other file is emptied and written as usual.
TEST_F(PosixFileSystemTest, AnOpenForWritingIsHeldAgainstTheRefusedFilesOnTheFileOpened) {
  put("LOG", "the log");
  put("CFG", "the settings");
  fsys::create_directory(dir_ + "data");
  fsys::create_directory(dir_ + "share");
  // A refused file that is a link to a file not there yet.
  fsys::create_symlink("share/TOTALS", dir_ + "TOTALS.LINK");
  // Looked at once, before any report is made, as a run looks at its board's files.
  std::vector<RefusedFile> refused;
  for (const char* name : {"LOG", "CFG", "data/KESTRO.DAT", "TOTALS.LINK"}) {
    refused.push_back(refused_file(fs_, dir_ + name));
  }
  const std::string report = dir_ + "REPORT";
  const struct {
    const char* name;
    std::function<void()> make_report;
    const char* written;  // where the report's bytes go; nullptr when it is refused
  } kCases[] = {
      {"a link to a refused file", [&] { fsys::create_symlink("LOG", report); }, nullptr},
      {"a hard link to a refused file", [&] { fsys::create_hard_link(dir_ + "CFG", report); },
       nullptr},
      {"a link to a refused file not there yet",
       [&] { fsys::create_symlink("data/KESTRO.DAT", report); }, nullptr},
      {"a link to where a refused link leads, not there yet",
       [&] { fsys::create_symlink("share/TOTALS", report); }, nullptr},
      {"a link to the refused link", [&] { fsys::create_symlink("TOTALS.LINK", report); }, nullptr},
      {"an old report, longer than the new one", [&] { put("REPORT", "last night's report"); },
       "REPORT"},
      {"no report yet", [] {}, "REPORT"},
      {"a link to a report not there yet", [&] { fsys::create_symlink("data/NEW", report); },
       "data/NEW"},
      {"a link to an old report beside a refused file",
       [&] {
         put("data/OLD", "last night's report");
         fsys::create_symlink("data/OLD", report);
       },
       "data/OLD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"REPORT", "data/NEW", "data/OLD"}) fsys::remove(dir_ + name);
    c.make_report();
    try {
      FileHandle file = fs_.open_write(report, refused);
      fs_.write(file, "new", 3);
      fs_.close(file);
      EXPECT_NE(c.written, nullptr) << "a refused file was opened for writing";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::access_denied);
      EXPECT_EQ(c.written, nullptr) << "refused";
    }
    if (c.written) {
      EXPECT_EQ(contents(c.written), "new");
    }
    EXPECT_EQ(contents("LOG"), "the log");
    EXPECT_EQ(contents("CFG"), "the settings");
    // Nothing is left where a refused file is expected.
    EXPECT_FALSE(fsys::exists(fsys::symlink_status(dir_ + "data/KESTRO.DAT")));
    EXPECT_FALSE(fsys::exists(fsys::symlink_status(dir_ + "share/TOTALS")));
    EXPECT_TRUE(fsys::is_symlink(fsys::symlink_status(dir_ + "TOTALS.LINK")));
  }
}

TEST_F(PosixFileSystemTest, InspectsAnEntryWithoutFollowingItsLink) {
  put("plain", "x");
  ASSERT_EQ(::symlink("missing", (dir_ + "dangling").c_str()), 0);
  const PathInfo link = fs_.inspect_entry(dir_ + "dangling");
  EXPECT_TRUE(link.exists);
  EXPECT_TRUE(link.is_link);
  EXPECT_TRUE(link.ours);
  EXPECT_FALSE(fs_.inspect(dir_ + "dangling").exists);
  const PathInfo plain = fs_.inspect_entry(dir_ + "plain");
  EXPECT_TRUE(plain.is_regular);
  EXPECT_FALSE(plain.is_link);
  EXPECT_FALSE(plain.name_too_long);
  // One name over the file system's limit, and a whole path over the host's.
  EXPECT_TRUE(fs_.inspect_entry(dir_ + std::string(256, 'x')).name_too_long);
  EXPECT_TRUE(fs_.inspect(dir_ + std::string(256, 'x')).name_too_long);
  std::string deep = dir_;
  while (deep.size() < 5000) deep += "d/";
  EXPECT_TRUE(fs_.inspect_entry(deep + "f").name_too_long);
  EXPECT_FALSE(fs_.inspect_entry(dir_ + "missing").name_too_long);
}

TEST_F(PosixFileSystemTest, TellsTheNullDeviceFromAnother) {
  // Made here, never the host's own: a node of the null device and one of the full one.
  if (::mknod((dir_ + "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0 ||
      ::mknod((dir_ + "full").c_str(), S_IFCHR | 0600, ::makedev(1, 7)) != 0) {
    GTEST_SKIP() << "needs the right to make device nodes";
  }
  const PathInfo null = fs_.inspect(dir_ + "null");
  EXPECT_TRUE(null.is_device);
  EXPECT_TRUE(null.is_null_device);
  const PathInfo full = fs_.inspect(dir_ + "full");
  EXPECT_TRUE(full.is_device);
  EXPECT_FALSE(full.is_null_device);
  put("plain", "x");
  EXPECT_FALSE(fs_.inspect(dir_ + "plain").is_device);
}

TEST_F(PosixFileSystemTest, DiskFullOnTheDeviceThatIsAlwaysFull) {
  const std::string full = dir_ + "full";
  if (!make_device_node(full, DeviceKind::full)) GTEST_SKIP() << "may not make a device node";
  const std::string identity = node_identity(full);
  FileHandle file = fs_.open_write(full, {});
  try {
    fs_.write(file, "x", 1);
    ADD_FAILURE() << "a write to a full device succeeded";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::disk_full);
    EXPECT_EQ(error.host_error(), ENOSPC);
    EXPECT_EQ(error.path(), full);
  }
  fs_.close(file);
  EXPECT_EQ(node_identity(full), identity);
}

TEST_F(PosixFileSystemTest, ReplacementKeepsModeFollowsLinksAndLeavesNoTemporary) {
  put("REAL.DAT", "old");
  chmod((dir_ + "REAL.DAT").c_str(), 0640);
  fsys::create_symlink("REAL.DAT", dir_ + "KESTRO.DAT");
  replace_alone(fs_, dir_ + "KESTRO.DAT", [](TextWriter& w) { write_text(w, "new"); });
  EXPECT_TRUE(fsys::is_symlink(dir_ + "KESTRO.DAT"));
  EXPECT_EQ(contents("REAL.DAT"), "new");
  EXPECT_EQ(fsys::status(dir_ + "REAL.DAT").permissions(),
            fsys::perms::owner_read | fsys::perms::owner_write | fsys::perms::group_read);
  int entries = 0;
  for (auto& entry : fsys::directory_iterator(dir_)) entries += entry.exists() ? 1 : 0;
  EXPECT_EQ(entries, 2);
}

TEST_F(PosixFileSystemTest, ReplacementByTheAdministratorKeepsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only a privileged process can give a file away";
  put("KESTRO.DAT", "old");
  ASSERT_EQ(chown((dir_ + "KESTRO.DAT").c_str(), 65534, 65534), 0);
  replace_alone(fs_, dir_ + "KESTRO.DAT", [](TextWriter& w) { write_text(w, "new"); });
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "KESTRO.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(contents("KESTRO.DAT"), "new");
}

TEST_F(PosixFileSystemTest, FailedReplacementKeepsTheOldFile) {
  put("KESTRO.CFG", "old bytes");
  try {
    replace_alone(fs_, dir_ + "KESTRO.CFG", [](TextWriter& w) {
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
  put("KESTRO.DAT", "old");
  put(".KESTRO.DAT.kestro-partial", "left by a run that was killed");
  put(".KESTRO.DAT.kestro-old", "left by a commit whose journal never lasted");
  put("KESTRO.DAT.new", "the operator's draft");
  replace_alone(fs_, dir_ + "KESTRO.DAT", [](TextWriter& w) { write_text(w, "fresh"); });
  EXPECT_EQ(contents("KESTRO.DAT"), "fresh");
  EXPECT_EQ(contents("KESTRO.DAT.new"), "the operator's draft");
  EXPECT_FALSE(fsys::exists(dir_ + ".KESTRO.DAT.kestro-partial"));
  EXPECT_FALSE(fsys::exists(dir_ + ".KESTRO.DAT.kestro-old"));
  EXPECT_FALSE(fsys::exists(dir_ + ".KESTRO.DAT.kestro-journal"));
}

using test::set_append_only;

TEST_F(PosixFileSystemTest, AnAppendOnlyFileOrDirectoryIsSeenAndNeverReplaced) {
  put("plain", "x");
  put("held", "held bytes");
  put("frozen", "frozen bytes");
  fsys::create_directory(dir_ + "held-dir");
  struct Cleared {
    std::vector<std::pair<std::string, int>> paths;
    ~Cleared() {
      for (const auto& [path, flag] : paths) test::set_attribute(path, flag, false);
    }
  } cleared;
  for (const auto& [path, flag] :
       {std::pair{dir_ + "held", FS_APPEND_FL}, std::pair{dir_ + "held-dir", FS_APPEND_FL},
        std::pair{dir_ + "frozen", FS_IMMUTABLE_FL}}) {
    if (!test::set_attribute(path, flag, true)) GTEST_SKIP() << "no such attributes here";
    cleared.paths.emplace_back(path, flag);
  }
  // Each attribute as the file has it, apart from the other.
  const PathInfo plain = fs_.inspect_fully(dir_ + "plain");
  EXPECT_FALSE(plain.append_only || plain.immutable);
  EXPECT_FALSE(fs_.inspect_fully(dir_).append_only);
  EXPECT_TRUE(fs_.inspect_fully(dir_ + "held").append_only);
  EXPECT_TRUE(fs_.inspect_fully(dir_ + "held-dir").append_only);
  EXPECT_FALSE(fs_.inspect_fully(dir_ + "held").immutable);
  const PathInfo frozen = fs_.inspect_fully(dir_ + "frozen");
  EXPECT_TRUE(frozen.immutable);
  EXPECT_FALSE(frozen.append_only);
  // The rest of the look is inspect's.
  const PathInfo looked = fs_.inspect(dir_ + "frozen");
  EXPECT_EQ(frozen.device, looked.device);
  EXPECT_EQ(frozen.inode, looked.inode);
  EXPECT_EQ(frozen.size, looked.size);
  EXPECT_EQ(frozen.mode, looked.mode);
  EXPECT_TRUE(frozen.is_regular);
  EXPECT_TRUE(fs_.inspect_fully(dir_ + "held-dir").is_directory);
  EXPECT_FALSE(fs_.inspect_fully(dir_ + "missing").exists);
  // A file is on the mount of its directory: nothing is mounted over it.
  EXPECT_EQ(fs_.inspect_fully(dir_ + "plain").mount, fs_.inspect_fully(dir_).mount);

  for (const std::string& path : {dir_ + "held", dir_ + "held-dir/KESTRO.DAT"}) {
    SCOPED_TRACE(path);
    try {
      replace_alone(fs_, path, [](TextWriter& w) { write_text(w, "new"); });
      ADD_FAILURE() << "replaced";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::access_denied);
    }
  }
  // Nothing was made where it could never be removed again.
  EXPECT_EQ(contents("held"), "held bytes");
  EXPECT_FALSE(fsys::exists(temporary_path(dir_ + "held")));
  EXPECT_TRUE(fsys::is_empty(dir_ + "held-dir"));
}

TEST_F(PosixFileSystemTest, ALinkIsTheFileUnderASecondNameOrNothingWhereItIsRefused) {
  put("KESTRO.DAT", "old");
  ASSERT_TRUE(fs_.link(dir_ + "KESTRO.DAT", dir_ + ".KESTRO.DAT.kestro-old"));
  EXPECT_EQ(fs_.inspect(dir_ + ".KESTRO.DAT.kestro-old").inode,
            fs_.inspect(dir_ + "KESTRO.DAT").inode);
  // A name taken is a failure, not a refusal of links: the caller does not copy over it.
  EXPECT_THROW(fs_.link(dir_ + "KESTRO.DAT", dir_ + ".KESTRO.DAT.kestro-old"), RunError);
  // The host gives an append-only file no second name, whoever asks (EPERM): the caller
  // copies it instead.
  put("held", "held bytes");
  if (!set_append_only(dir_ + "held", true)) GTEST_SKIP() << "no append-only attribute here";
  const bool linked = fs_.link(dir_ + "held", dir_ + "held.link");
  set_append_only(dir_ + "held", false);
  EXPECT_FALSE(linked);
  EXPECT_FALSE(fsys::exists(dir_ + "held.link"));
}

/// A process that goes on beside the test until it is told to end: started with a pipe it
/// reads, it ends when the pipe closes.
class Helper {
 public:
  /// Runs `work` in a new process; `work` gives the exit status, after waiting for the end
  /// of the pipe when `wait_for_end` is set.
  template <typename Work>
  Helper(Work work, bool wait_for_end) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      ::close(ends[1]);
      ::close(ready[0]);
      const int status = work();
      char byte = 'r';
      if (::write(ready[1], &byte, 1) != 1) _exit(99);
      if (wait_for_end) {
        while (::read(ends[0], &byte, 1) > 0) {
        }
      }
      _exit(status);
    }
    ::close(ends[0]);
    ::close(ready[1]);
    end_ = ends[1];
    char byte;
    // Until `work` is done.
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
  }
  ~Helper() { finish(); }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  /// Tells the process to end, and gives its exit status.
  int finish() {
    if (pid_ <= 0) return status_;
    ::close(end_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int end_ = -1;
  int status_ = -1;
};

/// One try at the lock file in a new process: the state it found, 120 when the try threw.
int try_in_child(PosixFileSystem& fs, const std::string& path, LockAccess access) {
  Helper helper(
      [&]() -> int {
        try {
          return static_cast<int>(fs.lock_file(path, access).state);
        } catch (const RunError&) {
          return 120;
        }
      },
      false);
  return helper.finish();
}

constexpr int kTaken = static_cast<int>(LockState::taken);
constexpr int kBusy = static_cast<int>(LockState::busy);

TEST_F(PosixFileSystemTest, OnlyAnExclusiveLockMakesTheLockFileAndItKeepsEveryOtherOut) {
  const std::string path = dir_ + ".KESTRO.CFG.kestro-lock";
  // A reader makes nothing and holds nothing.
  const LockAttempt reader = fs_.lock_file(path, LockAccess::shared);
  EXPECT_EQ(reader.state, LockState::taken);
  EXPECT_EQ(reader.lock, kNoLock);
  EXPECT_FALSE(fsys::exists(path));

  const LockAttempt run = fs_.lock_file(path, LockAccess::exclusive);
  ASSERT_EQ(run.state, LockState::taken);
  ASSERT_NE(run.lock, kNoLock);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(run.inode, st.st_ino);
  EXPECT_EQ(run.device, st.st_dev);
  // A lock of another open file, even of this process, is kept out: a second run, a reader.
  EXPECT_EQ(fs_.lock_file(path, LockAccess::exclusive).state, LockState::busy);
  EXPECT_EQ(try_in_child(fs_, path, LockAccess::exclusive), kBusy);
  EXPECT_EQ(try_in_child(fs_, path, LockAccess::shared), kBusy);
  fs_.unlock_file(run.lock);

  // Readers share it, and keep a run out.
  const LockAttempt shared = fs_.lock_file(path, LockAccess::shared);
  ASSERT_NE(shared.lock, kNoLock);
  EXPECT_EQ(try_in_child(fs_, path, LockAccess::shared), kTaken);
  EXPECT_EQ(try_in_child(fs_, path, LockAccess::exclusive), kBusy);
  fs_.unlock_file(shared.lock);
  EXPECT_EQ(try_in_child(fs_, path, LockAccess::exclusive), kTaken);
  // The file stays, unchanged.
  EXPECT_EQ(contents(".KESTRO.CFG.kestro-lock"), "");
}

TEST_F(PosixFileSystemTest, ALockFileIsNeverFollowedNorOpenedWhenItIsNoRegularFile) {
  put("target", "kept");
  ASSERT_EQ(::mkfifo((dir_ + "fifo").c_str(), 0644), 0);
  ASSERT_TRUE(fsys::create_directory(dir_ + "directory"));
  fsys::create_symlink("target", dir_ + "link");
  fsys::create_symlink("missing", dir_ + "dangling");
  const std::string special = make_special_node(dir_ + "node");
  for (const char* name : {"fifo", "directory", "link", "dangling", "node"}) {
    for (const LockAccess access : {LockAccess::exclusive, LockAccess::shared}) {
      SCOPED_TRACE(std::string(name) + (name == std::string("node") ? " (" + special + ")" : "") +
                   (access == LockAccess::shared ? ", shared" : ", exclusive"));
      const std::string before = node_identity(dir_ + name);
      try {
        fs_.lock_file(dir_ + name, access);
        ADD_FAILURE() << "locked";
      } catch (const RunError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::access_denied);
      }
      EXPECT_EQ(node_identity(dir_ + name), before);
    }
  }
  // Nothing was made where the links lead, and their target keeps no lock.
  EXPECT_FALSE(fsys::exists(dir_ + "missing"));
  EXPECT_EQ(contents("target"), "kept");
  EXPECT_EQ(try_in_child(fs_, dir_ + "target", LockAccess::exclusive), kTaken);
}

TEST_F(PosixFileSystemTest, ALockFileThatCannotBeMadeFailsAsACreationDoes) {
  EXPECT_THROW(
      {
        try {
          fs_.lock_file(dir_ + "gone/.KESTRO.DAT.kestro-lock", LockAccess::exclusive);
        } catch (const RunError& error) {
          EXPECT_EQ(error.kind(), ErrorKind::path_not_found);
          throw;
        }
      },
      RunError);
  // A reader of a missing directory has nothing to lock.
  EXPECT_EQ(fs_.lock_file(dir_ + "gone/.KESTRO.DAT.kestro-lock", LockAccess::shared).lock, kNoLock);
}

}  // namespace
}  // namespace kestro
