#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>

#include <cstdlib>

#include "testing/scratch_nodes.h"
#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

/// A run of the real binary with arguments, its standard output and standard error kept
/// apart and outside the board.
struct ArgumentRun {
  int status = -1;
  std::string out;
  std::string err;
};

ArgumentRun run_with_arguments(const std::string& board, const ScratchDir& scratch,
                               const std::vector<std::string>& arguments) {
  const std::string out = scratch / "stdout";
  const std::string err = scratch / "stderr";
  RunResult result = wait_kestro(start_kestro(board, out, "", {}, arguments, err));
  return {result.status, result.output, read_file(err)};
}

/// Runs kestro in `dir` with a terminal for its standard output and gives what it wrote
/// there: the screen is cleared only on a terminal.
std::string terminal_output(const std::string& dir, const std::vector<std::string>& arguments) {
  int master = -1;
  pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<std::string> argv{kestro_binary()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (child < 0) {
    ADD_FAILURE() << "forkpty failed";
    return "";
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: the program has ended and closed the terminal
    }
  }
  ::close(master);
  ::waitpid(child, nullptr, 0);
  return output;
}

constexpr const char* kClearScreen = "\x1b[2J";

TEST(CommandLine, AnyArgumentRunsNothingAndTouchesNothing) {
  enum class Stream { out, err };
  struct Case {
    std::vector<std::string> arguments;
    int status;
    Stream stream;
    const char* text;  // what the stream's text begins with
  } cases[] = {
      {{"--help"}, 0, Stream::out, "Usage: kestro "},
      {{"-h"}, 0, Stream::out, "Usage: kestro "},
      {{"--version"}, 0, Stream::out, "kestro "},
      {{"-V"}, 0, Stream::out, "kestro "},
      {{"--bogus"}, 2, Stream::err, "kestro: unrecognized option '--bogus'\n"},
      {{"-x"}, 2, Stream::err, "kestro: unrecognized option '-x'\n"},
      {{"foo"}, 2, Stream::err, "kestro: unrecognized option 'foo'\n"},
      // A refused argument wins over a good one, wherever it stands.
      {{"--help", "--bogus"}, 2, Stream::err, "kestro: unrecognized option '--bogus'\n"},
      {{"-V", "-h"}, 0, Stream::out, "Usage: kestro "},
      {{""}, 2, Stream::err, "kestro: unrecognized option ''\n"},
      // Escape sequences in a refused argument reach the terminal as text.
      {{"\x1b]0;PWNED\a\x1b[2J"},
       2,
       Stream::err,
       "kestro: unrecognized option '\\x1b]0;PWNED\\x07\\x1b[2J'\n"},
  };
  for (const Case& c : cases) {
    std::string trace = "kestro";
    for (const std::string& argument : c.arguments) trace += " '" + argument + "'";
    SCOPED_TRACE(trace);
    ScratchDir scratch;
    const std::string board = scratch / "board";
    copy_example_board(board);
    const TreeSnapshot before = snapshot_tree(board);

    ArgumentRun run = run_with_arguments(board, scratch, c.arguments);
    EXPECT_EQ(run.status, c.status);
    const std::string& text = c.stream == Stream::out ? run.out : run.err;
    const std::string& silent = c.stream == Stream::out ? run.err : run.out;
    EXPECT_EQ(text.substr(0, std::string(c.text).size()), c.text) << text;
    EXPECT_EQ(silent, "");
    if (c.status == 2) {
      EXPECT_EQ(text.substr(text.find('\n') + 1), "Try 'kestro --help' for more information.\n");
    }
    EXPECT_EQ(tree_changes(before, snapshot_tree(board)), "");
  }
}

TEST(CommandLine, VersionIsTheProjectsOne) {
  ScratchDir scratch;
  ArgumentRun run = run_with_arguments(scratch.path(), scratch, {"--version"});
  EXPECT_EQ(run.out, std::string("kestro ") + KESTRO_PROJECT_VERSION + "\n");
}

TEST(CommandLine, HelpNamesEveryOptionAndExitStatus) {
  ScratchDir scratch;
  const std::string help = run_with_arguments(scratch.path(), scratch, {"--help"}).out;
  for (const char* item : {"-n, --check", "-h, --help", "-V, --version", "man kestro"}) {
    EXPECT_NE(help.find(item), std::string::npos) << item;
  }
  for (int status : {0, 1, 2, 4, 5, 6, 7, 8, 9}) {
    EXPECT_NE(help.find("\n  " + std::to_string(status) + "  "), std::string::npos) << status;
  }
  for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos;
       start = end + 1) {
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
}

TEST(CommandLine, OptionTextThatCannotBeWrittenFails) {
  for (const char* argument : {"--help", "--version", "--check"}) {
    SCOPED_TRACE(argument);
    ScratchDir scratch;
    // A board a check passes, so that only the write can fail.
    const std::string board = scratch / "board";
    copy_example_board(board);
    const std::string err = scratch / "stderr";
    const std::string full = scratch / "full";
    if (!make_device_node(full, DeviceKind::full)) GTEST_SKIP() << "may not make a device";
    // Through the shell: the runner of the other tests reads standard output back, and a
    // full device reads as an endless run of zero bytes.
    const std::string command = "cd '" + board + "' && '" + kestro_binary() + "' " + argument +
                                " >'" + full + "' 2>'" + err + "' </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(err), "kestro: write error: No space left on device\n");
  }
}

TEST(CommandLine, NoScreenClearWithAnArgumentOnATerminal) {
  ScratchDir scratch;
  const std::string board = scratch / "board";
  copy_example_board(board);
  for (const char* argument : {"--help", "--version", "--bogus"}) {
    SCOPED_TRACE(argument);
    EXPECT_EQ(terminal_output(board, {argument}).find(kClearScreen), std::string::npos);
  }
  // The night's run does clear a terminal: the check above can see a clear.
  EXPECT_NE(terminal_output(board, {}).find(kClearScreen), std::string::npos);
}

}  // namespace
}  // namespace kestro::e2e
