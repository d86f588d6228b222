#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "testing/board_builders.h"
#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBoardLock = ".KESTRO.CFG.kestro-lock";
constexpr const char* kDataLock = "data/.KESTRO.DAT.kestro-lock";

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs kestro with `arguments` on `board` under `prefix`, its output kept outside the
/// board; a run still going after `limit` is killed and fails the test.
Outcome run_under(const std::string& board, const std::vector<std::string>& prefix,
                  const std::vector<std::string>& arguments = {},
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

std::string notice(const std::string& lock) {
  return "kestro: waiting for the lock on " + lock +
         ", held by another process (giving up after 60 seconds)\n";
}

/// Waits up to 20 seconds for `done`, checking every millisecond.
template <typename Done>
bool wait_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

/// The example board's KESTRO.DAT after `runs` runs over its log.
std::string totals_after_runs(int runs) {
  ScratchDir board;
  copy_example_board(board.path());
  for (int run = 0; run < runs; ++run) EXPECT_EQ(run_kestro(board.path()).status, 0);
  return read_file(board / "data/KESTRO.DAT");
}

bool have_flock() { return ::access("/usr/bin/flock", X_OK) == 0; }
bool have_strace() { return ::access("/usr/bin/strace", X_OK) == 0; }

/// What a run, a check, the history's view and the log's path give where another process
/// holds a lock file all along. The wait is a minute of the program's own time: faketime
/// lets its clocks and sleeps run sixty times faster, so that it takes a second here.
TEST(ForeignLock, HeldAllAlongGivesANoticeThenStatus75AndChangesNothing) {
  const std::string libfaketime = libfaketime_path();
  if (libfaketime.empty()) {
    GTEST_FAIL() << "libfaketime is not installed (scripts/test.sh installs faketime)";
  }
  struct Case {
    const char* held;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {kBoardLock, {}},
      {kDataLock, {}},
      {kBoardLock, {"--check"}},
      {kDataLock, {"--check"}},
      {kBoardLock, {"--history"}},
      {kDataLock, {"--history"}},
      {kBoardLock, {"--log-path"}},
  };
  for (const Case& c : cases) {
    const std::string command = c.arguments.empty() ? "a run" : c.arguments[0];
    SCOPED_TRACE(std::string(c.held) + ", " + command);
    ScratchDir board;
    copy_example_board(board.path());
    write_file(board / "data/KESTRO.HIS", "");
    ASSERT_EQ(run_kestro(board.path()).status, 0);
    const TreeSnapshot before = snapshot_tree(board.path());
    HeldLock lock(board / c.held);
    const Outcome outcome = run_under(board.path(),
                                      {"env", "-u", "FAKETIME_DONT_FAKE_MONOTONIC",
                                       "LD_PRELOAD=" + libfaketime, "FAKETIME=+0 x60"},
                                      c.arguments);
    EXPECT_EQ(outcome.status, 75);
    EXPECT_EQ(outcome.err, notice(c.held) + "kestro: gave up waiting for the lock on " + c.held +
                               ", held by another process for 60 seconds; nothing was changed "
                               "(status 75)\n");
    if (command == "--check") {
      EXPECT_EQ(last_line(outcome.out),
                std::string("check: a run now would not get a lock and would change nothing "
                            "(status 75): ") +
                    c.held + ": its lock is held by another process");
    } else if (command == "a run") {
      // KESTRO.CFG's lock is taken before KESTRO.CFG is read, KESTRO.DAT's after the header.
      EXPECT_EQ(outcome.out, c.held == std::string(kBoardLock) ? "" : kExampleBoardHeader);
    } else {
      EXPECT_EQ(outcome.out, "");
    }
    EXPECT_EQ(tree_changes(before, snapshot_tree(board.path())), "");
  }
}

TEST(ForeignLock, GivenBackDuringTheWaitTheRunGoesOnAsUsual) {
  const std::string one_run = totals_after_runs(1);
  ScratchDir board;
  ScratchDir outside;
  copy_example_board(board.path());
  HeldLock lock(board / kDataLock);
  const StartedRun run =
      start_kestro(board.path(), outside / "stdout", "", {}, {}, outside / "stderr");
  // The lock is given back once the run has said that it waits.
  ASSERT_TRUE(wait_until([&] { return !read_file(outside / "stderr").empty(); }));
  lock.release();
  const RunResult result = wait_kestro(run, std::chrono::seconds(30));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, kExampleBoardHeader);
  EXPECT_EQ(read_file(outside / "stderr"), notice(kDataLock));
  EXPECT_EQ(read_file(board / "data/KESTRO.DAT"), one_run);
}

/// The operator's wrappers against overlapping runs, on the board's directories, held
/// exclusively or shared, directly or through a descriptor the program is started with:
/// they lock no file of the run's own, so a run or a check under them goes on at once.
TEST(ForeignLock, AWrapperOnTheBoardsDirectoriesNeverMeetsTheRunsLock) {
  if (!have_flock()) GTEST_SKIP() << "flock (util-linux) is not installed";
  const std::string one_run = totals_after_runs(1);
  std::vector<std::pair<std::string, std::vector<std::string>>> wrappers;
  for (const char* held : {".", "data"}) {
    for (const char* how : {"", "-s ", "-o "}) {
      std::vector<std::string> command = {"/usr/bin/flock"};
      if (*how) command.push_back(std::string(how, 2));
      command.push_back(held);
      wrappers.emplace_back(std::string("flock ") + how + held, command);
    }
    for (const char* how : {"", "-s "}) {
      const std::string fd_form =
          std::string("( /usr/bin/flock ") + how + "9 && \"$@\" ) 9<" + held;
      wrappers.emplace_back(fd_form, std::vector<std::string>{"sh", "-c", fd_form, "sh"});
    }
  }
  for (const auto& [what, wrapper] : wrappers) {
    for (const bool check : {false, true}) {
      SCOPED_TRACE(what + (check ? " around kestro --check" : " around kestro"));
      ScratchDir board;
      copy_example_board(board.path());
      // Well short of the minute a wait lasts: a run that waits at all is cut off.
      std::vector<std::string> prefix = {"timeout", "20"};
      prefix.insert(prefix.end(), wrapper.begin(), wrapper.end());
      const Outcome outcome =
          run_under(board.path(), prefix,
                    check ? std::vector<std::string>{"--check"} : std::vector<std::string>{});
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.err, "");
      if (check) {
        EXPECT_EQ(last_line(outcome.out), "check: a run now would complete");
      } else {
        EXPECT_EQ(outcome.out, kExampleBoardHeader);
        EXPECT_EQ(read_file(board / "data/KESTRO.DAT"), one_run);
      }
    }
  }
}

/// Two runs started together under one wrapper on the board's directory, in one network
/// namespace or in two: they take turns, and both nights are counted. Each commit is
/// slowed (each fsync 30 ms), so that the two runs meet.
TEST(ForeignLock, TwoRunsUnderOneWrapperTakeTurnsInAnyNamespace) {
  if (!have_flock() || !have_strace()) GTEST_SKIP() << "flock and strace are needed";
  const std::string two_runs = totals_after_runs(2);
  const bool namespaces = std::system("unshare -n true 2>/dev/null") == 0;
  std::vector<std::string> forms = {""};
  if (namespaces) forms.push_back("unshare -n ");
  for (const std::string& second : forms) {
    SCOPED_TRACE(second + "kestro beside kestro");
    for (int trial = 0; trial < 2; ++trial) {
      ScratchDir board;
      ScratchDir outside;
      copy_example_board(board.path());
      const auto slowed = [&](const char* trace) {
        // LeakSanitizer cannot run under a tracer: a sanitized program is told not to try.
        return "env ASAN_OPTIONS=detect_leaks=0 strace -f -o " + outside / trace +
               " -e trace=fsync -e inject=fsync:delay_enter=30000 \"$0\"";
      };
      // The exit status is the first run's and the second's together.
      const std::string form = slowed("first") + " & first=$!; " + second + slowed("second") +
                               "; status=$?; wait $first && exit $status";
      const Outcome outcome =
          run_under(board.path(), {"timeout", "40", "/usr/bin/flock", ".", "sh", "-c", form}, {},
                    std::chrono::seconds(45));
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(read_file(board / "data/KESTRO.DAT"), two_runs);
      EXPECT_FALSE(fs::exists(board / ".KESTRO.CFG.kestro-journal"));
    }
  }
  if (!namespaces) GTEST_SKIP() << "unshare -n fails here: two network namespaces not tried";
}

/// The wrapper's lock gone while its run commits, `flock -o . kestro` with flock(1) killed
/// or `flock -u` on the descriptor the run was started with: a plain run started then
/// waits for the first to finish, and never rolls back its live commit: it finds the log
/// counted (the board keeps a history) and leaves KESTRO.DAT, KESTRO.CFG and KESTRO.HIS as
/// the first run made them. The commit is slowed (each fsync 30 ms) so that the second run
/// starts inside it.
TEST(ForeignLock, AWrapperGoneDuringACommitLetsNoSecondRunRollItBack) {
  if (!have_flock() || !have_strace()) GTEST_SKIP() << "flock and strace are needed";
  ScratchDir usual;
  copy_example_board(usual.path());
  write_file(usual / "data/KESTRO.HIS", "");
  ASSERT_EQ(run_kestro(usual.path()).status, 0);
  struct Form {
    const char* what;
    bool kill_wrapper;
  };
  int overlapped = 0;
  int trials = 0;
  for (const Form form : {Form{"flock -o . kestro, flock killed", true},
                          Form{"( flock 9; kestro & flock -u 9 ) 9<.", false}}) {
    SCOPED_TRACE(form.what);
    for (int trial = 0; trial < 4; ++trial) {
      ScratchDir board;
      ScratchDir outside;
      copy_example_board(board.path());
      write_file(board / "data/KESTRO.HIS", "");
      const std::string journal = board / ".KESTRO.CFG.kestro-journal";
      const std::vector<std::string> slowed = {
          "env", "ASAN_OPTIONS=detect_leaks=0",   "strace", "-f", "-o", outside / "strace",
          "-e",  "inject=fsync:delay_enter=30000"};
      std::vector<std::string> prefix;
      if (form.kill_wrapper) {
        prefix = {"/usr/bin/flock", "-o", "."};
      } else {
        // The shell gives the lock back itself once the commit has begun.
        prefix = {
            "sh", "-c",
            "exec 9<.; /usr/bin/flock 9; \"$@\" & "
            "while [ ! -e .KESTRO.CFG.kestro-journal ]; do :; done; /usr/bin/flock -u 9; wait",
            "sh"};
      }
      prefix.insert(prefix.end(), slowed.begin(), slowed.end());
      const StartedRun first = start_kestro(board.path(), outside / "first", "", prefix);
      ASSERT_TRUE(wait_until([&] { return fs::exists(journal); })) << "no commit began";
      if (form.kill_wrapper) ::kill(first.pid, SIGKILL);
      // The directory is free: no wrapper's lock keeps anyone out any more.
      ASSERT_TRUE(wait_until([&] {
        const int fd = ::open(board.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
      }));
      const StartedRun second =
          start_kestro(board.path(), outside / "second", "", {}, {}, outside / "second-err");
      ++trials;
      if (fs::exists(journal)) ++overlapped;
      wait_kestro(first, std::chrono::seconds(30));
      const RunResult plain = wait_kestro(second, std::chrono::seconds(30));
      EXPECT_EQ(plain.status, 0);
      EXPECT_EQ(read_file(outside / "second-err").rfind("kestro: nothing new in ", 0), 0u)
          << read_file(outside / "second-err");
      EXPECT_EQ(read_file(board / "data/KESTRO.DAT"), read_file(usual / "data/KESTRO.DAT"));
      EXPECT_EQ(read_file(board / "KESTRO.CFG"), read_file(usual / "KESTRO.CFG"));
      // The first night is in the history, once, and no file of a commit is left.
      const std::string history = read_file(board / "data/KESTRO.HIS");
      EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 2) << history;
      for (const char* left : {".KESTRO.CFG.kestro-journal", ".KESTRO.CFG.kestro-old",
                               "data/.KESTRO.DAT.kestro-old", "data/.KESTRO.HIS.kestro-old"}) {
        EXPECT_FALSE(fs::exists(board / left)) << left;
      }
    }
  }
  // The second run met the first one's live commit at least once.
  std::cout << overlapped << " of " << trials << " second runs started inside a live commit\n";
  EXPECT_GT(overlapped, 0) << "of " << trials << " trials";
}

/// Only a run makes the lock files; a check, the history's views and the log's path make
/// none. The files stay between runs, and removing them there is harmless.
TEST(ForeignLock, OnlyARunMakesTheLockFilesAndTheyStay) {
  ScratchDir board;
  copy_example_board(board.path());
  const TreeSnapshot fresh = snapshot_tree(board.path());
  for (const char* reader : {"--check", "--history", "--log-path"}) {
    const FullRun read = run_kestro_full(board.path(), {reader});
    EXPECT_NE(read.status, 1) << reader;
    EXPECT_EQ(tree_changes(fresh, snapshot_tree(board.path())), "") << reader;
  }
  ASSERT_EQ(run_kestro(board.path()).status, 0);
  struct stat made[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::lstat((board / (i ? kDataLock : kBoardLock)).c_str(), &made[i]), 0);
    EXPECT_TRUE(S_ISREG(made[i].st_mode));
    EXPECT_EQ(made[i].st_size, 0);
  }
  ASSERT_EQ(run_kestro(board.path()).status, 0);
  for (int i = 0; i < 2; ++i) {
    struct stat kept {};
    ASSERT_EQ(::lstat((board / (i ? kDataLock : kBoardLock)).c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, made[i].st_ino) << "the lock file was made again";
  }
  fs::remove(board / kBoardLock);
  fs::remove(board / kDataLock);
  EXPECT_EQ(run_kestro(board.path()).status, 0);
  EXPECT_EQ(read_file(board / "data/KESTRO.DAT"), totals_after_runs(3));
  EXPECT_TRUE(fs::exists(board / kBoardLock));
  EXPECT_TRUE(fs::exists(board / kDataLock));

  // A report never goes over one.
  ConfigFields fields;
  fields.daily_report_path = kBoardLock;
  write_file(board / "KESTRO.CFG", config_file_bytes(fields));
  const FullRun refused = run_kestro_full(board.path());
  EXPECT_EQ(refused.status, 7);
  EXPECT_EQ(refused.err,
            "kestro: writing the reports: .KESTRO.CFG.kestro-lock: would overwrite a lock file of "
            "the board (status 7)\n");
  EXPECT_EQ(read_file(board / kBoardLock), "");
}

/// A data directory that is the board's own: two lock files in one directory, and the run
/// never waits on itself.
TEST(ForeignLock, ADataDirectoryOfTheBoardsOwnNeverWaitsOnItself) {
  ScratchDir board;
  copy_example_board(board.path());
  fs::rename(board / "data/ACTIVITY.LOG", board / "ACTIVITY.LOG");
  ConfigFields fields;
  fields.data_dir = "./";
  write_file(board / "KESTRO.CFG", config_file_bytes(fields));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"--check"}}) {
    const Outcome outcome =
        run_under(board.path(), {"timeout", "20"}, arguments, std::chrono::seconds(30));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
  }
  EXPECT_TRUE(fs::exists(board / ".KESTRO.CFG.kestro-lock"));
  EXPECT_TRUE(fs::exists(board / ".KESTRO.DAT.kestro-lock"));
}

/// The run needs to know nothing of who holds what: neither it nor a check opens anything
/// under /proc, even under the operator's wrapper on the board's directory, whose holder
/// it once looked up there.
TEST(ForeignLock, ARunOpensNothingUnderProc) {
  if (!have_strace() || !have_flock()) GTEST_SKIP() << "strace and flock are needed";
  if (kProgramSanitized) GTEST_SKIP() << "the sanitizers' own runtime reads /proc";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"--check"}}) {
    SCOPED_TRACE(arguments.empty() ? "a run" : "a check");
    ScratchDir board;
    ScratchDir outside;
    copy_example_board(board.path());
    const std::string trace = outside / "trace";
    const Outcome outcome = run_under(
        board.path(), {"/usr/bin/flock", ".", "strace", "-f", "-o", trace, "-e", "trace=%file"},
        arguments);
    EXPECT_EQ(outcome.status, 0);
    const std::string calls = read_file(trace);
    // The trace saw the run's own files, so it traced what it should.
    ASSERT_NE(calls.find("\"KESTRO.CFG\""), std::string::npos) << calls;
    EXPECT_EQ(calls.find("\"/proc"), std::string::npos) << calls;
  }
}

}  // namespace
}  // namespace kestro::e2e
