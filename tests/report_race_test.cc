// A report's directory may be writable by others than the board's operator (a web server
// that serves the reports, the board's own software). Whoever can write there can put a
// link to one of the board's files in a report's place at any moment, the moment the
// program opens the report included. Each run here gets such a link at exactly that
// moment, through a library preloaded into the real program that swaps it in when the
// program opens the report: the run must refuse the report with status 7 and leave every
// file of the board exactly as it was, creating none of them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

namespace fs = std::filesystem;

/// Everything below the board's directory but its reports: each entry's kind, permission
/// bits and, for a regular file, its bytes and modification time. A directory's own times
/// are left out: a file created and removed again changes them, and leaves no file.
TreeSnapshot board_outside_reports(const std::string& board) {
  TreeSnapshot tree = snapshot_tree(board);
  std::erase_if(tree, [](const auto& entry) {
    return entry.first == "reports" || entry.first.starts_with("reports/");
  });
  for (auto& [path, entry] : tree) {
    if (S_ISDIR(entry.mode)) entry.mtime_ns = 0;
  }
  return tree;
}

struct RaceTarget {
  const char* name;
  /// What the link put in the report's place leads to, from the reports directory.
  const char* link_target;
  /// Clean runs before: 0 leaves the board at its first run, with no KESTRO.DAT yet.
  int runs_before;
};

TEST(ReportRace, ALinkSwappedInAsAReportIsOpenedLeavesEveryBoardFileAsItWas) {
  const RaceTarget kTargets[] = {
      {"the activity log", "../data/ACTIVITY.LOG", 1},
      {"KESTRO.DAT", "../data/KESTRO.DAT", 1},
      {"KESTRO.CFG", "../KESTRO.CFG", 1},
      {"the activity log, on the board's first run", "../data/ACTIVITY.LOG", 0},
      // Files that do not exist when the run starts: the report would create them.
      {"the KESTRO.DAT a first run creates", "../data/KESTRO.DAT", 0},
      {"KESTRO.DAT's temporary", "../data/.KESTRO.DAT.kestro-partial", 1},
      {"KESTRO.CFG's temporary", "../.KESTRO.CFG.kestro-partial", 1},
      {"KESTRO.DAT's backup", "../data/.KESTRO.DAT.kestro-old", 1},
      {"KESTRO.CFG's journal", "../.KESTRO.CFG.kestro-journal", 1},
  };
  // The order the run writes them in; a first run ends before the system-to-date ones.
  const struct {
    const char* path;
    bool daily;
  } kReports[] = {
      {"reports/DAILY.TXT", true},
      {"reports/DAILY.ANS", true},
      {"reports/TODATE.TXT", false},
      {"reports/TODATE.ANS", false},
  };
  int trials = 0;
  int expected_trials = 0;
  for (const RaceTarget& target : kTargets) {
    for (const auto& [report, daily] : kReports) {
      if (!daily && target.runs_before == 0) continue;
      ++expected_trials;
      SCOPED_TRACE(std::string(report) + " swapped for a link to " + target.name);
      ScratchDir root;
      const std::string board = root / "board";
      fs::create_directory(board);
      copy_example_board(board);
      fs::remove(board + "/data/KESTRO.DAT");
      for (int run = 0; run < target.runs_before; ++run) {
        ASSERT_EQ(run_kestro(board).status, 0) << "clean run " << run + 1;
      }
      add_lock_files(board);
      const TreeSnapshot before = board_outside_reports(board);

      const std::string swap_log = root / "swaps";
      const RunResult run =
          wait_kestro(start_kestro(board, root / "output", "",
                                   {"env", std::string("LD_PRELOAD=") + KESTRO_OPEN_SWAP_HOOK,
                                    std::string("KESTRO_SWAP_PATH=") + report,
                                    std::string("KESTRO_SWAP_TARGET=") + target.link_target,
                                    "KESTRO_SWAP_LOG=" + swap_log}));
      // The link was swapped in once, as the report was opened.
      ASSERT_EQ(read_file(swap_log), std::string(report) + "\n");
      ++trials;
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(board + "/" + report)));
      EXPECT_EQ(run.status, 7);
      const TreeSnapshot after = board_outside_reports(board);
      EXPECT_TRUE(after == before) << tree_changes(before, after);
    }
  }
  EXPECT_EQ(trials, expected_trials);
  RecordProperty("race_trials", trials);
}

/// The same run with the hook preloaded but aimed at no report: the run completes, so a
/// refusal above is the swapped link's doing and not the preloaded library's.
TEST(ReportRace, TheHookAloneChangesNothing) {
  ScratchDir root;
  const std::string board = root / "board";
  fs::create_directory(board);
  copy_example_board(board);
  const RunResult run = wait_kestro(
      start_kestro(board, root / "output", "",
                   {"env", std::string("LD_PRELOAD=") + KESTRO_OPEN_SWAP_HOOK,
                    "KESTRO_SWAP_PATH=reports/NOT-A-REPORT", "KESTRO_SWAP_TARGET=../KESTRO.CFG",
                    "KESTRO_SWAP_LOG=" + (root / "swaps")}));
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(file_exists(root / "swaps"));
}

}  // namespace
}  // namespace kestro::e2e
