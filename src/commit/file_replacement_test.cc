#include "commit/file_replacement.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "files/run_error.h"
#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"
#include "textio/text_writer.h"

namespace kestro {
namespace {

using Files = std::map<std::string, std::string>;

Files files_of(const MemoryFileSystem& fs) {
  Files files;
  for (const std::string& path : fs.file_paths()) files[path] = fs.contents(path);
  return files;
}

/// Two files committed together, as a run commits KESTRO.DAT and KESTRO.CFG, and the
/// disk gone after `renamed` of their renames: the commit is left unfinished with its
/// journal.
struct Unfinished {
  MemoryFileSystem fs;
  Files old_files;
  std::string totals;
  std::string journal = journal_path("KESTRO.CFG");
};

/// Commits new versions of the two files over `fs`.
void commit_both(FileSystem& fs, const std::string& totals, const std::string& journal) {
  FileReplacements files(fs, journal);
  files.prepare(totals, [](TextWriter& w) { write_text(w, "new totals"); });
  files.prepare("KESTRO.CFG", [](TextWriter& w) { write_text(w, "new settings"); });
  files.commit();
}

/// The number (from 1) of the call that renames the first version's temporary into place
/// when commit_both runs over a copy of `fs`.
int first_rename(const MemoryFileSystem& fs, const std::string& totals,
                 const std::string& journal) {
  MemoryFileSystem copy = fs;
  FaultyFileSystem counting(copy);
  commit_both(counting, totals, journal);
  for (std::size_t i = 0; i < counting.calls().size(); ++i) {
    const FaultyFileSystem::Call& call = counting.calls()[i];
    if (call.operation == FileOperation::rename && call.path == temporary_path(totals)) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

Unfinished unfinished_commit(const std::string& data_dir, bool has_totals, int renamed,
                             bool links = true) {
  Unfinished left;
  left.fs.set_refuses_links(!links);
  left.totals = data_dir + "KESTRO.DAT";
  left.fs.add_directory(data_dir);
  if (has_totals) left.fs.put(left.totals, "old totals");
  left.fs.put("KESTRO.CFG", "old settings");
  left.old_files = files_of(left.fs);
  const int rename = first_rename(left.fs, left.totals, left.journal);
  EXPECT_GT(rename, 0);
  FaultyFileSystem faulty(left.fs);
  faulty.fail_every_call_from(rename + renamed, ErrorKind::file_failure);
  EXPECT_THROW(commit_both(faulty, left.totals, left.journal), RunError);
  EXPECT_TRUE(left.fs.exists(left.journal));
  return left;
}

// A host may make what it has not synced yet last in any order. So a rename of a new
// version into place comes only once its own directory (its backup, its temporary) and
// the journal's have been synced since they last changed, the journal goes only once every
// rename is synced, and its removal is synced in turn: a crash between any two calls leaves
// nothing missing that the rollback needs.
TEST(FileReplacementTest, WhatEachRenameReliesOnIsSyncedBeforeIt) {
  const std::string totals = "data/KESTRO.DAT";
  const std::string journal = journal_path("KESTRO.CFG");
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "backups linked" : "backups copied");
    MemoryFileSystem memory;
    memory.set_refuses_links(!links);
    memory.add_directory("data/");
    memory.put(totals, "old totals");
    memory.put("KESTRO.CFG", "old settings");
    FaultyFileSystem watched(memory);
    commit_both(watched, totals, journal);
    // The names changed in each directory since it was last synced.
    std::map<std::string, int> unsynced;
    int renames = 0;
    bool journal_removed = false;
    bool removal_synced = false;
    for (const FaultyFileSystem::Call& call : watched.calls()) {
      const std::string directory = directory_of(call.path);
      switch (call.operation) {
        case FileOperation::sync_directory:
          unsynced[call.path] = 0;
          removal_synced =
              removal_synced || (journal_removed && call.path == directory_of(journal));
          break;
        case FileOperation::rename:
          if (call.path != temporary_path(journal)) {
            ++renames;
            EXPECT_EQ(unsynced[directory], 0)
                << call.path << " renamed before its directory synced";
            EXPECT_EQ(unsynced[directory_of(journal)], 0)
                << call.path << " renamed before the journal was synced";
          }
          ++unsynced[directory];
          break;
        case FileOperation::remove:
          if (call.path == journal) {
            journal_removed = true;
            for (const std::string& renamed : {directory_of(totals), std::string()}) {
              EXPECT_EQ(unsynced[renamed], 0)
                  << "the journal removed before a rename in '" << renamed << "' was synced";
            }
          }
          ++unsynced[directory];
          break;
        case FileOperation::create_new:
        case FileOperation::link:
          ++unsynced[directory];
          break;
        default:
          break;
      }
    }
    EXPECT_EQ(renames, 2);
    EXPECT_TRUE(journal_removed);
    EXPECT_TRUE(removal_synced);
  }
}

TEST(FileReplacementTest, ARecoveryPutsBackWhatTheCommitMadeWhereverTheRenamesGot) {
  // The commit reached its renames: none, KESTRO.DAT's, or both. The recovery puts the old
  // files back (a file that was not there before is removed) and leaves nothing of the
  // commit, whatever the directory's name holds (blanks and a line end included), with the
  // backups made as hard links or, where the file system makes none, as copies.
  for (const std::string data_dir : {"data/", "", "odd dir\nwith, a line end/"}) {
    for (const bool has_totals : {true, false}) {
      for (const bool links : {true, false}) {
        for (int renamed = 0; renamed <= 2; ++renamed) {
          SCOPED_TRACE("'" + data_dir + "', " + (has_totals ? "second run, " : "first run, ") +
                       (links ? "links, " : "copies, ") + std::to_string(renamed) + " renamed");
          Unfinished left = unfinished_commit(data_dir, has_totals, renamed, links);
          recover_replacements(left.fs, left.journal);
          EXPECT_EQ(files_of(left.fs), left.old_files);
          // Once done, there is nothing more to do.
          recover_replacements(left.fs, left.journal);
          EXPECT_EQ(files_of(left.fs), left.old_files);
        }
      }
    }
  }
}

TEST(FileReplacementTest, AFileThatIsNeitherVersionStopsTheRecoveryWithNothingChanged) {
  // Judged by the bytes: an edit of either file, new or still old (an edit in place keeps
  // the inode), or a damaged copy of an old version that must go back, stops the recovery
  // at that file, whatever the other files are.
  struct Case {
    const char* name;
    int renamed;
    const char* changed;  // "totals", "settings", or "totals copy"
  };
  const Case cases[] = {
      {"KESTRO.CFG edited before its rename", 1, "settings"},
      {"KESTRO.CFG edited after its rename", 2, "settings"},
      {"KESTRO.DAT edited after its rename", 1, "totals"},
      {"KESTRO.DAT edited before its rename", 0, "totals"},
      {"the copy of the old KESTRO.DAT damaged", 1, "totals copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unfinished left = unfinished_commit("data/", true, c.renamed);
    const std::string changed = std::string(c.changed) == "settings" ? "KESTRO.CFG"
                                : std::string(c.changed) == "totals" ? left.totals
                                                                     : backup_path(left.totals);
    left.fs.put(changed, left.fs.contents(changed) + " edited");
    const Files before = files_of(left.fs);
    try {
      recover_replacements(left.fs, left.journal);
      ADD_FAILURE() << "recovered";
    } catch (const RecoveryBlocked& blocked) {
      EXPECT_EQ(blocked.path(), changed);
    }
    EXPECT_EQ(files_of(left.fs), before);
  }
}

TEST(FileReplacementTest, AJournalThatCannotBeReadWholeIsDroppedOnlyWhileEveryFileIsOld) {
  // A journal is renamed into place whole, so one cut short or with a byte out of place
  // was damaged after it was written. It is taken for a commit stopped before its renames
  // only when every file it names is seen old with its temporary still there: after any
  // rename it stops the recovery with nothing changed, whatever was done to it. Before the
  // renames, a damage that leaves the first file's line whole lets the recovery drop it.
  int dropped = 0;
  for (int renamed = 0; renamed <= 2; ++renamed) {
    Unfinished left = unfinished_commit("data/", true, renamed);
    const Files before = files_of(left.fs);
    const std::string& journal = before.at(left.journal);
    const std::size_t first_line_end = journal.find('\n', journal.find("\nfile ") + 1);
    for (std::size_t at = 0; at < 2 * journal.size(); ++at) {
      const bool cut = at < journal.size();
      std::string damaged = journal;
      if (cut) {
        damaged.resize(at);
      } else {
        damaged[at - journal.size()] ^= 0x20;
      }
      SCOPED_TRACE(std::to_string(renamed) + " renamed, " + (cut ? "cut at " : "flipped at ") +
                   std::to_string(at % journal.size()));
      MemoryFileSystem fs = left.fs;
      fs.put(left.journal, damaged);
      Files expected = before;
      expected[left.journal] = damaged;
      try {
        recover_replacements(fs, left.journal);
        EXPECT_EQ(renamed, 0) << "dropped after a rename";
        // The backups and temporaries of files it no longer names are left for the run,
        // which removes every leftover once it holds its locks.
        const Files after = files_of(fs);
        EXPECT_FALSE(after.count(left.journal));
        for (const auto& [path, bytes] : left.old_files) EXPECT_EQ(after.at(path), bytes) << path;
        // Those of a file it still names go with it.
        if (cut && at > first_line_end) {
          EXPECT_FALSE(after.count(backup_path(left.totals))) << "KESTRO.DAT's backup kept";
          EXPECT_FALSE(after.count(temporary_path(left.totals))) << "KESTRO.DAT's temporary kept";
        }
        ++dropped;
      } catch (const RecoveryBlocked& blocked) {
        EXPECT_EQ(files_of(fs), expected);
        EXPECT_FALSE(renamed == 0 && cut && at > first_line_end) << "a readable first line";
      }
    }
  }
  EXPECT_GT(dropped, 0);
}

TEST(FileReplacementTest, AJournalThatMiscountsItsFilesIsNotActedOnThoughItsChecksumHolds) {
  // The trailer's number must count the entries: a journal that says one file fewer or
  // more than it names is not whole, whatever its checksum, so after a rename it stops
  // the recovery with nothing changed.
  for (int renamed = 1; renamed <= 2; ++renamed) {
    for (const char* count : {"1", "3"}) {
      SCOPED_TRACE(std::to_string(renamed) + " renamed, end " + count);
      Unfinished left = unfinished_commit("data/", true, renamed);
      const std::string journal = left.fs.contents(left.journal);
      std::string miscounted = journal.substr(0, journal.rfind("end ")) + "end " + count + " ";
      miscounted += std::to_string(digest_bytes(miscounted)) + "\n";
      left.fs.put(left.journal, miscounted);
      const Files before = files_of(left.fs);
      EXPECT_THROW(recover_replacements(left.fs, left.journal), RecoveryBlocked);
      EXPECT_EQ(files_of(left.fs), before);
    }
  }
}

TEST(FileReplacementTest, AFailedLinkFallsBackToACopyAndOnlyThatRefusalDoes) {
  // Where the file system makes no hard link the backup is a copy; a link refused for any
  // other reason (a full disk) fails the commit, which rolls itself back.
  MemoryFileSystem fs;
  fs.put("KESTRO.DAT", "old totals");
  fs.put("KESTRO.CFG", "old settings");
  const Files old_files = files_of(fs);
  for (const bool links : {true, false}) {
    MemoryFileSystem copy = fs;
    copy.set_refuses_links(!links);
    FaultyFileSystem counting(copy);
    commit_both(counting, "KESTRO.DAT", journal_path("KESTRO.CFG"));
    int linked = 0;
    int copied = 0;
    for (const FaultyFileSystem::Call& call : counting.calls()) {
      linked += call.operation == FileOperation::link;
      copied +=
          call.operation == FileOperation::create_new && call.path == backup_path("KESTRO.DAT");
    }
    EXPECT_EQ(linked, 2);
    EXPECT_EQ(copied, links ? 0 : 1);
    EXPECT_EQ(copy.contents("KESTRO.DAT"), "new totals");
    EXPECT_FALSE(copy.exists(backup_path("KESTRO.DAT")));
  }
  MemoryFileSystem full = fs;
  FaultyFileSystem faulty(full);
  int link_call = 0;
  {
    MemoryFileSystem copy = fs;
    FaultyFileSystem counting(copy);
    commit_both(counting, "KESTRO.DAT", journal_path("KESTRO.CFG"));
    for (std::size_t i = 0; i < counting.calls().size() && link_call == 0; ++i) {
      if (counting.calls()[i].operation == FileOperation::link) link_call = static_cast<int>(i) + 1;
    }
  }
  faulty.fail_call(link_call, ErrorKind::disk_full);
  EXPECT_THROW(commit_both(faulty, "KESTRO.DAT", journal_path("KESTRO.CFG")), RunError);
  EXPECT_EQ(files_of(full), old_files);
}

TEST(FileReplacementTest, ABackupWithoutAJournalGoesAndNothingElse) {
  // A link at a backup's name goes, never what it points to; a directory stays.
  MemoryFileSystem fs;
  fs.put("data/KESTRO.DAT", "totals");
  fs.put("KESTRO.CFG", "settings");
  fs.put(backup_path("data/KESTRO.DAT"), "left by a killed commit");
  fs.put_link(backup_path("KESTRO.CFG"), "data/KESTRO.DAT");
  fs.add_directory(backup_path("data/KESTRO.HIS") + "/");
  for (const char* target : {"data/KESTRO.DAT", "KESTRO.CFG", "data/KESTRO.HIS"}) {
    remove_leftover_backup(fs, target);
  }
  EXPECT_EQ(files_of(fs), (Files{{"data/KESTRO.DAT", "totals"}, {"KESTRO.CFG", "settings"}}));
  EXPECT_FALSE(fs.is_link(backup_path("KESTRO.CFG")));
  EXPECT_TRUE(fs.inspect(backup_path("data/KESTRO.HIS")).is_directory);
}

TEST(FileReplacementTest, NamesOfACommitsFilesLeadBackToTheFileTheyBelongTo) {
  EXPECT_EQ(temporary_path("data/KESTRO.DAT"), "data/.KESTRO.DAT.kestro-partial");
  EXPECT_EQ(backup_path("data/KESTRO.DAT"), "data/.KESTRO.DAT.kestro-old");
  EXPECT_EQ(journal_path("KESTRO.CFG"), ".KESTRO.CFG.kestro-journal");
  for (const std::string& path : {std::string("data/KESTRO.DAT"), std::string("KESTRO.CFG")}) {
    EXPECT_EQ(replaced_path(temporary_path(path)), path);
    EXPECT_EQ(replaced_path(backup_path(path)), path);
    EXPECT_EQ(replaced_path(journal_path(path)), path);
    EXPECT_EQ(replaced_path(temporary_path(journal_path(path))), path);
  }
  // A name of the operator's own is no file of a commit.
  EXPECT_EQ(replaced_path("data/KESTRO.DAT.kestro-old"), "data/KESTRO.DAT.kestro-old");
  EXPECT_EQ(replaced_path("data/..kestro-old"), "data/..kestro-old");
}

}  // namespace
}  // namespace kestro
