// The real binary finishing a night that was killed in its commit: it puts back only what
// the commit made, judged by the bytes, and stops with nothing changed at anything else.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;

/// Every file below `dir`, by its path from there, with its bytes.
Tree tree_of(const std::string& dir) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      tree[fs::relative(entry.path(), dir).string()] = read_file(entry.path().string());
    }
  }
  return tree;
}

bool has_strace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

/// Runs kestro over `board` under strace, killed as it makes the call `injection` names.
int run_killed(const ScratchDir& board, const std::vector<std::string>& injection) {
  std::vector<std::string> prefix = {"strace", "-qq", "-o", "/dev/null"};
  prefix.insert(prefix.end(), injection.begin(), injection.end());
  return run_kestro_full(board.path(), {}, prefix).status;
}

/// The example board after its first night.
void first_night(const ScratchDir& board) {
  copy_example_board(board.path());
  ASSERT_EQ(run_kestro_full(board.path()).status, 0);
}

const char* const kJournal = ".KESTRO.CFG.kestro-journal";

TEST(Recovery, AnEditOfKestroCfgAfterANightKilledBeforeItsJournalWentIsKept) {
  // Killed after its renames, as it removes the journal: every file is new. The operator
  // then makes 24 hours a day 18 by hand. The check names the pending recovery and stops
  // where the run stops; the run stops with status 9 and one line, and keeps the edit.
  if (!has_strace()) GTEST_SKIP() << "needs strace";
  ScratchDir board;
  first_night(board);
  if (HasFatalFailure()) return;
  ASSERT_EQ(run_killed(board, {"-P", kJournal, "-e", "trace=unlink,unlinkat", "-e",
                               "inject=unlink,unlinkat:signal=SIGKILL"}),
            128 + SIGKILL);
  ASSERT_TRUE(file_exists(board / kJournal));
  replace_line(board / "KESTRO.CFG", 4, " 18 ");
  const Tree edited = tree_of(board.path());

  const FullRun check = run_kestro_full(board.path(), {"--check"});
  EXPECT_EQ(check.status, 9);
  for (const std::string& line :
       {std::string("recovery pending: ") + kJournal + " is the journal of an unfinished save",
        std::string("recovery: data/KESTRO.DAT: the save's new version: the one from before goes "
                    "back once nothing stops the run"),
        std::string("recovery: KESTRO.CFG: neither the save's new version nor the one before it: "
                    "a run stops here")}) {
    EXPECT_NE(check.out.find(line), std::string::npos) << line << "\nin:\n" << check.out;
  }
  EXPECT_NE(check.out.find("check: a run now would fail at step 9"), std::string::npos)
      << check.out;

  for (int night = 1; night <= 2; ++night) {
    const FullRun stopped = run_kestro_full(board.path());
    EXPECT_EQ(stopped.status, 9) << "night " << night;
    EXPECT_EQ(stopped.err,
              std::string("kestro: putting back what an unfinished save left: KESTRO.CFG: neither "
                          "the version an unfinished save made nor the one before it (edited by "
                          "hand, damaged, or gone); nothing was changed: keep at KESTRO.CFG what "
                          "you want there (the version before the save is .KESTRO.CFG.kestro-old), "
                          "then remove the journal ") +
                  kJournal + " before the next run (see the README on the commit) (status 9)\n")
        << "night " << night;
    EXPECT_TRUE(tree_of(board.path()) == edited) << "night " << night << ": the files changed";
  }

  // Done as the line says, the night's save stands with the edit, and the copies go.
  fs::remove(board / kJournal);
  const FullRun next = run_kestro_full(board.path());
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.out.find("Percentage based on 18 hours per day."), std::string::npos) << next.out;
  EXPECT_FALSE(file_exists(board / ".KESTRO.CFG.kestro-old"));
  EXPECT_FALSE(file_exists(board / "data/.KESTRO.DAT.kestro-old"));
}

TEST(Recovery, AJournalShortenedAfterAKillBetweenRenamesStopsTheRun) {
  // Killed at KESTRO.CFG's rename (the third, after the journal's and KESTRO.DAT's):
  // KESTRO.DAT is new, KESTRO.CFG old. However much of the journal's end is gone, it is
  // never taken for a commit cut short before its renames: every run stops at it, with
  // status 9 and the board as it is.
  if (!has_strace()) GTEST_SKIP() << "needs strace";
  ScratchDir killed;
  first_night(killed);
  if (HasFatalFailure()) return;
  ASSERT_EQ(run_killed(killed, {"-e", "inject=rename:signal=SIGKILL:when=3"}), 128 + SIGKILL);
  const std::string journal = read_file(killed / kJournal);
  ASSERT_FALSE(journal.empty());
  const std::size_t second_file = journal.rfind("\nfile ") + 1;
  for (const std::size_t kept : {journal.size() - 1, journal.rfind("end "), second_file,
                                 journal.find("\nfile ") + 1, std::size_t{0}}) {
    SCOPED_TRACE(std::to_string(kept) + " of " + std::to_string(journal.size()) + " bytes kept");
    ScratchDir board;
    fs::copy(killed.path(), board.path(), fs::copy_options::recursive);
    write_file(board / kJournal, journal.substr(0, kept));
    const Tree before = tree_of(board.path());
    EXPECT_EQ(run_kestro_full(board.path(), {"--check"}).status, 9);
    const FullRun stopped = run_kestro_full(board.path());
    EXPECT_EQ(stopped.status, 9);
    EXPECT_NE(stopped.err.find(std::string(": ") + kJournal + ": cannot be read whole"),
              std::string::npos)
        << stopped.err;
    EXPECT_TRUE(tree_of(board.path()) == before) << "the files changed";
  }
}

TEST(Recovery, ANightKilledInItsCommitWithKestroCfgALinkIsFinishedByTheNext) {
  // KESTRO.CFG is a link to state/KESTRO.CFG: the journal lies beside the link and names
  // its target. Killed at KESTRO.CFG's rename, the next run puts the old files back and
  // counts the night once, and KESTRO.CFG stays the link it was.
  if (!has_strace()) GTEST_SKIP() << "needs strace";
  ScratchDir clean;
  first_night(clean);
  if (HasFatalFailure()) return;
  ASSERT_EQ(run_kestro_full(clean.path()).status, 0);
  ScratchDir board;
  first_night(board);
  if (HasFatalFailure()) return;
  fs::create_directory(board / "state");
  fs::rename(board / "KESTRO.CFG", board / "state/KESTRO.CFG");
  fs::create_symlink("state/KESTRO.CFG", board / "KESTRO.CFG");
  ASSERT_EQ(run_killed(board, {"-e", "inject=rename:signal=SIGKILL:when=3"}), 128 + SIGKILL);
  ASSERT_TRUE(file_exists(board / kJournal));
  const FullRun next = run_kestro_full(board.path());
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(fs::is_symlink(board / "KESTRO.CFG"));
  for (const char* path : {"data/KESTRO.DAT", "KESTRO.CFG"}) {
    EXPECT_EQ(read_file(board / path), read_file(clean / path)) << path;
  }
  EXPECT_FALSE(file_exists(board / kJournal));
}

TEST(Recovery, AnEditInPlaceBeforeKestroCfgsRenameReachesItsBackupAndStopsTheRun) {
  // Killed at KESTRO.CFG's rename, KESTRO.CFG is still the old file, and its backup is that
  // very file under a second name: an edit in place changes both. The run stops at
  // KESTRO.CFG and says that the backup no longer holds the old version.
  if (!has_strace()) GTEST_SKIP() << "needs strace";
  ScratchDir board;
  first_night(board);
  if (HasFatalFailure()) return;
  ASSERT_EQ(run_killed(board, {"-e", "inject=rename:signal=SIGKILL:when=3"}), 128 + SIGKILL);
  replace_line(board / "KESTRO.CFG", 4, " 18 ");  // rewritten in place: the same inode
  ASSERT_EQ(read_file(board / ".KESTRO.CFG.kestro-old"), read_file(board / "KESTRO.CFG"));
  const Tree edited = tree_of(board.path());
  const FullRun stopped = run_kestro_full(board.path());
  EXPECT_EQ(stopped.status, 9);
  EXPECT_NE(stopped.err.find(": KESTRO.CFG: neither the version an unfinished save made"),
            std::string::npos)
      << stopped.err;
  EXPECT_NE(stopped.err.find("(.KESTRO.CFG.kestro-old no longer holds the version before it)"),
            std::string::npos)
      << stopped.err;
  EXPECT_TRUE(tree_of(board.path()) == edited) << "the files changed";
}

/// The board's KESTRO.DAT as release 1.0.0 wrote it after a first night: its line 3 without
/// the month the statistics began in, which that release did not keep.
void as_release_100_left_it(const ScratchDir& board) {
  const std::string totals = read_file(board / "data/KESTRO.DAT");
  const std::size_t line3 = totals.find("\r\n", totals.find("\r\n") + 2) + 2;
  ASSERT_EQ(totals.substr(line3, 3), "06,");
  write_file(board / "data/KESTRO.DAT", totals.substr(0, line3) + totals.substr(line3 + 2));
}

TEST(Recovery, AJournalOfRelease100IsStillRead) {
  // tests/data/release-1.0.0.journal is what release 1.0.0 wrote as it replaced the example
  // board's KESTRO.DAT and KESTRO.CFG after their first night. Before its renames it is
  // rolled back and the night counted once; after KESTRO.DAT's, the new version cannot be
  // told from an edit (that journal records none): the run stops, changing nothing.
  const std::string released = read_file(source_dir() + "/tests/data/release-1.0.0.journal");
  ASSERT_FALSE(released.empty());
  ScratchDir clean;
  first_night(clean);
  as_release_100_left_it(clean);
  if (HasFatalFailure()) return;
  ASSERT_EQ(run_kestro_full(clean.path()).status, 0);

  struct Case {
    const char* name;
    bool totals_renamed;
  };
  for (const Case c : {Case{"before its renames", false}, Case{"after KESTRO.DAT's", true}}) {
    SCOPED_TRACE(c.name);
    ScratchDir board;
    first_night(board);
    as_release_100_left_it(board);
    if (HasFatalFailure()) return;
    write_file(board / kJournal, released);
    fs::copy_file(board / "data/KESTRO.DAT", board / "data/.KESTRO.DAT.kestro-old");
    fs::copy_file(board / "KESTRO.CFG", board / ".KESTRO.CFG.kestro-old");
    write_file(board / ".KESTRO.CFG.kestro-partial", "left by a killed run");
    if (c.totals_renamed) {
      write_file(board / "data/KESTRO.DAT", read_file(clean / "data/KESTRO.DAT"));
    } else {
      write_file(board / "data/.KESTRO.DAT.kestro-partial", "left by a killed run");
    }
    const Tree before = tree_of(board.path());
    const FullRun run = run_kestro_full(board.path());
    if (c.totals_renamed) {
      EXPECT_EQ(run.status, 8);
      EXPECT_NE(run.err.find(": data/KESTRO.DAT: not its version from before an unfinished save"),
                std::string::npos)
          << run.err;
      EXPECT_TRUE(tree_of(board.path()) == before) << "the files changed";
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      for (const char* path : {"data/KESTRO.DAT", "KESTRO.CFG"}) {
        EXPECT_EQ(read_file(board / path), read_file(clean / path)) << path;
      }
      for (const char* path : {kJournal, ".KESTRO.CFG.kestro-old", "data/.KESTRO.DAT.kestro-old",
                               ".KESTRO.CFG.kestro-partial", "data/.KESTRO.DAT.kestro-partial"}) {
        EXPECT_FALSE(file_exists(board / path)) << path;
      }
    }
  }
}

/// The paths at which two trees differ, for a failure message.
std::string differences(const Tree& got, const Tree& wanted) {
  std::string paths;
  for (const auto& [path, bytes] : wanted) {
    const auto found = got.find(path);
    if (found == got.end() || found->second != bytes) paths += " " + path;
  }
  for (const auto& [path, bytes] : got) {
    if (!wanted.count(path)) paths += " " + path;
  }
  return paths;
}

TEST(Recovery, AJournalOfVersion3KeptFromAKilledRunIsStillRead) {
  // tests/data/journal-version-3 is the example board with a history as a run killed at
  // the rename of KESTRO.DAT on its first night left it: the journal names KESTRO.DAT (no
  // file before), KESTRO.CFG and an empty KESTRO.HIS; the new versions are at their
  // temporary names. The later states are the renames the run would have made next. From
  // each, the run puts back what the commit made and counts the night once, ending with
  // the files of a board that was never killed.
  if (libfaketime_path().empty()) GTEST_SKIP() << "libfaketime is not installed";
  const std::string kept = source_dir() + "/tests/data/journal-version-3";
  const char* const kNight = "2026-12-24 05:00:00";
  const std::vector<std::string> old_files = {"KESTRO.CFG", "data/ACTIVITY.LOG", "data/KESTRO.HIS"};
  ScratchDir clean;
  fs::create_directories(clean / "data");
  fs::create_directories(clean / "reports");
  for (const std::string& path : old_files) fs::copy_file(kept + "/" + path, clean / path);
  ASSERT_EQ(run_kestro_at(clean.path(), kNight).status, 0);
  const Tree counted = tree_of(clean.path());

  // What the check says of each file, KESTRO.DAT, KESTRO.CFG and KESTRO.HIS.
  const std::string removed = "the save's new version, with no file before it: a run removes it";
  const std::string put_back = "the save's new version: a run puts the one from before back";
  const std::string left = "the version from before the save: left as it is";
  const std::string absent = "not there, as before the save: nothing to do";
  const struct {
    const char* name;
    int renamed;  // of KESTRO.DAT, KESTRO.CFG and KESTRO.HIS, in that order
    std::string totals, config, history;
  } cases[] = {
      {"killed at KESTRO.DAT's rename, as kept", 0, absent, left, left},
      {"after KESTRO.DAT's rename", 1, removed, left, left},
      {"after KESTRO.CFG's rename", 2, removed, put_back, left},
      {"after KESTRO.HIS's rename, as the journal goes", 3, removed, put_back, put_back},
  };
  const char* const kFiles[] = {"data/KESTRO.DAT", "KESTRO.CFG", "data/KESTRO.HIS"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir board;
    fs::copy(kept, board.path(), fs::copy_options::recursive);
    fs::remove(board / "README.md");
    fs::create_directories(board / "reports");
    // The backups the run made as links to the old files, here as copies of them.
    fs::copy_file(kept + "/KESTRO.CFG", board / ".KESTRO.CFG.kestro-old");
    fs::copy_file(kept + "/data/KESTRO.HIS", board / "data/.KESTRO.HIS.kestro-old");
    for (int i = 0; i < c.renamed; ++i) {
      const std::string target = kFiles[i];
      const std::size_t name = target.rfind('/') + 1;
      fs::rename(board / (target.substr(0, name) + "." + target.substr(name) + ".kestro-partial"),
                 board / target);
    }
    const Tree before = tree_of(board.path());

    const FullRun check = run_kestro_at(board.path(), kNight, {"--check"});
    for (const std::string& line :
         {std::string("recovery pending: ") + kJournal +
              " is the journal of an unfinished save; a run first finishes it",
          std::string("recovery: data/KESTRO.DAT: ") + c.totals,
          std::string("recovery: KESTRO.CFG: ") + c.config,
          std::string("recovery: data/KESTRO.HIS: ") + c.history}) {
      EXPECT_NE(check.out.find(line + "\n"), std::string::npos) << line << "\nin:\n" << check.out;
    }
    EXPECT_TRUE(tree_of(board.path()) == before) << "the check changed the files";

    const FullRun run = run_kestro_at(board.path(), kNight);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(differences(tree_of(board.path()), counted), "");
  }
}

}  // namespace
}  // namespace kestro::e2e
