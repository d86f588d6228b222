// Boards whose KESTRO.DAT or KESTRO.CFG cannot be renamed over, on the real binary: an
// append-only file or directory, and KESTRO.CFG bind-mounted over a file. Every night the
// run fails at the step of the file it cannot replace, with both files, the log and every
// other entry of the board as they were, nothing left behind; `--check` says the same.
// Cleared of the obstacle, the board runs and both files change. And what is in the way of
// putting back a save left unfinished: no copy of the old file, or a link in its place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/file_attributes.h"
#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFrozenTime = "1991-06-17 06:00:00";

using test::set_append_only;

/// Clears the attributes it set when it goes, whatever the test's outcome, so that the
/// scratch directory can be removed.
class AppendOnly {
 public:
  AppendOnly() = default;
  AppendOnly(const AppendOnly&) = delete;
  AppendOnly& operator=(const AppendOnly&) = delete;
  ~AppendOnly() { clear(); }
  bool set(const std::string& path) {
    if (!set_append_only(path, true)) return false;
    paths_.push_back(path);
    return true;
  }
  void clear() {
    for (const std::string& path : paths_) set_append_only(path, false);
    paths_.clear();
  }

 private:
  std::vector<std::string> paths_;
};

/// The board as a failed night must leave it: every entry but the reports (which a run
/// that reaches step 8 writes), a directory by its kind and permissions alone (a temporary
/// made and removed again touches its time).
TreeSnapshot board_state(const std::string& dir) {
  TreeSnapshot tree = snapshot_tree(dir);
  TreeSnapshot kept;
  for (auto& [path, entry] : tree) {
    if (path == "reports" || path.starts_with("reports/")) continue;
    if (S_ISDIR(entry.mode)) entry.mtime_ns = 0;
    kept[path] = entry;
  }
  return kept;
}

class UnrenamableBoard : public ::testing::Test {
 protected:
  /// A copy of the example board after one night, in `root/board`, with its KESTRO.CFG
  /// back to the example's, so that the next run changes both KESTRO.DAT and KESTRO.CFG.
  /// Without `has_totals`, KESTRO.DAT is removed again: a first run.
  void make_board(bool has_totals) {
    fs::create_directory(dir());
    copy_example_board(dir());
    if (has_totals) {
      ASSERT_EQ(run(), 0);
      fs::copy_file(source_dir() + "/example/KESTRO.CFG", dir() + "/KESTRO.CFG",
                    fs::copy_options::overwrite_existing);
    }
    add_lock_files(dir());
    old_totals_ = has_totals ? read_file(dir() + "/data/KESTRO.DAT") : "";
    old_config_ = read_file(dir() + "/KESTRO.CFG");
  }

  std::string dir() const { return root_ / "board"; }

  /// One run (or `--check`) in the board; the output goes outside it, where a failed
  /// removal cannot leave it behind.
  int run(const std::vector<std::string>& prefix = {},
          const std::vector<std::string>& arguments = {}) {
    return wait_kestro(
               start_kestro(dir(), root_ / "output", kFrozenTime, prefix, arguments, root_ / "err"))
        .status;
  }

  /// Three nights, each failing with `status` and leaving the board as it was, and a check
  /// that says the same.
  void expect_every_night_fails_with(int status, const std::vector<std::string>& prefix = {}) {
    const TreeSnapshot before = board_state(dir());
    EXPECT_EQ(run(prefix, {"--check"}), status) << "by the check";
    for (int night = 1; night <= 3; ++night) {
      EXPECT_EQ(run(prefix), status) << "night " << night;
      EXPECT_EQ(tree_changes(before, board_state(dir())), "") << "night " << night;
    }
  }

  /// Once the obstacle is gone, the next run completes and replaces both files.
  void expect_a_clear_board_runs() {
    EXPECT_EQ(run(), 0);
    EXPECT_NE(read_file(dir() + "/data/KESTRO.DAT"), old_totals_);
    EXPECT_NE(read_file(dir() + "/KESTRO.CFG"), old_config_);
  }

  ScratchDir root_;
  std::string old_totals_;
  std::string old_config_;
};

TEST_F(UnrenamableBoard, AnAppendOnlyFileOrDirectoryFailsItsStepEveryNightWithNothingChanged) {
  struct Case {
    const char* name;
    const char* path;  // in the board
    bool has_totals;
    int status;
  };
  const Case cases[] = {
      {"KESTRO.CFG append-only", "KESTRO.CFG", true, 9},
      {"KESTRO.DAT append-only", "data/KESTRO.DAT", true, 8},
      {"KESTRO.DAT's directory append-only", "data", true, 8},
      {"KESTRO.DAT's directory append-only, first run", "data", false, 8},
      {"KESTRO.CFG's directory append-only", ".", true, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    make_board(c.has_totals);
    if (HasFatalFailure()) return;
    {
      AppendOnly attribute;
      if (!attribute.set(dir() + "/" + c.path)) {
        GTEST_SKIP() << "the file system here takes no append-only attribute";
      }
      expect_every_night_fails_with(c.status);
    }
    expect_a_clear_board_runs();
  }
}

TEST_F(UnrenamableBoard, KestroCfgBindMountedOverAFileFailsStepNineEveryNight) {
  // Each run goes in a mount namespace of its own, in which KESTRO.CFG has a copy kept
  // outside the board mounted over it, as a container's settings often are: the mount
  // ends with the run, so a failed test leaves none behind.
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no mount namespaces here";
  }
  make_board(true);
  const std::string host_config = root_ / "KESTRO.CFG.host";
  fs::copy_file(dir() + "/KESTRO.CFG", host_config);
  const std::vector<std::string> mounted = {
      "unshare",  "-m", "sh", "-c", "mount --bind \"$0\" KESTRO.CFG || exit 99; exec \"$@\"",
      host_config};
  if (run(mounted, {"--version"}) == 99) GTEST_SKIP() << "bind mounts are not permitted here";

  expect_every_night_fails_with(9, mounted);
  EXPECT_EQ(read_file(host_config), old_config_);
  expect_a_clear_board_runs();
}

TEST_F(UnrenamableBoard, AnUnfinishedSaveIsPutBackOnlyWithTheCopiesItMade) {
  // A run killed at KESTRO.CFG's rename (its third, after the journal's and KESTRO.DAT's)
  // leaves KESTRO.DAT new and KESTRO.CFG old. A link to
  // a report in place of KESTRO.DAT's copy, or no copy at all, must never become
  // KESTRO.DAT: every night stops at it with the board as it is, and says why.
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace";
  struct Case {
    const char* name;
    bool copy_linked;  // else removed
  };
  for (const Case c :
       {Case{"a link for KESTRO.DAT's copy", true}, Case{"KESTRO.DAT's copy removed", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    make_board(true);
    if (HasFatalFailure()) return;
    const std::vector<std::string> killed_at_config_rename = {
        "strace", "-qq", "-o", "/dev/null", "-e", "inject=rename:signal=SIGKILL:when=3"};
    EXPECT_EQ(run(killed_at_config_rename), 128 + SIGKILL);
    const std::string copy = dir() + "/data/.KESTRO.DAT.kestro-old";
    ASSERT_TRUE(file_exists(dir() + "/.KESTRO.CFG.kestro-journal"));
    ASSERT_EQ(read_file(copy), old_totals_);
    fs::remove(copy);
    if (c.copy_linked) fs::create_symlink("../reports/DAILY.TXT", copy);

    expect_every_night_fails_with(8);
    EXPECT_FALSE(fs::is_symlink(dir() + "/data/KESTRO.DAT"));
    EXPECT_EQ(fs::is_symlink(copy), c.copy_linked);
    const std::string said = read_file(root_ / "err");
    EXPECT_NE(said.find("data/.KESTRO.DAT.kestro-old: "), std::string::npos) << said;
    EXPECT_NE(said.find("look at it"), std::string::npos) << said;
  }
}

TEST_F(UnrenamableBoard, WhatHasTheJournalsNameAndIsNoFileIsRemovedAndNotWhatALinkNames) {
  make_board(true);
  const std::string journal = dir() + "/.KESTRO.CFG.kestro-journal";
  for (const char* target : {"nothere", "KESTRO.CFG"}) {
    SCOPED_TRACE(target);
    fs::create_symlink(target, journal);
    EXPECT_EQ(run({}, {"--check"}), 0) << "by the check";
    EXPECT_TRUE(fs::is_symlink(journal)) << "the check removed it";
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(file_exists(journal));
    EXPECT_TRUE(fs::is_regular_file(dir() + "/KESTRO.CFG"));
    EXPECT_EQ(run(), 0) << "the next night";
  }
}

}  // namespace
}  // namespace kestro::e2e
