#pragma once

// Support for tests that run the real kestro binary in a board directory of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestro::e2e {

/// The console header of a run on the example board, as redirected output holds it: the
/// eight lines alone, with no screen clear.
inline constexpr const char* kExampleBoardHeader =
    "KESTRO Activity Log Statistics\n"
    "\n"
    "Reading ACTIVITY.LOG from data/\n"
    "Percentage based on 24 hours per day.\n"
    "Output for daily report: reports/DAILY.TXT\n"
    "Output for ANSI daily report: reports/DAILY.ANS\n"
    "Output for system to date report: reports/TODATE.TXT\n"
    "Output for ANSI system to date report: reports/TODATE.ANS\n";

inline const char* kestro_binary() { return KESTRO_BINARY; }

/// The program carries AddressSanitizer's runtime, which reads /proc and makes system calls
/// of its own: built as these tests are, or in the clang build of the fuzz targets, which
/// instruments the libraries alone and says so here.
#if defined(__SANITIZE_ADDRESS__) || defined(KESTRO_SANITIZED_PROGRAM)
inline constexpr bool kProgramSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kProgramSanitized = true;
#else
inline constexpr bool kProgramSanitized = false;
#endif
#else
inline constexpr bool kProgramSanitized = false;
#endif
inline std::string source_dir() { return KESTRO_SOURCE_DIR; }

/// A scratch directory, removed with everything in it when the test ends.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/kestro-e2e-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    // A test may have left directories read-only; give the owner the right back first.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      if (entry.is_directory(ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool file_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

/// What a directory tree holds, entry by entry: each path below the root with its kind,
/// permission bits, modification time and (for a file) its bytes. Two snapshots are equal
/// when nothing was added, removed, written or even opened for writing with truncation.
struct TreeEntry {
  unsigned mode = 0;  // kind and permission bits
  long long mtime_ns = 0;
  std::string bytes;
  bool operator==(const TreeEntry&) const = default;
};
using TreeSnapshot = std::map<std::string, TreeEntry>;

inline TreeSnapshot snapshot_tree(const std::string& root) {
  TreeSnapshot tree;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    const std::string path = relative.empty() ? root : root + "/" + relative;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    TreeEntry& entry = tree[relative.empty() ? "." : relative];
    entry.mode = st.st_mode;
    entry.mtime_ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) entry.bytes = read_file(path);
    if (S_ISDIR(st.st_mode)) {
      std::error_code ignored;
      for (const auto& child : std::filesystem::directory_iterator(path, ignored)) {
        const std::string name = child.path().filename().string();
        pending.push_back(relative.empty() ? name : relative + "/" + name);
      }
    }
  }
  return tree;
}

/// The entries in which two snapshots differ, one per line, for a failure message.
inline std::string tree_changes(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string changes;
  for (const auto& [path, entry] : before) {
    auto found = after.find(path);
    if (found == after.end()) {
      changes += "removed " + path + "\n";
    } else if (!(found->second == entry)) {
      changes += "changed " + path + "\n";
    }
  }
  for (const auto& [path, entry] : after) {
    if (!before.count(path)) changes += "added " + path + "\n";
  }
  return changes;
}

/// The user the unprivileged runs take: root may write wherever it likes.
constexpr uid_t kNobody = 65534;

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

/// Gives a directory and everything in it to `uid`.
inline void chown_tree(const std::string& dir, uid_t uid) {
  ASSERT_EQ(::lchown(dir.c_str(), uid, uid), 0);
  for (auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
  }
}

/// Whether a user who owns none of the path's directories may run the file at `path`.
inline bool others_may_run(const std::filesystem::path& path) {
  for (std::filesystem::path at = path; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path()) break;
  }
  return true;
}

/// Copies the example board shipped in the repository into `dir`.
inline void copy_example_board(const std::string& dir) {
  std::filesystem::copy(
      source_dir() + "/example", dir,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

/// Puts a board kept in tests/data/`name` over the board in `board`: its KESTRO.CFG, and
/// its history, totals and log in data/. Gives the kept board's directory, "/" ended.
inline std::string copy_kept_board(const std::string& board, const std::string& name) {
  std::string kept = source_dir() + "/tests/data/" + name + "/";
  for (const char* file : {"KESTRO.HIS", "KESTRO.DAT", "ACTIVITY.LOG"}) {
    write_file(board + "/data/" + file, read_file(kept + file));
  }
  write_file(board + "/KESTRO.CFG", read_file(kept + "KESTRO.CFG"));
  return kept;
}

/// `text` with "{board}" put in place of `board` as a program started there finds it as its
/// current directory: absolute, with no link in it.
inline std::string with_board_directory(std::string text, const std::string& board) {
  const std::string mark = "{board}";
  const std::size_t at = text.find(mark);
  if (at != std::string::npos) text.replace(at, mark.size(), std::filesystem::canonical(board));
  return text;
}

/// Makes the lock files a run leaves beside KESTRO.CFG (in `board`) and beside KESTRO.DAT
/// (in `board`/`data_dir`), empty, as every board run since they came has them: a run there
/// that changes nothing changes nothing at all. Only where the directory is there and the
/// name is free.
inline void add_lock_files(const std::string& board, const std::string& data_dir = "data/") {
  for (const std::string& path :
       {board + "/.KESTRO.CFG.kestro-lock", board + "/" + data_dir + ".KESTRO.DAT.kestro-lock"}) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) continue;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

/// An exclusive lock held by the test on the lock file at `path` (made where it is not
/// there), as another run of the board holds it, until it is released.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0) << path;
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct RunResult {
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // what the program wrote to standard output
};

/// Where Debian puts libfaketime (the library the faketime wrapper preloads), or "" when
/// it is not installed.
inline std::string libfaketime_path() {
  for (const char* candidate :
       {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/faketime/libfaketime.so.1", "/usr/local/lib/faketime/libfaketime.so.1"}) {
    if (::access(candidate, R_OK) == 0) return candidate;
  }
  return "";
}

/// A kestro run going on in the background. It leads a process group of its own, so that
/// a kill reaches every process it started.
struct StartedRun {
  pid_t pid = -1;
  std::string output_path;
};

/// Starts kestro in `dir` like run_kestro, without waiting for it; standard output goes
/// to `output_path`, so that several runs over one board keep their output apart, and
/// standard error to `error_path` when one is given. `arguments` follow the program's name.
inline StartedRun start_kestro(const std::string& dir, const std::string& output_path,
                               const std::string& frozen_time = "",
                               const std::vector<std::string>& prefix = {},
                               const std::vector<std::string>& arguments = {},
                               const std::string& error_path = "") {
  // A process whose parent is killed is handed to us rather than to init, so that a kill
  // can wait until every process of the run is gone.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::vector<std::string> argv = prefix;
  // The clock is set by libfaketime preloaded into the program itself, not through the
  // faketime wrapper: the wrapper names a semaphore after its process id, and one left by
  // a killed wrapper of the same id makes the next one fail at its start. env sets it for
  // the program alone, after `prefix`: a prefix that gives up root would otherwise leave
  // the program a semaphore it may not open.
  if (!frozen_time.empty()) {
    const std::string libfaketime = libfaketime_path();
    if (libfaketime.empty()) {
      ADD_FAILURE() << "libfaketime is not installed (scripts/test.sh installs faketime)";
      return {};
    }
    argv.insert(argv.end(), {"/usr/bin/env", "LD_PRELOAD=" + libfaketime,
                             // The clock starts at that moment and runs on from it.
                             "FAKETIME=@" + frozen_time});
  }
  argv.push_back(kestro_binary());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    if (chdir(dir.c_str()) != 0) _exit(127);
    int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    ::close(out);
    if (!error_path.empty()) {
      int err = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (err < 0) _exit(127);
      dup2(err, STDERR_FILENO);
      ::close(err);
    }
    setenv("TZ", "UTC", 1);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return {};
  }
  setpgid(child, child);
  return {child, output_path};
}

/// Waits up to `timeout` for every process of a started run to end, killing what is left
/// after it, and gives the exit status of the run's first process and its output.
inline RunResult wait_kestro(const StartedRun& run,
                             std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  RunResult result;
  if (run.pid <= 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool leader_done = false;
  bool killed = false;
  int leader_status = 0;
  for (;;) {
    if (!leader_done) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == run.pid) {
        // libfaketime leaves a semaphore and shared memory named after the process id in
        // /dev/shm, at a kill and even at a normal exit; the id stays ours until the
        // leader is reaped, and every program of the run ran under it (each execs the next).
        const std::string id = std::to_string(run.pid);
        ::unlink(("/dev/shm/faketime_shm_" + id).c_str());
        ::unlink(("/dev/shm/sem.faketime_sem_" + id).c_str());
        ::waitpid(run.pid, &leader_status, 0);
        leader_done = true;
        continue;
      }
    } else {
      // What is left of the group (a process the run started) is now our child.
      pid_t reaped = ::waitpid(-run.pid, nullptr, WNOHANG);
      if (reaped > 0) continue;
      if (reaped < 0 && errno != EINTR) break;  // no process of the run is left
    }
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "kestro did not end within " << timeout.count() << " ms";
      ::kill(-run.pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  result.status =
      WIFEXITED(leader_status) ? WEXITSTATUS(leader_status) : 128 + WTERMSIG(leader_status);
  result.output = read_file(run.output_path);
  return result;
}

/// Kills a started run at once (SIGKILL to every process of it) and reaps it.
inline RunResult kill_kestro(const StartedRun& run) {
  if (run.pid > 0) ::kill(-run.pid, SIGKILL);
  return wait_kestro(run);
}

/// Runs kestro in `dir` with standard output captured (so it is no terminal) and waits for
/// it. With `frozen_time` ("YYYY-MM-DD hh:mm:ss", local time in UTC) the clock stands
/// still through libfaketime. `prefix` runs before the program (e.g. setpriv to drop
/// privileges).
inline RunResult run_kestro(const std::string& dir, const std::string& frozen_time = "",
                            const std::vector<std::string>& prefix = {}) {
  const std::string output_path = dir + "/.kestro-output";
  RunResult result = wait_kestro(start_kestro(dir, output_path, frozen_time, prefix));
  std::filesystem::remove(output_path);
  return result;
}

/// Replaces line `number` (from 1) of a file with CR LF line ends.
inline void replace_line(const std::string& path, int number, const std::string& text) {
  std::string bytes = read_file(path);
  std::size_t begin = 0;
  for (int i = 1; i < number; ++i) begin = bytes.find("\r\n", begin) + 2;
  bytes.replace(begin, bytes.find("\r\n", begin) - begin, text);
  write_file(path, bytes);
}

/// What a run wrote on both its outputs.
struct FullRun {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs kestro in `dir` with `arguments`, standard output and standard error kept apart
/// and outside the board, and waits for it. `prefix` runs before the program; with
/// `frozen_time` the clock stands still, as in run_kestro.
inline FullRun run_kestro_full(const std::string& dir,
                               const std::vector<std::string>& arguments = {},
                               const std::vector<std::string>& prefix = {},
                               const std::string& frozen_time = "") {
  ScratchDir outside;
  const RunResult result = wait_kestro(
      start_kestro(dir, outside / "stdout", frozen_time, prefix, arguments, outside / "stderr"));
  return {result.status, result.output, read_file(outside / "stderr")};
}

/// Runs kestro over `board` with its clock frozen at `time` (none for ""), as run_kestro_full.
inline FullRun run_kestro_at(const std::string& board, const std::string& time,
                             const std::vector<std::string>& arguments = {}) {
  return run_kestro_full(board, arguments, {}, time);
}

}  // namespace kestro::e2e
