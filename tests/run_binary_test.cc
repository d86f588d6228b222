#include <gtest/gtest.h>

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

TEST(RunBinary, AFailedRunSaysWhyInOneLineAndChangesNothingElse) {
  struct Case {
    const char* name;
    void (*break_board)(const ScratchDir&);
    int status;
    const char* header;  // standard output, as before the run said why
    const char* error;
  } cases[] = {
      {"no KESTRO.CFG", [](const ScratchDir& b) { std::filesystem::remove(b / "KESTRO.CFG"); }, 4,
       "", "kestro: reading KESTRO.CFG: KESTRO.CFG: no such file (status 4)\n"},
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
    EXPECT_EQ(run.err, c.error);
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
