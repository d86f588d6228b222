#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/board_builders.h"
#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

TEST(RunBinary, ExampleBoardFirstAndSecondRun) {
  ScratchDir board;
  copy_example_board(board.path());
  FullRun first = run_kestro_full(board.path());
  ASSERT_EQ(first.status, 0);
  // Redirected output holds the eight header lines alone: no screen clear. A clean board
  // has nothing to say on standard error.
  EXPECT_EQ(first.out, kExampleBoardHeader);
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(file_exists(board / "reports/DAILY.TXT"));
  EXPECT_TRUE(file_exists(board / "reports/DAILY.ANS"));
  EXPECT_FALSE(file_exists(board / "reports/TODATE.TXT"));
  EXPECT_TRUE(file_exists(board / "data/KESTRO.DAT"));
  const std::string config = read_file(board / "KESTRO.CFG");
  EXPECT_EQ(config.substr(config.size() - 7), "\n 16 \r\n");

  FullRun second = run_kestro_full(board.path());
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(file_exists(board / "reports/TODATE.TXT"));
  EXPECT_TRUE(file_exists(board / "reports/TODATE.ANS"));
  EXPECT_EQ(run_kestro_full(board.path(), {"--check"}).status, 0);
}

/// The example board's header with its data directory's "/" left out.
constexpr const char* kUnslashedHeader =
    "KESTRO Activity Log Statistics\n"
    "\n"
    "Reading ACTIVITY.LOG from data\n"
    "Percentage based on 24 hours per day.\n"
    "Output for daily report: reports/DAILY.TXT\n"
    "Output for ANSI daily report: reports/DAILY.ANS\n"
    "Output for system to date report: reports/TODATE.TXT\n"
    "Output for ANSI system to date report: reports/TODATE.ANS\n";

TEST(RunBinary, AFailedRunSaysWhyInOneLineAndChangesNothingElse) {
  struct Case {
    const char* name;
    void (*break_board)(const ScratchDir&);
    int status;
    const char* header;  // standard output, as before the run said why
    const char* error;
  } cases[] = {
      // Named with the directory it was looked for in, as the host gives it ("{board}").
      {"no KESTRO.CFG", [](const ScratchDir& b) { std::filesystem::remove(b / "KESTRO.CFG"); }, 4,
       "",
       "kestro: reading KESTRO.CFG: KESTRO.CFG: no such file in {board}, the current directory, "
       "where a run looks for it (status 4)\n"},
      {"a data directory without its slash",
       [](const ScratchDir& b) {
         replace_line(b / "KESTRO.CFG", 2, "data");
         // KESTRO.DAT's lock file, beside the totals the setting names, made by its runs.
         write_file(b / ".dataKESTRO.DAT.kestro-lock", "");
       },
       6, kUnslashedHeader,
       "kestro: reading the activity log: dataACTIVITY.LOG: no such file; data/ACTIVITY.LOG is "
       "there: KESTRO.CFG line 2 (data directory), \"data\", needs a \"/\" at its end (status "
       "6)\n"},
      {"hours per day past a single",
       [](const ScratchDir& b) { replace_line(b / "KESTRO.CFG", 4, " 1E39 "); }, 5, "",
       "kestro: printing the header: KESTRO.CFG: the hours per day is no finite number (status "
       "5)\n"},
      {"no activity log",
       [](const ScratchDir& b) { std::filesystem::remove(b / "data/ACTIVITY.LOG"); }, 6,
       kExampleBoardHeader,
       "kestro: reading the activity log: data/ACTIVITY.LOG: no such file (status 6)\n"},
      {"activity log a link to a missing file",
       [](const ScratchDir& b) {
         std::filesystem::remove(b / "data/ACTIVITY.LOG");
         std::filesystem::create_symlink("../share/ACTIVITY.LOG", b / "data/ACTIVITY.LOG");
       },
       6, kExampleBoardHeader,
       "kestro: reading the activity log: data/ACTIVITY.LOG: a link to a missing file (status "
       "6)\n"},
      {"no report directory",
       [](const ScratchDir& b) { std::filesystem::remove_all(b / "reports"); }, 7,
       kExampleBoardHeader,
       "kestro: writing the reports: reports/DAILY.TXT: no such directory reports/ (status 7)\n"},
      {"KESTRO.DAT is a directory",
       [](const ScratchDir& b) { std::filesystem::create_directory(b / "data/KESTRO.DAT"); }, 7,
       kExampleBoardHeader,
       "kestro: reading KESTRO.DAT: data/KESTRO.DAT: is a directory (status 7)\n"},
      {"short KESTRO.DAT",
       [](const ScratchDir& b) { write_file(b / "data/KESTRO.DAT", " 1 , 2 \r\n"); }, 7,
       kExampleBoardHeader,
       "kestro: reading KESTRO.DAT: data/KESTRO.DAT: ends before its last total (status 7)\n"},
      {"KESTRO.DAT's spare text too long to save",
       [](const ScratchDir& b) {
         TotalsFields totals = first_run_totals();
         totals.spare_text = std::string(255, 'x');
         write_file(b / "data/KESTRO.DAT", totals_file_bytes(totals));
       },
       8, kExampleBoardHeader,
       "kestro: saving KESTRO.DAT: data/KESTRO.DAT: a text that would not read back: more than "
       "254 characters, or needing quotes and holding a double quote (status 8)\n"},
      {"kept value with no text form",
       [](const ScratchDir& b) { replace_line(b / "KESTRO.CFG", 9, " 1E39 "); }, 9,
       kExampleBoardHeader,
       "kestro: saving KESTRO.CFG: KESTRO.CFG: a number too large for its text form (status "
       "9)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir board;
    copy_example_board(board.path());
    c.break_board(board);
    add_lock_files(board.path());
    const TreeSnapshot before = snapshot_tree(board.path());
    const FullRun run = run_kestro_full(board.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.header);
    EXPECT_EQ(run.err, with_board_directory(c.error, board.path()));
    // Nothing of the board changed but the reports a failure at step 7 or later leaves, and
    // the times of the directories in which a save made its new file and removed it.
    TreeSnapshot after = snapshot_tree(board.path());
    for (const char* report : {"reports/DAILY.TXT", "reports/DAILY.ANS", "reports/TODATE.TXT",
                               "reports/TODATE.ANS", "reports"}) {
      if (c.status < 7) continue;
      if (before.count(report)) {
        after[report] = before.at(report);
      } else {
        after.erase(report);
      }
    }
    for (auto& [path, entry] : after) {
      if (S_ISDIR(entry.mode) && before.count(path)) entry.mtime_ns = before.at(path).mtime_ns;
    }
    EXPECT_EQ(tree_changes(before, after), "");

    // Standard error that cannot be written changes no status.
    ScratchDir again;
    copy_example_board(again.path());
    c.break_board(again);
    const FullRun closed =
        run_kestro_full(again.path(), {}, {"sh", "-c", "exec \"$0\" \"$@\" 2>&-"});
    EXPECT_EQ(closed.status, c.status);
    EXPECT_EQ(closed.out, c.header);
    for (const auto& [path, entry] : snapshot_tree(again.path())) {
      EXPECT_EQ(entry.bytes.find("kestro: "), std::string::npos) << path;
    }
  }
}

// A one-word slip that would shift every later setting fails each night with status 4, in
// one line, and the board stays as the operator left it: KESTRO.CFG byte for byte, no
// reports, no file of a misread path. --check and --log-path say the same.
// KESTRO.HIS is saved at step 9 with KESTRO.CFG: a disk that fills while its new version is
// written ends the run with step 9's status, in words that name the history.
TEST(RunBinary, AFullDiskWhileKestroHisIsWrittenIsToldAsTheHistorys) {
  if (std::system("strace -f -o /dev/null -e inject=flock:error=EIO:when=1 true 2>/dev/null") !=
      0) {
    GTEST_SKIP() << "needs strace, allowed to trace";
  }
  ScratchDir board;
  copy_example_board(board.path());
  write_file(board / "data/KESTRO.HIS", "");
  add_lock_files(board.path());
  const std::string config = read_file(board / "KESTRO.CFG");
  // Every write into the history's new version fails as a full disk does; nothing else.
  const std::string partial =
      std::filesystem::canonical(board.path()) / "data/.KESTRO.HIS.kestro-partial";
  const FullRun run = run_kestro_full(
      board.path(), {},
      {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o", "/dev/null", "-P",
       partial, "-e", "inject=write,pwrite64,writev:error=ENOSPC"});
  EXPECT_EQ(run.status, 9);
  EXPECT_EQ(run.err, "kestro: saving KESTRO.HIS: data/KESTRO.HIS: disk full (status 9)\n");
  // Nothing of the night was saved: no KESTRO.DAT, the history and the settings as before.
  EXPECT_FALSE(file_exists(board / "data/KESTRO.DAT"));
  EXPECT_EQ(read_file(board / "data/KESTRO.HIS"), "");
  EXPECT_EQ(read_file(board / "KESTRO.CFG"), config);
  EXPECT_FALSE(file_exists(partial));
}

TEST(RunBinary, ASettingOutOfPlaceFailsEveryNightAndTheBoardStaysAsTheOperatorLeftIt) {
  const struct {
    const char* name;
    int line;
    std::string text;
    const char* reason;
  } cases[] = {
      // sed -i 's|^ 24 |24 hours|' KESTRO.CFG
      {"24 hours", 4, "24 hours",
       "line 4: \"hours\" follows the hours per day with no comma between: it would be read as "
       "the daily report, and every later setting would shift by one; remove it"},
      {"text after a closing quote", 5, "\"reports/DAILY.TXT\" reports/OLD.TXT",
       "line 5: \"reports/OLD.TXT\" follows the daily report with no comma between: it would be "
       "read as the system-to-date report, and every later setting would shift by one; remove "
       "it"},
      {"a line of exactly 255 characters", 6, "reports/" + std::string(247, 'T'),
       "line 6: the system-to-date report runs past 254 characters: its line end would be read "
       "as the ANSI daily report, and every later setting would shift by one; shorten it to 254 "
       "characters at most"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir board;
    copy_example_board(board.path());
    std::filesystem::remove_all(board / "reports");
    std::filesystem::create_directory(board / "reports");
    replace_line(board / "KESTRO.CFG", c.line, c.text);
    add_lock_files(board.path());
    const TreeSnapshot before = snapshot_tree(board.path());
    const std::string line = std::string("KESTRO.CFG: ") + c.reason;
    for (int night = 1; night <= 2; ++night) {
      SCOPED_TRACE(testing::Message() << "night " << night);
      const FullRun run = run_kestro_full(board.path());
      EXPECT_EQ(run.status, 4);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "kestro: reading KESTRO.CFG: " + line + " (status 4)\n");
      EXPECT_EQ(tree_changes(before, snapshot_tree(board.path())), "");
    }
    EXPECT_FALSE(file_exists(board / "hours"));
    const FullRun check = run_kestro_full(board.path(), {"--check"});
    EXPECT_EQ(check.status, 4);
    EXPECT_TRUE(check.out.ends_with(
        "check: a run now would fail at step 4 (reading KESTRO.CFG): " + line + "\n"))
        << check.out;
    const FullRun log_path = run_kestro_full(board.path(), {"--log-path"});
    EXPECT_EQ(log_path.status, 4);
    EXPECT_EQ(log_path.err, "kestro: reading KESTRO.CFG: " + line + " (status 4)\n");
    EXPECT_EQ(tree_changes(before, snapshot_tree(board.path())), "");
  }
}

}  // namespace
}  // namespace kestro::e2e
