#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

/// A process beside the program, not among those it runs under, that holds a directory's
/// lock until it is told to give it back.
class ForeignLock {
 public:
  explicit ForeignLock(const std::string& directory) {
    int ready[2];
    int end[2];
    // Closed on exec: the program must not keep the holder going.
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(end, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(end[1]);
      const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
      const char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      if (::write(ready[1], &byte, 1) != 1) _exit(1);
      char ignored;
      while (::read(end[0], &ignored, 1) > 0) {
      }
      _exit(0);
    }
    ::close(ready[1]);
    ::close(end[0]);
    end_ = end[1];
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y') << "could not lock " << directory;
    ::close(ready[0]);
  }
  ~ForeignLock() { release(); }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;
  void release() {
    if (pid_ <= 0) return;
    ::close(end_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int end_ = -1;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs kestro with `arguments` on `board` under `prefix`, its output kept outside the
/// board; a run still going after `limit` is killed and fails the test.
Outcome run_under(const std::string& board, const std::vector<std::string>& prefix,
                  const std::vector<std::string>& arguments,
                  std::chrono::seconds limit = std::chrono::seconds(30)) {
  ScratchDir outside;
  const RunResult result = wait_kestro(
      start_kestro(board, outside / "stdout", "", prefix, arguments, outside / "stderr"), limit);
  return {result.status, result.output, read_file(outside / "stderr")};
}

std::string last_line(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

std::string notice(const std::string& directory) {
  return "kestro: waiting for the lock on " + directory +
         ", held by another process (giving up after 60 seconds)\n";
}

/// What a run and a check give where another process holds a directory's lock all along.
/// The wait is a minute of the program's own time: faketime lets its clocks and sleeps run
/// sixty times faster, so that it takes a second here.
TEST(ForeignLock, HeldAllAlongGivesANoticeThenStatus75AndChangesNothing) {
  const std::string libfaketime = libfaketime_path();
  if (libfaketime.empty()) {
    GTEST_FAIL() << "libfaketime is not installed (scripts/test.sh installs faketime)";
  }
  struct Case {
    const char* held;  // in the board
    bool check;
    const char* named;  // as the lines name it
  };
  const Case cases[] = {
      {".", false, "./"},
      {"data", false, "data/"},
      {".", true, "./"},
      {"data", true, "data/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + (c.check ? " --check" : ""));
    ScratchDir board;
    copy_example_board(board.path());
    const TreeSnapshot before = snapshot_tree(board.path());
    ForeignLock lock(board / c.held);
    const Outcome outcome =
        run_under(board.path(),
                  {"env", "-u", "FAKETIME_DONT_FAKE_MONOTONIC", "LD_PRELOAD=" + libfaketime,
                   "FAKETIME=+0 x60"},
                  c.check ? std::vector<std::string>{"--check"} : std::vector<std::string>{});
    EXPECT_EQ(outcome.status, 75);
    EXPECT_EQ(outcome.err, notice(c.named) + "kestro: gave up waiting for the lock on " + c.named +
                               ", held by another process for 60 seconds; nothing was changed "
                               "(status 75)\n");
    if (c.check) {
      EXPECT_EQ(last_line(outcome.out),
                std::string("check: a run now would not get a lock and would change nothing "
                            "(status 75): ") +
                    c.named + ": its lock is held by another process");
    } else {
      // The board's own directory is locked before KESTRO.CFG is read, the data directory
      // after the header.
      EXPECT_EQ(outcome.out, c.held == std::string(".") ? "" : kExampleBoardHeader);
    }
    EXPECT_EQ(tree_changes(before, snapshot_tree(board.path())), "");
  }
}

TEST(ForeignLock, GivenBackDuringTheWaitTheRunGoesOnAsUsual) {
  ScratchDir usual;
  copy_example_board(usual.path());
  ASSERT_EQ(run_kestro(usual.path()).status, 0);

  ScratchDir board;
  ScratchDir outside;
  copy_example_board(board.path());
  ForeignLock lock(board / "data");
  const StartedRun run =
      start_kestro(board.path(), outside / "stdout", "", {}, {}, outside / "stderr");
  // The lock is given back once the run has said that it waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_file(outside / "stderr").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  lock.release();
  const RunResult result = wait_kestro(run, std::chrono::seconds(30));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, kExampleBoardHeader);
  EXPECT_EQ(read_file(outside / "stderr"), notice("data/"));
  EXPECT_EQ(read_file(board / "data/KESTRO.DAT"), read_file(usual / "data/KESTRO.DAT"));
}

/// The operator's wrapper against overlapping runs, around a run or a check: an exclusive
/// hold lets it go on at once, a shared one ends it at once. The wrapper is `flock DIR
/// kestro`, or `( flock 9 && kestro ) 9<DIR`, which locks a descriptor the program is
/// started with, the flock process itself gone by then.
TEST(ForeignLock, UnderTheOperatorsWrapperARunNeverWaitsOnItsOwnParent) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "flock (util-linux) is not installed";
  ScratchDir usual;
  copy_example_board(usual.path());
  ASSERT_EQ(run_kestro(usual.path()).status, 0);
  struct Wrapper {
    std::vector<std::string> prefix;  // before the program
    std::string what;
    std::string named;  // the directory as the lines name it
    int status;
  };
  std::vector<Wrapper> wrappers;
  for (const char* held : {".", "data"}) {
    const std::string named = held == std::string(".") ? "./" : std::string(held) + "/";
    for (const bool shared : {false, true}) {
      const std::string how = shared ? "-s " : "";
      const int status = shared ? 75 : 0;
      std::vector<std::string> command = {"/usr/bin/flock"};
      if (shared) command.push_back("-s");
      command.push_back(held);
      wrappers.push_back({command, "flock " + how + held, named, status});
      const std::string fd_form = "( /usr/bin/flock " + how + "9 && \"$@\" ) 9<" + held;
      wrappers.push_back({{"sh", "-c", fd_form, "sh"}, fd_form, named, status});
    }
  }
  for (const Wrapper& wrapper : wrappers) {
    for (const bool check : {false, true}) {
      SCOPED_TRACE(wrapper.what + (check ? " around kestro --check" : " around kestro"));
      ScratchDir board;
      copy_example_board(board.path());
      const TreeSnapshot before = snapshot_tree(board.path());
      // Well short of the minute a wait lasts: a run that waits at all is cut off.
      std::vector<std::string> prefix = {"timeout", "20"};
      prefix.insert(prefix.end(), wrapper.prefix.begin(), wrapper.prefix.end());
      const Outcome outcome =
          run_under(board.path(), prefix,
                    check ? std::vector<std::string>{"--check"} : std::vector<std::string>{});
      EXPECT_EQ(outcome.status, wrapper.status);
      if (wrapper.status == 0) {
        EXPECT_EQ(outcome.err, "");
        if (check) {
          EXPECT_EQ(last_line(outcome.out), "check: a run now would complete");
          EXPECT_EQ(tree_changes(before, snapshot_tree(board.path())), "");
        } else {
          EXPECT_EQ(outcome.out, kExampleBoardHeader);
          EXPECT_EQ(read_file(board / "data/KESTRO.DAT"), read_file(usual / "data/KESTRO.DAT"));
        }
        continue;
      }
      const std::string& named = wrapper.named;
      EXPECT_EQ(outcome.err, "kestro: cannot take the lock on " + named +
                                 ": a process this one runs under holds it shared; hold it "
                                 "exclusively around the run, or not at all; nothing was "
                                 "changed (status 75)\n");
      if (check) {
        EXPECT_EQ(last_line(outcome.out),
                  "check: a run now would not get a lock and would change nothing (status 75): " +
                      named + ": its lock is held shared by a process this check runs under");
      }
      EXPECT_EQ(tree_changes(before, snapshot_tree(board.path())), "");
    }
  }
}

/// A wrapper around a run on the data directory alone, `flock data kestro`, and a plain
/// run of the same board started just before that run: the plain run takes the board's
/// directory first, then finds the data directory's lock held by the wrapper, while the
/// wrapper's run needs the board's directory. The plain run gives back what it holds
/// while it waits, so the wrapper's run goes on, and then the plain one.
TEST(ForeignLock, APlainRunNeverHoldsALockThatAWrappersRunWaitsFor) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "flock (util-linux) is not installed";
  ScratchDir usual;
  copy_example_board(usual.path());
  ASSERT_EQ(run_kestro(usual.path()).status, 0);
  ASSERT_EQ(run_kestro(usual.path()).status, 0);

  ScratchDir board;
  ScratchDir outside;
  copy_example_board(board.path());
  const std::string go = outside / "go";
  // The wrapper takes the data directory's lock, and starts its run once told to.
  const StartedRun wrapped =
      start_kestro(board.path(), outside / "wrapped-stdout", "",
                   {"timeout", "40", "/usr/bin/flock", "data", "sh", "-c",
                    "while [ ! -e \"$0\" ]; do sleep 0.02; done; exec \"$@\"", go},
                   {}, outside / "wrapped-stderr");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const int fd = ::open((board / "data").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (!free) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the wrapper took no lock";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The plain run waits for the data directory (it says so after a second) ...
  const StartedRun plain =
      start_kestro(board.path(), outside / "plain-stdout", "", {}, {}, outside / "plain-stderr");
  while (read_file(outside / "plain-stderr").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // ... when the wrapper's run starts; both are done well within the minute of a wait.
  write_file(go, "");
  const RunResult wrapped_result = wait_kestro(wrapped, std::chrono::seconds(30));
  const RunResult plain_result = wait_kestro(plain, std::chrono::seconds(30));
  EXPECT_EQ(wrapped_result.status, 0);
  EXPECT_EQ(wrapped_result.output, kExampleBoardHeader);
  EXPECT_EQ(read_file(outside / "wrapped-stderr"), "");
  EXPECT_EQ(plain_result.status, 0);
  EXPECT_EQ(plain_result.output, kExampleBoardHeader);
  EXPECT_EQ(read_file(outside / "plain-stderr"), notice("data/"));
  // One run after the other: both nights' counts are kept.
  EXPECT_EQ(read_file(board / "data/KESTRO.DAT"), read_file(usual / "data/KESTRO.DAT"));
}

}  // namespace
}  // namespace kestro::e2e
