#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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
      {{"--log-path"}, 0, Stream::out, "data/ACTIVITY.LOG\n"},
      {{"--log-path", "--log-path"}, 0, Stream::out, "data/ACTIVITY.LOG\n"},
      // A check and the log's path are each a whole output: together they are refused,
      // named in the order given; help and the version go before either.
      {{"--log-path", "-n"},
       2,
       Stream::err,
       "kestro: options '--log-path' and '-n' cannot be given together\n"},
      {{"--check", "--log-path"},
       2,
       Stream::err,
       "kestro: options '--check' and '--log-path' cannot be given together\n"},
      {{"--log-path", "--help"}, 0, Stream::out, "Usage: kestro "},
      {{"--check", "--log-path", "-V"}, 0, Stream::out, "kestro "},
      {{"--log-path", "--bogus"}, 2, Stream::err, "kestro: unrecognized option '--bogus'\n"},
      // A view of the history stands alone, before help and the version too; the example
      // board keeps none.
      {{"--history"},
       66,
       Stream::err,
       "kestro: no history: data/KESTRO.HIS does not exist (touch it to start one)"},
      {{"--history=ansi"}, 66, Stream::err, "kestro: no history: data/KESTRO.HIS"},
      {{"--history=all"}, 66, Stream::err, "kestro: no history: data/KESTRO.HIS"},
      {{"--history=csv"}, 66, Stream::err, "kestro: no history: data/KESTRO.HIS"},
      {{"--history=json"}, 66, Stream::err, "kestro: no history: data/KESTRO.HIS"},
      {{"--history=months"}, 66, Stream::err, "kestro: no history: data/KESTRO.HIS"},
      {{"--history=json-months"}, 66, Stream::err, "kestro: no history: data/KESTRO.HIS"},
      {{"--history=month"}, 2, Stream::err, "kestro: unrecognized option '--history=month'\n"},
      {{"--history=hours"}, 66, Stream::err, "kestro: no history: data/KESTRO.HIS"},
      {{"--history=ansi-hours"}, 66, Stream::err, "kestro: no history: data/KESTRO.HIS"},
      {{"--history=hour"}, 2, Stream::err, "kestro: unrecognized option '--history=hour'\n"},
      {{"--history=hours", "--history=ansi"},
       2,
       Stream::err,
       "kestro: options '--history=hours' and '--history=ansi' cannot be given together\n"},
      {{"--history", "--help"},
       2,
       Stream::err,
       "kestro: options '--history' and '--help' cannot be given together\n"},
      {{"-V", "--history=csv"},
       2,
       Stream::err,
       "kestro: options '--history=csv' and '-V' cannot be given together\n"},
      {{"--history", "--history"},
       2,
       Stream::err,
       "kestro: options '--history' and '--history' cannot be given together\n"},
      // Accepting the totals stands alone too; the example board has no history to
      // record them in.
      {{"--accept-totals"},
       0,
       Stream::err,
       "kestro: nothing to accept: data/KESTRO.HIS does not exist; nothing written\n"},
      {{"--accept-totals", "--check"},
       2,
       Stream::err,
       "kestro: options '--accept-totals' and '--check' cannot be given together\n"},
      {{"-h", "--accept-totals"},
       2,
       Stream::err,
       "kestro: options '--accept-totals' and '-h' cannot be given together\n"},
      {{"--accept-totals", "--history"},
       2,
       Stream::err,
       "kestro: options '--history' and '--accept-totals' cannot be given together\n"},
      {{"--history=xml"}, 2, Stream::err, "kestro: unrecognized option '--history=xml'\n"},
      {{"--history="}, 2, Stream::err, "kestro: unrecognized option '--history='\n"},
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
    // --accept-totals is a run: the lock files it keeps are there already.
    add_lock_files(board);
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

TEST(CommandLine, VersionIsTheProjectsOneWithItsCopyrightAndLicence) {
  ScratchDir scratch;
  ArgumentRun run = run_with_arguments(scratch.path(), scratch, {"--version"});
  // The holder and the licence are the ones the package's copyright file declares.
  const std::string copyright = read_file(source_dir() + "/doc/copyright");
  auto field = [&](const std::string& name) {
    const std::size_t at = copyright.find("\n" + name + ": ");
    if (at == std::string::npos) return std::string("(no " + name + " field)");
    const std::size_t begin = at + name.size() + 3;
    return copyright.substr(begin, copyright.find('\n', begin) - begin);
  };
  EXPECT_EQ(field("License"), "Expat");
  EXPECT_EQ(run.out, std::string("kestro ") + KESTRO_PROJECT_VERSION +
                         "\n"
                         "Copyright (C) " +
                         field("Copyright") +
                         "\n"
                         "License Expat: the MIT (Expat) licence "
                         "<https://spdx.org/licenses/MIT.html>.\n"
                         "This is free software: you are free to change and redistribute it.\n"
                         "There is NO WARRANTY, to the extent permitted by law.\n");
  EXPECT_EQ(run.err, "");
}

/// The example's KESTRO.CFG with its data directory and log name (lines 2 and 3)
/// replaced by `lines`, which end with CR LF.
std::string settings_with_log(const std::string& lines) {
  const std::string example = read_file(source_dir() + "/example/KESTRO.CFG");
  const std::size_t line2 = example.find("\r\n") + 2;
  const std::size_t line4 = example.find("\r\n", example.find("\r\n", line2) + 2) + 2;
  return example.substr(0, line2) + lines + example.substr(line4);
}

TEST(CommandLine, LogPathGivesTheRawPathOrOneLineSayingWhyNot) {
  enum class Settings { written, missing, directory };
  struct Case {
    const char* name;
    Settings settings;
    std::string kestro_cfg;  // with Settings::written
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"the example board", Settings::written, read_file(source_dir() + "/example/KESTRO.CFG"), 0,
       "data/ACTIVITY.LOG\n", ""},
      // Bytes of code page 437 and blanks come out as they are in the file, not converted:
      // they are the name the run opens. The paths are the run's, relative or not.
      {"code page 437 bytes and a blank", Settings::written,
       settings_with_log("Nachtprotokoll S\x84len/\r\nANRUFE \xe1.LOG\r\n"), 0,
       "Nachtprotokoll S\x84len/ANRUFE \xe1.LOG\n", ""},
      {"an absolute data directory", Settings::written,
       settings_with_log("/var/log/bbs/\r\nACTIVITY.LOG\r\n"), 0, "/var/log/bbs/ACTIVITY.LOG\n",
       ""},
      {"a log name alone", Settings::written, settings_with_log("\r\nACTIVITY.LOG\r\n"), 0,
       "ACTIVITY.LOG\n", ""},
      // A path that cannot be one line is refused, its control bytes shown escaped.
      {"a tab in the log name", Settings::written, settings_with_log("data/\r\nACTIVITY\t.LOG\r\n"),
       4, "",
       "kestro: printing the log's path: data/ACTIVITY\\x09.LOG: holds a control byte, so it "
       "cannot be given as one line (status 4)\n"},
      {"a line end in a quoted data directory", Settings::written,
       settings_with_log("\"da\nta/\"\r\nACTIVITY.LOG\r\n"), 4, "",
       "kestro: printing the log's path: da\\x0ata/ACTIVITY.LOG: holds a control byte, so it "
       "cannot be given as one line (status 4)\n"},
      {"an escape sequence and a DEL", Settings::written,
       settings_with_log("\x1b[2J/\r\nLOG\x7f\r\n"), 4, "",
       "kestro: printing the log's path: \\x1b[2J/LOG\\x7f: holds a control byte, so it cannot "
       "be given as one line (status 4)\n"},
      {"no path at all", Settings::written, settings_with_log("\r\n\r\n"), 4, "",
       "kestro: printing the log's path: KESTRO.CFG: names no activity log (its lines 2 and 3 "
       "are empty) (status 4)\n"},
      // A KESTRO.CFG a run would not read gives no path either, with the run's status.
      // The directory it was looked for in is named, as the host gives it: "{board}".
      {"no KESTRO.CFG", Settings::missing, "", 4, "",
       "kestro: reading KESTRO.CFG: KESTRO.CFG: no such file in {board}, the current directory, "
       "where a run looks for it (status 4)\n"},
      {"a directory for KESTRO.CFG", Settings::directory, "", 4, "",
       "kestro: reading KESTRO.CFG: KESTRO.CFG: is a directory (status 4)\n"},
      {"three settings only", Settings::written, "BBS\r\ndata/\r\nACTIVITY.LOG\r\n", 4, "",
       "kestro: reading KESTRO.CFG: KESTRO.CFG: ends before its tenth setting (status 4)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string board = scratch / "board";
    copy_example_board(board);
    const std::string settings = board + "/KESTRO.CFG";
    if (c.settings == Settings::written) {
      write_file(settings, c.kestro_cfg);
    } else {
      std::filesystem::remove(settings);
      if (c.settings == Settings::directory) std::filesystem::create_directory(settings);
    }
    const TreeSnapshot before = snapshot_tree(board);
    const ArgumentRun run = run_with_arguments(board, scratch, {"--log-path"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, with_board_directory(c.err, board));
    EXPECT_EQ(tree_changes(before, snapshot_tree(board)), "");
  }
}

TEST(CommandLine, LogPathAnswersWhileARunHoldsTheBoardsLock) {
  ScratchDir scratch;
  const std::string board = scratch / "board";
  copy_example_board(board);
  // The lock a run holds on the board's directory for the whole of its work.
  const int lock = ::open(board.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const std::string out = scratch / "stdout";
  const RunResult result =
      wait_kestro(start_kestro(board, out, "", {}, {"--log-path"}), std::chrono::seconds(20));
  ::close(lock);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "data/ACTIVITY.LOG\n");
}

TEST(CommandLine, HelpNamesEveryOptionAndExitStatus) {
  ScratchDir scratch;
  const std::string help = run_with_arguments(scratch.path(), scratch, {"--help"}).out;
  for (const char* item :
       {"-n, --check", "      --log-path", "      --history", "      --accept-totals\n",
        "-h, --help", "-V, --version", "man kestro"}) {
    EXPECT_NE(help.find(item), std::string::npos) << item;
  }
  for (int status : {0, 1, 2, 4, 5, 6, 7, 8, 9}) {
    EXPECT_NE(help.find("\n  " + std::to_string(status) + "  "), std::string::npos) << status;
  }
  for (int status : {66, 75}) {
    EXPECT_NE(help.find("\n " + std::to_string(status) + "  "), std::string::npos) << status;
  }
  for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos;
       start = end + 1) {
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
}

TEST(CommandLine, OptionTextThatCannotBeWrittenFails) {
  for (const char* argument : {"--help", "--version", "--check", "--log-path"}) {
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
