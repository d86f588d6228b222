#include "textio/file_replacement.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"
#include "textio/run_error.h"

namespace kestro {
namespace {

using Files = std::map<std::string, std::string>;

Files files_of(const MemoryFileSystem& fs) {
  Files files;
  for (const std::string& path : fs.file_paths()) files[path] = fs.contents(path);
  return files;
}

/// Two files committed together, as a run commits KESTRO.DAT and KESTRO.CFG, and the
/// disk gone from the first rename on: the commit is left unfinished with its journal.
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

/// The number (from 1) of the first rename that commit_both makes over a copy of `fs`.
int first_rename(const MemoryFileSystem& fs, const std::string& totals,
                 const std::string& journal) {
  MemoryFileSystem copy = fs;
  FaultyFileSystem counting(copy);
  commit_both(counting, totals, journal);
  for (std::size_t i = 0; i < counting.calls().size(); ++i) {
    if (counting.calls()[i].operation == FileOperation::rename) return static_cast<int>(i) + 1;
  }
  return 0;
}

Unfinished unfinished_commit(const std::string& data_dir, bool has_totals) {
  Unfinished left;
  left.totals = data_dir + "KESTRO.DAT";
  left.fs.add_directory(data_dir);
  if (has_totals) left.fs.put(left.totals, "old totals");
  left.fs.put("KESTRO.CFG", "old settings");
  left.old_files = files_of(left.fs);
  const int rename = first_rename(left.fs, left.totals, left.journal);
  EXPECT_GT(rename, 0);
  FaultyFileSystem faulty(left.fs);
  faulty.fail_every_call_from(rename, ErrorKind::file_failure);
  EXPECT_THROW(commit_both(faulty, left.totals, left.journal), RunError);
  return left;
}

TEST(FileReplacementTest, AJournalCutShortAtAnyByteIsDroppedWithNothingPutBack) {
  // A journal is complete before the first rename: one that ends early was cut while it
  // was written, and the old files are still in place. Whatever its length, the recovery
  // drops it and touches neither file; the next commit clears what it left.
  for (const bool has_totals : {true, false}) {
    Unfinished left = unfinished_commit("data/", has_totals);
    ASSERT_TRUE(left.fs.exists(left.journal));
    const std::string journal = left.fs.contents(left.journal);
    ASSERT_GT(journal.size(), 10u);
    for (std::size_t length = 0; length < journal.size(); ++length) {
      SCOPED_TRACE((has_totals ? "second run, " : "first run, ") + std::to_string(length) +
                   " bytes of the journal");
      MemoryFileSystem fs = left.fs;
      fs.put(left.journal, journal.substr(0, length));
      recover_replacements(fs, left.journal);
      Files after = files_of(fs);
      EXPECT_FALSE(after.count(left.journal));
      for (const auto& [path, bytes] : left.old_files) EXPECT_EQ(after[path], bytes) << path;
      FileReplacements next(fs, left.journal);
      next.prepare(left.totals, [](TextWriter& w) { write_text(w, "next totals"); });
      next.prepare("KESTRO.CFG", [](TextWriter& w) { write_text(w, "next settings"); });
      next.commit();
      const Files expected = {{left.totals, "next totals"}, {"KESTRO.CFG", "next settings"}};
      EXPECT_EQ(files_of(fs), expected);
    }
  }
}

TEST(FileReplacementTest, AWholeJournalPutsTheOldFilesBackWhereverTheRenamesGot) {
  // The commit reached its renames: none, KESTRO.DAT's, or both. The recovery puts the old
  // files back (a file that was not there before is removed) and leaves nothing of the
  // commit, whatever the directory's name holds: blanks and a line end included.
  for (const std::string data_dir : {"data/", "", "odd dir\nwith, a line end/"}) {
    for (const bool has_totals : {true, false}) {
      for (int renamed = 0; renamed <= 2; ++renamed) {
        SCOPED_TRACE("'" + data_dir + "', " + (has_totals ? "second run, " : "first run, ") +
                     std::to_string(renamed) + " renamed");
        Unfinished left = unfinished_commit(data_dir, has_totals);
        ASSERT_TRUE(left.fs.exists(left.journal));
        if (renamed >= 1) left.fs.rename(temporary_path(left.totals), left.totals);
        if (renamed >= 2) left.fs.rename(temporary_path("KESTRO.CFG"), "KESTRO.CFG");
        recover_replacements(left.fs, left.journal);
        EXPECT_EQ(files_of(left.fs), left.old_files);
        // Once done, there is nothing more to do.
        recover_replacements(left.fs, left.journal);
        EXPECT_EQ(files_of(left.fs), left.old_files);
      }
    }
  }
}

TEST(FileReplacementTest, AJournalWithAByteOutOfPlaceIsNeverActedOn) {
  // Only a commit writes the journal, so a byte that no journal of ours has at its place
  // (here one that none has anywhere) makes it none of ours: the recovery stops and leaves
  // every file as it is, whichever byte it is, a path's included.
  for (const bool has_totals : {true, false}) {
    Unfinished left = unfinished_commit("data/", has_totals);
    left.fs.rename(temporary_path(left.totals), left.totals);
    const Files before = files_of(left.fs);
    const std::string& journal = before.at(left.journal);
    CommitFiles owned;
    owned.count = 2;
    owned.owns = [&](std::size_t index, const std::string& named, const std::string& target) {
      return named == target && target == (index == 0 ? left.totals : "KESTRO.CFG");
    };
    for (std::size_t at = 0; at < journal.size(); ++at) {
      SCOPED_TRACE((has_totals ? "second run, byte " : "first run, byte ") + std::to_string(at));
      MemoryFileSystem fs = left.fs;
      std::string changed = journal;
      changed[at] = '\x01';
      fs.put(left.journal, changed);
      EXPECT_THROW(recover_replacements(fs, left.journal, owned), RecoveryBlocked);
      Files expected = before;
      expected[left.journal] = changed;
      EXPECT_EQ(files_of(fs), expected);
    }
    // As it was written, it is rolled back.
    recover_replacements(left.fs, left.journal, owned);
    EXPECT_EQ(files_of(left.fs), left.old_files);
  }
}

TEST(FileReplacementTest, NamesOfACommitsFilesLeadBackToTheFileTheyBelongTo) {
  EXPECT_EQ(temporary_path("data/KESTRO.DAT"), "data/.KESTRO.DAT.kestro-partial");
  EXPECT_EQ(backup_path("data/KESTRO.DAT"), "data/.KESTRO.DAT.kestro-old");
  EXPECT_EQ(journal_path("KESTRO.CFG"), ".KESTRO.CFG.kestro-journal");
  for (const std::string& path : {std::string("data/KESTRO.DAT"), std::string("KESTRO.CFG")}) {
    EXPECT_EQ(replaced_path(temporary_path(path)), path);
    EXPECT_EQ(replaced_path(backup_path(path)), path);
    EXPECT_EQ(replaced_path(journal_path(path)), path);
  }
  // A name of the operator's own is no file of a commit.
  EXPECT_EQ(replaced_path("data/KESTRO.DAT.kestro-old"), "data/KESTRO.DAT.kestro-old");
  EXPECT_EQ(replaced_path("data/..kestro-old"), "data/..kestro-old");
}

}  // namespace
}  // namespace kestro
