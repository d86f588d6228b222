// `kestro --check` against the run, on broken boards: each board is made twice, checked on
// one copy and run on the other. The check must end with the run's own status and name the
// path the run fails on, or, where no check without writing can tell, with status 3 and a
// warning that names the doubt; it never says a run would complete when the run fails, and
// it changes nothing.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "testing/board_builders.h"
#include "testing/scratch_nodes.h"
#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

namespace fs = std::filesystem;

/// Whether the commit probes the attributes and mounts of the board's files before its
/// first rename (append-only files and directories, a bind-mounted KESTRO.CFG). Until it
/// does, the rows that need it are skipped where the check and the run still disagree.
constexpr bool kCommitProbesAttributes = true;

/// What a row needs of the machine, beyond a root that may act as another user.
enum class Needs {
  nothing,
  nobody,
  device_nodes,
  append_only,
  bind_mount,
  prlimit,
  tmpfs,
  strace,             // to inject a failure, or kill a run at one of its renames
  strace_bind_mount,  // both
};

/// What both runs of a row are started under: a limit on the size of a file (1500 bytes:
/// the daily report is larger, the check's own output is not), or a file system of 128 KiB
/// of their own, mounted over the board (a copy of it, `root/saved`, is put there) and
/// filled to leave the row's pages free, or an input/output error at the first try at a
/// lock (made by strace).
enum class Around { nothing, file_size_limit, full_tmpfs, failing_lock };

/// The board a row breaks: the example board in `root/board`, where the runs start; a row
/// may put other files beside it in `root`.
struct Board {
  std::string root;
  std::string path(const std::string& name) const { return root + "/board/" + name; }
  std::string beside(const std::string& name) const { return root + "/" + name; }
};

/// A name of 240 characters: the temporary beside it, 16 more, is one no file system takes.
const std::string kLongName(240, 'x');

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

void link(const std::string& path, const std::string& target) {
  fs::remove(path);
  fs::create_symlink(target, path);
}

void give_to(const std::string& path, uid_t uid, unsigned mode) {
  ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

/// Starts a reader that holds the FIFO at `fifo` open (for no longer than a minute) and keeps
/// its process id in `root/reader.pid`, for the board to end it; returns once it holds it.
void start_reader(const Board& b, const std::string& fifo) {
  ASSERT_EQ(::mkfifo(b.path(fifo).c_str(), 0644), 0);
  sh("sh -c 'exec 3<>\"$0\" && : >\"$1\" && exec timeout 60 cat <&3 >/dev/null' '" + b.path(fifo) +
     "' '" + b.beside("reader.ready") + "' & echo $! >'" + b.beside("reader.pid") + "'");
  for (int i = 0; i < 1000 && !fs::exists(b.beside("reader.ready")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(b.beside("reader.ready"))) << "the FIFO's reader did not start";
}

void char_device(const std::string& path, unsigned major, unsigned minor) {
  fs::remove(path);
  ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(major, minor)), 0) << path;
}

/// Moves a file of the board out to `root/long/` under the long name and links it back.
void move_to_long_name(const Board& b, const std::string& name, const std::string& link_target) {
  fs::create_directories(b.beside("long"));
  fs::rename(b.path(name), b.beside("long/" + kLongName));
  link(b.path(name), link_target + kLongName);
}

/// Directories below `root/deep/` deep enough that KESTRO.DAT moved to their bottom is
/// named, from the board, by a path of 4084 characters: short enough to be read, and its
/// temporary's, 16 characters longer, longer than any path the host takes (4095).
std::string deep_directories() {
  std::string path = "deep/";
  for (int i = 0; i < 20; ++i) path += std::string(200, 'd') + "/";
  return path + std::string(37, 'e') + "/";
}

void move_deep(const Board& b) {
  // Made by relative paths from `root`: the whole path from / is longer than the host takes.
  const std::string deep = deep_directories();
  sh("cd '" + b.root + "' && mkdir -p " + deep + " && mv board/data/KESTRO.DAT " + deep +
     " && ln -s ../../" + deep + "KESTRO.DAT board/data/KESTRO.DAT");
  ASSERT_EQ(("data/../../" + deep + "KESTRO.DAT").size(), 4084u);
}

/// Leaves the board's next commit unfinished as a kill at KESTRO.CFG's rename does (the
/// third: the journal's, KESTRO.DAT's, KESTRO.CFG's): KESTRO.DAT new, KESTRO.CFG old, the
/// journal and both backups of the old files there.
void leave_unfinished_save(const Board& b) {
  sh("cd '" + b.root + "/board' && sed -i '10s/.*/ 5 /' KESTRO.CFG && strace -qq -o /dev/null " +
     "-e inject=rename:signal=SIGKILL:when=3 '" + kestro_binary() + "' >/dev/null 2>&1; " +
     "test -f .KESTRO.CFG.kestro-journal && test -f data/.KESTRO.DAT.kestro-old");
}

/// Makes a socket at `path`, as a program listening there would leave it.
void make_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  std::copy(path.begin(), path.end(), address.sun_path);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  ASSERT_EQ(bound, 0) << path;
}

struct Row {
  const char* name;
  Needs needs;
  bool as_nobody;      // both runs as an unprivileged user who owns the board
  bool after_one_run;  // the board has had a night's run (KESTRO.DAT and reports exist)
  void (*break_board)(const Board& board);
  int run_status;    // what the run ends with
  int check_status;  // the run's status, or 3 where only writing can tell
  /// In the check's verdict (or its warning, for status 3); a row may give the words that
  /// follow the path as well.
  const char* path;
  bool needs_commit_probe = false;
  Around around = Around::nothing;
  int pages_free = 0;  // on the full file system
  /// What the mount rows mount `root/mounted.CFG` over, in the board.
  const char* mount_over = "KESTRO.CFG";
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

const Row kRows[] = {
    // A directory where a temporary is written: the run never removes it.
    {"TemporaryOfKestroDatIsADirectory", Needs::nothing, false, false,
     [](const Board& b) { fs::create_directory(b.path("data/.KESTRO.DAT.kestro-partial")); }, 8, 8,
     "data/.KESTRO.DAT.kestro-partial"},
    {"TemporaryOfKestroCfgIsADirectory", Needs::nothing, false, true,
     [](const Board& b) { fs::create_directory(b.path(".KESTRO.CFG.kestro-partial")); }, 9, 9,
     ".KESTRO.CFG.kestro-partial"},
    {"TemporaryIsADirectoryAsTheBoardsUser", Needs::nobody, true, false,
     [](const Board& b) {
       fs::create_directory(b.path("data/.KESTRO.DAT.kestro-partial"));
       give_to(b.path("data/.KESTRO.DAT.kestro-partial"), kNobody, 0755);
     },
     8, 8, "data/.KESTRO.DAT.kestro-partial"},
    {"TemporaryBesideALinksTargetIsADirectory", Needs::nothing, false, true,
     [](const Board& b) {
       fs::create_directory(b.beside("kept"));
       fs::rename(b.path("data/KESTRO.DAT"), b.beside("kept/TOTALS"));
       link(b.path("data/KESTRO.DAT"), "../../kept/TOTALS");
       fs::create_directory(b.beside("kept/.TOTALS.kestro-partial"));
     },
     8, 8, "kept/.TOTALS.kestro-partial"},
    // What a killed run leaves is removed by the next: a file, or a link (not its target).
    {"LeftoverTemporaryFile", Needs::nothing, false, true,
     [](const Board& b) { write_file(b.path("data/.KESTRO.DAT.kestro-partial"), "half"); }, 0, 0,
     ""},
    {"LeftoverTemporaryIsAFifo", Needs::nothing, false, true,
     [](const Board& b) {
       ASSERT_EQ(::mkfifo(b.path("data/.KESTRO.DAT.kestro-partial").c_str(), 0644), 0);
     },
     0, 0, ""},
    // The data directory without its "/": the log is told as there under the name meant.
    {"DataDirectoryWithoutItsSlash", Needs::nothing, false, false,
     [](const Board& b) { replace_line(b.path("KESTRO.CFG"), 2, "data"); }, 6, 6,
     "dataACTIVITY.LOG: no such file; data/ACTIVITY.LOG is there"},
    {"DataDirectoryClosedToTheBoardsUser", Needs::nobody, true, false,
     [](const Board& b) { give_to(b.path("data"), 0, 0755); }, 8, 8, "data/"},
    {"LeftoverTemporaryIsALinkToADirectory", Needs::nothing, false, false,
     [](const Board& b) { link(b.path(".KESTRO.CFG.kestro-partial"), "data"); }, 0, 0, ""},

    // In a directory with the sticky bit only the owner of a file, of the directory or the
    // administrator removes it or renames over it.
    {"StickyDirectoryTemporaryOfRootAsTheBoardsUser", Needs::nobody, true, false,
     [](const Board& b) {
       write_file(b.path("data/.KESTRO.DAT.kestro-partial"), "half");
       give_to(b.path("data/.KESTRO.DAT.kestro-partial"), 0, 0644);
       give_to(b.path("data"), 0, 01777);
     },
     8, 8, "data/.KESTRO.DAT.kestro-partial"},
    {"StickyDirectoryTemporaryOfAnotherUserAsRoot", Needs::nothing, false, false,
     [](const Board& b) {
       write_file(b.path("data/.KESTRO.DAT.kestro-partial"), "half");
       give_to(b.path("data/.KESTRO.DAT.kestro-partial"), kNobody, 0644);
       give_to(b.path("data"), kNobody, 01777);
     },
     0, 0, ""},
    {"StickyDirectoryOfTheBoardsUserTemporaryOfRoot", Needs::nobody, true, false,
     [](const Board& b) {
       write_file(b.path("data/.KESTRO.DAT.kestro-partial"), "half");
       give_to(b.path("data/.KESTRO.DAT.kestro-partial"), 0, 0644);
       give_to(b.path("data"), kNobody, 01777);
     },
     0, 0, ""},
    {"StickyDirectoryKestroDatOfRootAsTheBoardsUser", Needs::nobody, true, true,
     [](const Board& b) {
       give_to(b.path("data/KESTRO.DAT"), 0, 0666);
       give_to(b.path("data"), 0, 01777);
     },
     8, 8, "data/KESTRO.DAT"},
    {"StickyDirectoryKestroCfgOfRootAsTheBoardsUser", Needs::nobody, true, false,
     [](const Board& b) {
       give_to(b.path("KESTRO.CFG"), 0, 0666);
       give_to(b.root + "/board", 0, 01777);
     },
     9, 9, "KESTRO.CFG"},

    // Devices: the null device takes a report; whether another does is told by writing.
    {"ReportIsAFullDevice", Needs::device_nodes, false, false,
     [](const Board& b) { char_device(b.path("reports/DAILY.TXT"), 1, 7); }, 7, 3,
     "reports/DAILY.TXT"},
    {"ReportIsTheNullDevice", Needs::device_nodes, false, false,
     [](const Board& b) { char_device(b.path("reports/DAILY.ANS"), 1, 3); }, 0, 0, ""},
    // The host opens no socket for writing; a FIFO only while something reads it, which the
    // check cannot tell without disturbing the reader.
    {"ReportIsASocket", Needs::nothing, false, false,
     [](const Board& b) { make_socket_node(b.path("reports/DAILY.TXT")); }, 7, 7,
     "reports/DAILY.TXT"},
    {"ReportIsAFifoThatIsRead", Needs::nothing, false, false,
     [](const Board& b) { start_reader(b, "reports/DAILY.TXT"); }, 0, 3, "reports/DAILY.TXT"},
    {"ReportIsAFifoThatNobodyReads", Needs::nothing, false, false,
     [](const Board& b) { ASSERT_EQ(::mkfifo(b.path("reports/DAILY.TXT").c_str(), 0644), 0); }, 7,
     3, "reports/DAILY.TXT"},

    // What the host lets a run write: no file larger than its limit, nothing past the room
    // left. The reports fill a page each, as do the new KESTRO.DAT, the new KESTRO.CFG, the
    // copy of the old one and the commit's journal.
    {"ReportLargerThanTheLimitOnAFileSize", Needs::prlimit, false, false, [](const Board&) {}, 7, 7,
     "reports/DAILY.TXT", false, Around::file_size_limit},
    {"NoRoomForTheNewKestroDat", Needs::tmpfs, false, false,
     [](const Board& b) { sh("cp -a '" + b.root + "/board' '" + b.beside("saved") + "'"); }, 8, 3,
     "reports/", false, Around::full_tmpfs, 2},
    // The old KESTRO.CFG's backup is a second name of the file, which takes no room: the
    // journal is what does not fit.
    {"NoRoomForTheJournal", Needs::tmpfs, false, false,
     [](const Board& b) { sh("cp -a '" + b.root + "/board' '" + b.beside("saved") + "'"); }, 9, 3,
     "reports/", false, Around::full_tmpfs, 4},
    // A lock of KESTRO.CFG's lock file that fails is KESTRO.CFG's failure (a check locks
    // only lock files that are there).
    {"TheBoardsLockFailsWithAnInputOutputError", Needs::strace, false, false,
     [](const Board& b) { add_lock_files(b.root + "/board"); }, 9, 9,
     ".KESTRO.CFG.kestro-lock: the file system refused it", false, Around::failing_lock},
    {"RoomForAllARunWrites", Needs::tmpfs, false, false,
     [](const Board& b) { sh("cp -a '" + b.root + "/board' '" + b.beside("saved") + "'"); }, 0, 0,
     "", false, Around::full_tmpfs, 8},

    // A report that is a link to a file not there yet is made where the link points.
    {"ReportLinkIntoAMissingDirectory", Needs::nothing, false, false,
     [](const Board& b) { link(b.path("reports/DAILY.TXT"), "../../nowhere/DAILY.TXT"); }, 7, 7,
     "reports/DAILY.TXT"},
    {"ReportLinkIntoAClosedDirectory", Needs::nobody, true, false,
     [](const Board& b) {
       fs::create_directory(b.beside("closed"));
       give_to(b.beside("closed"), 0, 0755);
       link(b.path("reports/DAILY.TXT"), "../../closed/DAILY.TXT");
     },
     7, 7, "reports/DAILY.TXT"},
    {"ReportLinksInAClosedDirectoryToAnOpenOne", Needs::nobody, true, false,
     [](const Board& b) {
       fs::create_directory(b.beside("open"));
       give_to(b.beside("open"), kNobody, 0755);
       for (const char* report : {"DAILY.TXT", "DAILY.ANS", "TODATE.TXT", "TODATE.ANS"}) {
         link(b.path(std::string("reports/") + report), std::string("../../open/") + report);
       }
       give_to(b.path("reports"), 0, 0755);
     },
     0, 0, ""},
    {"ReportLinksInALoop", Needs::nothing, false, false,
     [](const Board& b) {
       link(b.path("reports/DAILY.TXT"), "OTHER");
       link(b.path("reports/OTHER"), "DAILY.TXT");
     },
     7, 7, "reports/DAILY.TXT"},

    // The temporary's name is the file's and 16 characters more.
    {"KestroDatLinkedToALongName", Needs::nothing, false, true,
     [](const Board& b) { move_to_long_name(b, "data/KESTRO.DAT", "../../long/"); }, 8, 8,
     kLongName.c_str()},
    // A setting is read up to 255 characters, and the rest of its line would be read as
    // the next one: the reading fails.
    {"ReportPathLongerThanASettingTakes", Needs::nothing, false, false,
     [](const Board& b) {
       ConfigFields fields;
       fields.daily_report_path = "reports/" + std::string(256, 'x');
       write_file(b.path("KESTRO.CFG"), config_file_bytes(fields));
     },
     4, 4, "KESTRO.CFG"},
    {"ReportLinkedToALongName", Needs::nothing, false, false,
     [](const Board& b) {
       fs::create_directories(b.beside("long"));
       link(b.path("reports/DAILY.TXT"), "../../long/" + std::string(256, 'x'));
     },
     7, 7, "reports/DAILY.TXT"},
    {"KestroDatLinkedToALongPath", Needs::nothing, false, true, move_deep, 8, 8,
     ".KESTRO.DAT.kestro-partial"},
    {"KestroCfgLinkedToALongName", Needs::nothing, false, false,
     [](const Board& b) { move_to_long_name(b, "KESTRO.CFG", "../long/"); }, 9, 9,
     kLongName.c_str()},

    // Append-only files and directories take new files but no rename or removal.
    {"AppendOnlyKestroCfg", Needs::append_only, false, false,
     [](const Board& b) { sh("chattr +a '" + b.path("KESTRO.CFG") + "'"); }, 9, 9, "KESTRO.CFG",
     true},
    {"AppendOnlyKestroDat", Needs::append_only, false, true,
     [](const Board& b) { sh("chattr +a '" + b.path("data/KESTRO.DAT") + "'"); }, 8, 8,
     "data/KESTRO.DAT", true},
    {"AppendOnlyReport", Needs::append_only, false, true,
     [](const Board& b) { sh("chattr +a '" + b.path("reports/DAILY.TXT") + "'"); }, 7, 7,
     "reports/DAILY.TXT", true},
    {"AppendOnlyDataDirectory", Needs::append_only, false, false,
     [](const Board& b) { sh("chattr +a '" + b.path("data") + "'"); }, 8, 8, "data/", true},
    {"AppendOnlyBoardDirectory", Needs::append_only, false, false,
     [](const Board& b) { sh("chattr +a '" + b.root + "/board'"); }, 9, 9, "KESTRO.CFG", true},
    {"BindMountedKestroCfg", Needs::bind_mount, false, false,
     [](const Board& b) { fs::copy_file(b.path("KESTRO.CFG"), b.beside("mounted.CFG")); }, 9, 9,
     "KESTRO.CFG", true},

    // An unfinished save is rolled back from its journal, and only with what it left: a
    // copy of an old file that is no file of its own, or is gone, stops every run, and so
    // does a file mounted where an old one goes back.
    {"UnfinishedSave", Needs::strace, false, true, leave_unfinished_save, 0, 0, ""},
    // A board that keeps a history saves KESTRO.HIS in the same commit: three files.
    {"UnfinishedSaveOfABoardWithAHistory", Needs::strace, false, true,
     [](const Board& b) {
       write_file(b.path("data/KESTRO.HIS"), "");
       leave_unfinished_save(b);
       EXPECT_TRUE(fs::exists(b.path("data/.KESTRO.HIS.kestro-partial")));
     },
     0, 0, ""},
    {"UnfinishedSaveWithALinkForKestroDatsCopy", Needs::strace, false, true,
     [](const Board& b) {
       leave_unfinished_save(b);
       link(b.path("data/.KESTRO.DAT.kestro-old"), "../reports/DAILY.TXT");
     },
     8, 8, "data/.KESTRO.DAT.kestro-old"},
    {"UnfinishedSaveWithoutKestroDatsCopy", Needs::strace, false, true,
     [](const Board& b) {
       leave_unfinished_save(b);
       fs::remove(b.path("data/.KESTRO.DAT.kestro-old"));
     },
     8, 8, "data/.KESTRO.DAT.kestro-old"},
    {"UnfinishedSaveWithKestroDatBindMounted", Needs::strace_bind_mount, false, true,
     [](const Board& b) {
       leave_unfinished_save(b);
       fs::copy_file(b.path("data/.KESTRO.DAT.kestro-old"), b.beside("mounted.CFG"));
     },
     8, 8, "data/KESTRO.DAT", false, Around::nothing, 0, "data/KESTRO.DAT"},
    // What has the journal's name and is no file is a leftover like any other, but a
    // directory, which a run never removes.
    {"JournalNameIsADanglingLink", Needs::nothing, false, false,
     [](const Board& b) { link(b.path(".KESTRO.CFG.kestro-journal"), "nothere"); }, 0, 0, ""},
    {"JournalNameIsAFifo", Needs::nothing, false, true,
     [](const Board&
            b) { ASSERT_EQ(::mkfifo(b.path(".KESTRO.CFG.kestro-journal").c_str(), 0644), 0); },
     0, 0, ""},
    {"JournalNameIsASocket", Needs::nothing, false, true,
     [](const Board& b) { make_socket(b.path(".KESTRO.CFG.kestro-journal")); }, 0, 0, ""},
    {"JournalNameIsADirectory", Needs::nothing, false, true,
     [](const Board& b) { fs::create_directory(b.path(".KESTRO.CFG.kestro-journal")); }, 9, 9,
     ".KESTRO.CFG.kestro-journal"},
};

/// Why the machine cannot try a row, or "" when it can.
std::string missing_for(Needs needs, const std::string& scratch) {
  const bool root = ::geteuid() == 0;
  switch (needs) {
    case Needs::nothing:
      return "";
    case Needs::nobody:
      if (root &&
          (::access("/usr/bin/setpriv", X_OK) == 0 || ::access("/bin/setpriv", X_OK) == 0) &&
          others_may_run(fs::absolute(kestro_binary()))) {
        return "";
      }
      return "needs root, setpriv and a kestro that other users may run";
    case Needs::device_nodes: {
      const std::string probe = scratch + "/probe-device";
      const bool made = ::mknod(probe.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
      ::unlink(probe.c_str());
      return made ? "" : "needs the right to make device nodes";
    }
    case Needs::append_only: {
      const std::string probe = scratch + "/probe-attribute";
      write_file(probe, "");
      const bool set = std::system(("chattr +a '" + probe + "' 2>/dev/null").c_str()) == 0;
      if (std::system(("chattr -a '" + probe + "' 2>/dev/null").c_str()) != 0) {
        ADD_FAILURE() << "an append-only attribute that cannot be cleared: " << probe;
      }
      ::unlink(probe.c_str());
      return set ? "" : "needs chattr and a file system with append-only files";
    }
    case Needs::bind_mount:
      return std::system("unshare -m true 2>/dev/null") == 0 ? "" : "needs unshare -m and mount";
    case Needs::strace:
      return std::system(
                 "strace -f -o /dev/null -e inject=flock:error=EIO:when=1 true "
                 "2>/dev/null") == 0
                 ? ""
                 : "needs strace, allowed to trace";
    case Needs::prlimit:
      return std::system("prlimit --fsize=1500 -- true 2>/dev/null") == 0 ? "" : "needs prlimit";
    case Needs::tmpfs:
      // Mounted in a mount namespace of the probe's own, which goes with it.
      return std::system(("unshare -m --propagation private sh -c 'mount -t tmpfs -o size=128k "
                          "kestro-probe \"$0\"' '" +
                          scratch + "' 2>/dev/null")
                             .c_str()) == 0
                 ? ""
                 : "needs unshare -m and a tmpfs mount";
    case Needs::strace_bind_mount: {
      const std::string missing = missing_for(Needs::strace, scratch);
      return missing.empty() ? missing_for(Needs::bind_mount, scratch) : missing;
    }
  }
  return "";
}

/// Clears every append-only attribute below `root`, so that the scratch directory can go.
void clear_attributes(const std::string& root) {
  if (std::system(("chattr -R -a '" + root + "' 2>/dev/null").c_str()) != 0) {
    ADD_FAILURE() << "append-only attributes left below " << root;
  }
}

/// One copy of a row's board, with its attributes cleared before it is removed.
class BrokenBoard {
 public:
  explicit BrokenBoard(const Row& row) : append_only_(row.needs == Needs::append_only) {
    fs::create_directory(board_.root + "/board");
    copy_example_board(board_.root + "/board");
    if (row.after_one_run) {
      RunResult first = run_kestro(board_.root + "/board");
      EXPECT_EQ(first.status, 0) << "the night's run before the board is broken";
    }
    if (row.as_nobody) chown_tree(board_.root, kNobody);
    row.break_board(board_);
  }
  ~BrokenBoard() {
    // A FIFO's reader is ended, and reaped where it became this process's child.
    if (fs::exists(board_.beside("reader.pid"))) {
      const pid_t reader = std::stoi(read_file(board_.beside("reader.pid")));
      if (reader > 0 && ::kill(reader, SIGTERM) == 0) ::waitpid(reader, nullptr, 0);
    }
    if (append_only_) clear_attributes(board_.root);
    // A tree deeper than a path can name is removed from inside, a level at a time.
    if (std::system(("cd '" + board_.root + "' && rm -rf deep").c_str()) != 0) {
      ADD_FAILURE() << "a deep tree left below " << board_.root;
    }
  }
  BrokenBoard(const BrokenBoard&) = delete;
  BrokenBoard& operator=(const BrokenBoard&) = delete;

  const Board& board() const { return board_; }
  std::string dir() const { return board_.root + "/board"; }

 private:
  bool append_only_;
  ScratchDir scratch_;
  Board board_{scratch_.path()};
};

/// What goes before the program: the user it runs as, and a mount namespace of its own
/// with the row's file bind-mounted for the mount rows.
std::vector<std::string> prefix_for(const Row& row, const Board& board) {
  std::vector<std::string> prefix;
  if (row.needs == Needs::bind_mount || row.needs == Needs::strace_bind_mount) {
    prefix = {"unshare",
              "-m",
              "--propagation",
              "private",
              "sh",
              "-c",
              std::string("mount --bind \"$0\" ") + row.mount_over + " && exec \"$@\"",
              board.beside("mounted.CFG")};
  }
  if (row.around == Around::file_size_limit) prefix = {"prlimit", "--fsize=1500", "--"};
  if (row.around == Around::failing_lock) {
    // LeakSanitizer cannot run under a tracer: a sanitized program is told not to try.
    prefix = {"env", "ASAN_OPTIONS=detect_leaks=0",  "strace", "-f", "-o", "/dev/null",
              "-e",  "inject=flock:error=EIO:when=1"};
  }
  if (row.around == Around::full_tmpfs) {
    // The file system is the namespace's own: it goes when the run ends.
    prefix = {"unshare",
              "-m",
              "--propagation",
              "private",
              "sh",
              "-c",
              "set -e; mount -t tmpfs -o size=128k kestro-board \"$PWD\"; cd \"$PWD\"; "
              "cp -a \"$0\"/. .; "
              "head -c $(( ($(stat -f -c %a .) - " +
                  std::to_string(row.pages_free) +
                  ") * $(stat -f -c %S .) )) /dev/zero >FILL; exec \"$@\"",
              board.beside("saved")};
  }
  if (row.as_nobody) prefix.insert(prefix.end(), kAsNobody.begin(), kAsNobody.end());
  return prefix;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome run_board(const Row& row, const Board& board, bool check) {
  ScratchDir outside;
  const std::vector<std::string> arguments =
      check ? std::vector<std::string>{"--check"} : std::vector<std::string>{};
  RunResult result =
      wait_kestro(start_kestro(board.root + "/board", outside / "stdout", "",
                               prefix_for(row, board), arguments, outside / "stderr"));
  return {result.status, result.output, read_file(outside / "stderr")};
}

std::string last_line(const std::string& text) {
  const std::size_t end = text.empty() ? 0 : text.size() - 1;
  const std::size_t begin = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(begin == std::string::npos ? 0 : begin + 1,
                     end - (begin == std::string::npos ? 0 : begin + 1));
}

class CheckAgreesWithTheRun : public ::testing::TestWithParam<Row> {};

TEST_P(CheckAgreesWithTheRun, OnABrokenBoard) {
  const Row& row = GetParam();
  {
    ScratchDir probe;
    const std::string missing = missing_for(row.needs, probe.path());
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (row.as_nobody) {
      const std::string also = missing_for(Needs::nobody, probe.path());
      if (!also.empty()) GTEST_SKIP() << also;
    }
  }
  BrokenBoard checked(row);
  BrokenBoard ran(row);
  if (HasFailure()) return;

  const TreeSnapshot before = snapshot_tree(checked.board().root);
  const Outcome check = run_board(row, checked.board(), true);
  EXPECT_EQ(tree_changes(before, snapshot_tree(checked.board().root)), "")
      << "the check changed the board";
  const Outcome run = run_board(row, ran.board(), false);

  ASSERT_EQ(run.status, row.run_status) << "the board is not broken as the row says";
  if (row.needs_commit_probe && !kCommitProbesAttributes && check.status != row.check_status) {
    GTEST_SKIP() << "needs the commit's attribute probe";
  }
  // The one thing that must never happen, whatever the table says.
  if (run.status != 0) {
    EXPECT_NE(check.status, 0) << check.out;
  }
  EXPECT_EQ(check.status, row.check_status) << check.out;

  const std::string verdict = last_line(check.out);
  if (row.check_status == 0) {
    EXPECT_EQ(verdict, "check: a run now would complete") << check.out;
  } else if (row.check_status == 3) {
    EXPECT_EQ(verdict.rfind("check: a run now would complete, with ", 0), 0u) << check.out;
  } else {
    EXPECT_EQ(
        verdict.rfind(
            "check: a run now would fail at step " + std::to_string(row.check_status) + " ", 0),
        0u)
        << verdict;
    EXPECT_NE(verdict.find(row.path), std::string::npos) << verdict;
    // The run's line says what the check's verdict says, in the same words:
    // "check: a run now would fail at step N (WHAT): PATH: REASON" and
    // "kestro: WHAT: PATH: REASON (status N)".
    const std::size_t open = verdict.find(" (");
    const std::size_t close = verdict.find("): ", open);
    if (run.status == row.check_status && open != std::string::npos && close != std::string::npos) {
      const std::string line = "kestro: " + verdict.substr(open + 2, close - open - 2) +
                               verdict.substr(close + 1) + " (status " +
                               std::to_string(run.status) + ")";
      EXPECT_NE(run.err.find(line + "\n"), std::string::npos) << run.err << "\nnot: " << line;
    }
  }
  if (row.check_status == 3) {
    EXPECT_NE(check.out.find("\nwarning: " + std::string(row.path) + ": "), std::string::npos)
        << check.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, CheckAgreesWithTheRun, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kestro::e2e
