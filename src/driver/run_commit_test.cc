#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "commit/file_replacement.h"
#include "driver/check_board.h"
#include "driver/run_statistics.h"
#include "testing/board_builders.h"
#include "testing/faulty_file_system.h"
#include "testing/fixed_clock.h"
#include "testing/memory_file_system.h"
#include "testing/recording_console.h"

// The commit of KESTRO.DAT and KESTRO.CFG on boards where not every rename can be made:
// the run fails at the step of the file it cannot replace and leaves both files as they
// were, night after night, and a check says what the run does.

namespace kestro {
namespace {

using Files = std::map<std::string, std::string>;

const std::string kConfig = "KESTRO.CFG";
const std::string kTotals = "data/KESTRO.DAT";
const std::string kLog = "data/ACTIVITY.LOG";

/// A board whose run writes a new KESTRO.CFG (the calls are of the 14th, after day 13)
/// and, with `has_totals`, adds to an existing KESTRO.DAT.
Files board_files(bool has_totals) {
  Files files = {{kConfig, config_file_bytes({.last_call_day = "13"})}, {kLog, kTwoVisitsLog}};
  if (has_totals) files[kTotals] = totals_file_bytes(first_run_totals());
  return files;
}

Files files_of(const MemoryFileSystem& memory) {
  Files files;
  for (const std::string& path : memory.file_paths()) files[path] = memory.contents(path);
  return files;
}

void put_board(MemoryFileSystem& memory, const Files& files) {
  memory.add_directory("reports");
  for (const auto& [path, bytes] : files) memory.put(path, bytes);
}

struct Night {
  int status = -1;
  std::vector<FaultyFileSystem::Call> calls;
};

/// One night's run over `memory`, through a faulty file system made ready by `arrange`.
Night run_night(MemoryFileSystem& memory,
                const std::function<void(FaultyFileSystem&)>& arrange = {}) {
  FaultyFileSystem fs(memory);
  if (arrange) arrange(fs);
  FixedClock clock(1991, 6, 15, 6 * 3600.0);
  RecordingConsole console;
  Platform platform{fs, clock, console};
  Night night;
  night.status = run_statistics(platform);
  night.calls = fs.calls();
  return night;
}

int check_status(MemoryFileSystem& memory, std::vector<std::string>* lines = nullptr) {
  FixedClock clock(1991, 6, 15, 6 * 3600.0);
  RecordingConsole console;
  const int status = check_board(memory, clock, console);
  if (lines) *lines = console.shown;
  return status;
}

int call_number(const std::vector<FaultyFileSystem::Call>& calls, FileOperation operation,
                const std::string& path) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].operation == operation && calls[i].path == path) return static_cast<int>(i) + 1;
  }
  return 0;
}

/// The bytes of a file, or a text no file of the board holds when it is missing.
std::string bytes_of(const Files& files, const std::string& path) {
  auto it = files.find(path);
  return it == files.end() ? std::string("<no file>") : it->second;
}

/// The files the run may change on a night that fails at step 8 or 9: the reports.
Files without_reports(Files files) {
  for (auto it = files.begin(); it != files.end();) {
    it = it->first.starts_with("reports/") ? files.erase(it) : std::next(it);
  }
  return files;
}

TEST(RunCommitTest, WhatWouldStopARenameFailsItsStepWithNothingMadeWhereItCannotBeRemoved) {
  using Attributes = MemoryFileSystem::Attributes;
  struct Case {
    const char* name;
    bool has_totals;
    bool config_linked;  // KESTRO.CFG a link to conf/KESTRO.CFG
    std::string path;    // the entry given the attributes (a directory with its "/")
    Attributes attributes;
    int status;
  };
  const Case cases[] = {
      {"KESTRO.DAT's directory append-only", true, false, "data/", {.append_only = true}, 8},
      {"first run, KESTRO.DAT's directory append-only",
       false,
       false,
       "data/",
       {.append_only = true},
       8},
      {"KESTRO.DAT's directory immutable", true, false, "data/", {.immutable = true}, 8},
      {"KESTRO.DAT append-only", true, false, kTotals, {.append_only = true}, 8},
      {"KESTRO.DAT immutable", true, false, kTotals, {.immutable = true}, 8},
      {"KESTRO.DAT bind-mounted", true, false, kTotals, {.mount = 7}, 8},
      {"KESTRO.CFG's directory append-only", true, false, "", {.append_only = true}, 9},
      {"first run, KESTRO.CFG's directory append-only", false, false, "", {.append_only = true}, 9},
      {"KESTRO.CFG append-only", true, false, kConfig, {.append_only = true}, 9},
      {"KESTRO.CFG immutable", true, false, kConfig, {.immutable = true}, 9},
      {"KESTRO.CFG bind-mounted", true, false, kConfig, {.mount = 7}, 9},
      {"KESTRO.CFG's link target append-only",
       true,
       true,
       "conf/KESTRO.CFG",
       {.append_only = true},
       9},
      {"KESTRO.CFG's link target's directory append-only",
       true,
       true,
       "conf/",
       {.append_only = true},
       9},
      // The journal lies beside the link, not beside its target.
      {"the directory of KESTRO.CFG's link append-only", true, true, "", {.append_only = true}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files board = board_files(c.has_totals);
    MemoryFileSystem memory;
    if (c.config_linked) {
      board["conf/KESTRO.CFG"] = board.at(kConfig);
      board.erase(kConfig);
      memory.put_link(kConfig, "conf/KESTRO.CFG");
    }
    put_board(memory, board);
    memory.set_attributes(c.path, c.attributes);
    const std::string refused_directory =
        c.path.empty() || c.path.back() == '/' ? c.path : directory_of(c.path);

    EXPECT_EQ(check_status(memory), c.status) << "by the check";
    for (int night = 1; night <= 3; ++night) {
      const Night got = run_night(memory);
      EXPECT_EQ(got.status, c.status) << "night " << night;
      EXPECT_EQ(without_reports(files_of(memory)), board) << "night " << night;
      for (const FaultyFileSystem::Call& call : got.calls) {
        if (call.operation == FileOperation::create_new ||
            call.operation == FileOperation::open_write) {
          EXPECT_NE(directory_of(call.path), refused_directory) << call.path << " was made";
        }
      }
    }
  }
}

TEST(RunCommitTest, ARenameOfKestroCfgThatFailsAfterKestroDatsLeavesBothAsTheyWereEveryNight) {
  for (const bool has_totals : {true, false}) {
    for (const ErrorKind kind :
         {ErrorKind::access_denied, ErrorKind::file_failure, ErrorKind::disk_full}) {
      SCOPED_TRACE(std::string(has_totals ? "second run" : "first run") + ", rename fails with " +
                   failure_reason(kind));
      const Files board = board_files(has_totals);
      MemoryFileSystem clean_memory;
      put_board(clean_memory, board);
      const Night clean = run_night(clean_memory);
      ASSERT_EQ(clean.status, 0);
      const Files completed = files_of(clean_memory);
      ASSERT_NE(completed.at(kConfig), board.at(kConfig));

      // Every night the same rename fails: the same log stays, and is not counted again.
      MemoryFileSystem memory;
      put_board(memory, board);
      for (int night = 1; night <= 3; ++night) {
        // Where the renames come on this night: the reports are there from the second on.
        MemoryFileSystem copy = memory;
        const Night unhindered = run_night(copy);
        const int totals_rename =
            call_number(unhindered.calls, FileOperation::rename, temporary_path(kTotals));
        const int config_rename =
            call_number(unhindered.calls, FileOperation::rename, temporary_path(kConfig));
        ASSERT_GT(totals_rename, 0);
        ASSERT_GT(config_rename, totals_rename);
        const Night got =
            run_night(memory, [&](FaultyFileSystem& fs) { fs.fail_call(config_rename, kind); });
        ASSERT_GE(got.calls.size(), static_cast<std::size_t>(config_rename));
        EXPECT_EQ(got.calls[config_rename - 1].path, temporary_path(kConfig));
        EXPECT_EQ(got.status, 9) << "night " << night;
        EXPECT_EQ(without_reports(files_of(memory)), board) << "night " << night;
      }
      // Mended, the next night counts the log once.
      EXPECT_EQ(run_night(memory).status, 0);
      EXPECT_EQ(files_of(memory), completed);
    }
  }
}

TEST(RunCommitTest, ACheckReadsThroughAnUnfinishedCommitAndLeavesItForTheRun) {
  for (const bool has_totals : {true, false}) {
    SCOPED_TRACE(has_totals ? "second run" : "first run");
    const Files board = board_files(has_totals);
    MemoryFileSystem clean_memory;
    put_board(clean_memory, board);
    const Night clean = run_night(clean_memory);
    ASSERT_EQ(clean.status, 0);
    const Files completed = files_of(clean_memory);
    std::vector<std::string> old_board_check;
    MemoryFileSystem old_memory;
    put_board(old_memory, board);
    const int old_status = check_status(old_memory, &old_board_check);

    // The disk goes away at KESTRO.CFG's rename: KESTRO.DAT is new, KESTRO.CFG old, and
    // the rollback could not even begin.
    MemoryFileSystem memory;
    put_board(memory, board);
    const int config_rename =
        call_number(clean.calls, FileOperation::rename, temporary_path(kConfig));
    const Night broken = run_night(memory, [&](FaultyFileSystem& fs) {
      fs.fail_every_call_from(config_rename, ErrorKind::file_failure);
    });
    EXPECT_EQ(broken.status, 9);
    const Files left = files_of(memory);
    ASSERT_TRUE(left.count(journal_path(kConfig)));
    ASSERT_EQ(left.at(kTotals), completed.at(kTotals));
    ASSERT_EQ(left.at(kConfig), board.at(kConfig));

    // The check reads what the run will: the old board, and changes nothing. It names the
    // pending recovery and what the run does with each file, before what it would write.
    std::vector<std::string> lines;
    EXPECT_EQ(check_status(memory, &lines), old_status);
    std::vector<std::string> expected = old_board_check;
    const auto first_write =
        std::find_if(expected.begin(), expected.end(),
                     [](const std::string& line) { return line.starts_with("would write"); });
    expected.insert(first_write,
                    {"recovery pending: " + journal_path(kConfig) +
                         " is the journal of an unfinished save; a run first finishes it",
                     "recovery: " + kTotals + ": the save's new version" +
                         (has_totals ? ": a run puts the one from before back"
                                     : ", with no file before it: a run removes it"),
                     "recovery: " + kConfig + ": the version from before the save: left as it is"});
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(files_of(memory), left);

    // The run rolls the commit back first and counts the log once.
    EXPECT_EQ(run_night(memory).status, 0);
    EXPECT_EQ(files_of(memory), completed);
  }
}

TEST(RunCommitTest, ARollbackThatCannotFinishFailsAtItsFileAndTouchesNothingMore) {
  // A commit left unfinished whose KESTRO.DAT cannot be put back (its backup cannot be
  // renamed over it) ends every run with 8 before the settings are read; once it can, the
  // run goes on from the old files.
  const Files board = board_files(true);
  MemoryFileSystem clean_memory;
  put_board(clean_memory, board);
  const Night clean = run_night(clean_memory);
  ASSERT_EQ(clean.status, 0);
  const Files completed = files_of(clean_memory);

  MemoryFileSystem memory;
  put_board(memory, board);
  const int config_rename =
      call_number(clean.calls, FileOperation::rename, temporary_path(kConfig));
  ASSERT_EQ(run_night(memory,
                      [&](FaultyFileSystem& fs) {
                        fs.fail_every_call_from(config_rename, ErrorKind::file_failure);
                      })
                .status,
            9);
  const Files left = files_of(memory);
  memory.set_attributes(kTotals, {.mount = 7});
  const Night stuck = run_night(memory);
  EXPECT_EQ(stuck.status, 8);
  EXPECT_EQ(call_number(stuck.calls, FileOperation::open_read, kLog), 0) << "the log was read";
  Files now = files_of(memory);
  for (const std::string& path : {kTotals, kConfig, journal_path(kConfig), backup_path(kTotals),
                                  std::string("reports/DAILY.TXT")}) {
    EXPECT_EQ(now.count(path), left.count(path)) << path;
    EXPECT_EQ(now[path], left.count(path) ? left.at(path) : "") << path;
  }

  memory.set_attributes(kTotals, {});
  EXPECT_EQ(run_night(memory).status, 0);
  EXPECT_EQ(files_of(memory), completed);
}

/// A board whose night's commit the disk left at KESTRO.CFG's rename: KESTRO.DAT new,
/// KESTRO.CFG old, the journal and both copies of the old files there.
MemoryFileSystem unfinished_board(bool has_totals) {
  MemoryFileSystem clean_memory;
  put_board(clean_memory, board_files(has_totals));
  const Night clean = run_night(clean_memory);
  EXPECT_EQ(clean.status, 0);
  MemoryFileSystem memory;
  put_board(memory, board_files(has_totals));
  const int config_rename =
      call_number(clean.calls, FileOperation::rename, temporary_path(kConfig));
  EXPECT_EQ(run_night(memory,
                      [&](FaultyFileSystem& fs) {
                        fs.fail_every_call_from(config_rename, ErrorKind::file_failure);
                      })
                .status,
            9);
  EXPECT_TRUE(memory.exists(journal_path(kConfig)));
  return memory;
}

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

TEST(RunCommitTest, ARecoveryStopsWithNothingChangedAtWhatNoCommitLeft) {
  // What lies at a copy's name is put back over the board's file only when it is the copy
  // the commit made; the journal is acted on only when a commit of this board wrote it.
  // Anything else stops every night's run, and the check, at the file in the way. (A
  // missing copy of a file that is old already, KESTRO.CFG's here, is no loss.)
  struct Case {
    const char* name;
    void (*tamper)(MemoryFileSystem& memory);
    int status;
    std::string in_the_way;
  };
  const Case cases[] = {
      {"KESTRO.DAT's copy a link to a report",
       [](MemoryFileSystem& m) { m.put_link(backup_path(kTotals), "../reports/DAILY.TXT"); }, 8,
       backup_path(kTotals)},
      {"KESTRO.DAT's copy a FIFO",
       [](MemoryFileSystem& m) {
         m.put_special(backup_path(kTotals), MemoryFileSystem::Special::fifo);
       },
       8, backup_path(kTotals)},
      {"KESTRO.DAT's copy missing", [](MemoryFileSystem& m) { m.remove(backup_path(kTotals)); }, 8,
       backup_path(kTotals)},
      {"KESTRO.CFG's copy a link to a report",
       [](MemoryFileSystem& m) { m.put_link(backup_path(kConfig), "reports/DAILY.TXT"); }, 9,
       backup_path(kConfig)},
      {"the journal names the log for KESTRO.DAT",
       [](MemoryFileSystem& m) {
         m.put(journal_path(kConfig),
               replaced_all(m.contents(journal_path(kConfig)), "15 " + kTotals, "17 " + kLog));
       },
       9, journal_path(kConfig)},
      {"the journal names KESTRO.DAT by the log's name",
       [](MemoryFileSystem& m) {
         const std::string journal = m.contents(journal_path(kConfig));
         const std::size_t last = journal.rfind("15 " + kTotals);
         m.put(journal_path(kConfig),
               journal.substr(0, last) + "17 " + kLog + journal.substr(last + 3 + kTotals.size()));
       },
       9, journal_path(kConfig)},
      {"the journal a directory",
       [](MemoryFileSystem& m) { m.add_directory(journal_path(kConfig)); }, 9,
       journal_path(kConfig)},
      {"KESTRO.DAT bind-mounted",
       [](MemoryFileSystem& m) { m.set_attributes(kTotals, {.mount = 7}); }, 8, kTotals},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem memory = unfinished_board(true);
    if (std::string(c.name) == "the journal a directory") {
      memory = MemoryFileSystem();
      put_board(memory, board_files(true));
    }
    c.tamper(memory);
    const Files before = files_of(memory);
    const bool was_link = memory.is_link(c.in_the_way);

    std::vector<std::string> lines;
    EXPECT_EQ(check_status(memory, &lines), c.status) << "by the check";
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(": " + c.in_the_way + ": "), std::string::npos) << lines.back();
    for (int night = 1; night <= 2; ++night) {
      EXPECT_EQ(run_night(memory).status, c.status) << "night " << night;
      EXPECT_TRUE(files_of(memory) == before) << "night " << night << ": the files changed";
      EXPECT_EQ(memory.is_link(c.in_the_way), was_link) << "night " << night;
      EXPECT_FALSE(memory.is_link(kTotals)) << "night " << night;
    }
  }
}

TEST(RunCommitTest, WhatARecoveryMayTakeAsItsOwnItFinishes) {
  // A recovery cut short after it put KESTRO.DAT's copy back finds that copy gone and the
  // old file in its place; anything but a file at the journal's name is a leftover that
  // goes, a link never with what it points to. Each night then completes, counting once.
  MemoryFileSystem clean_memory;
  put_board(clean_memory, board_files(true));
  ASSERT_EQ(run_night(clean_memory).status, 0);
  const Files completed = files_of(clean_memory);

  MemoryFileSystem memory = unfinished_board(true);
  MemoryFileSystem copy = memory;
  const Night unhindered = run_night(copy);
  const int put_back = call_number(unhindered.calls, FileOperation::rename, backup_path(kTotals));
  ASSERT_GT(put_back, 0);
  ASSERT_EQ(run_night(memory,
                      [&](FaultyFileSystem& fs) {
                        fs.fail_every_call_from(put_back + 1, ErrorKind::file_failure);
                      })
                .status,
            8);
  ASSERT_FALSE(memory.exists(backup_path(kTotals)));
  ASSERT_TRUE(memory.exists(journal_path(kConfig)));
  EXPECT_EQ(check_status(memory), 0);
  EXPECT_EQ(run_night(memory).status, 0);
  EXPECT_EQ(files_of(memory), completed);

  struct Case {
    const char* name;
    void (*leave)(MemoryFileSystem& memory);
  };
  const Case cases[] = {
      {"a link to nowhere",
       [](MemoryFileSystem& m) { m.put_link(journal_path(kConfig), "nothere"); }},
      {"a link to KESTRO.CFG",
       [](MemoryFileSystem& m) { m.put_link(journal_path(kConfig), kConfig); }},
      {"a FIFO",
       [](MemoryFileSystem& m) {
         m.put_special(journal_path(kConfig), MemoryFileSystem::Special::fifo);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem board;
    put_board(board, board_files(true));
    c.leave(board);
    EXPECT_EQ(check_status(board), 0);
    EXPECT_EQ(run_night(board).status, 0);
    EXPECT_FALSE(board.is_link(journal_path(kConfig)));
    EXPECT_EQ(files_of(board), completed);
    EXPECT_EQ(run_night(board).status, 0) << "the next night";
  }
}

/// A board on which, as KESTRO.CFG is renamed into place, someone puts something else at
/// the name of KESTRO.DAT's copy, and the rename fails.
class CopySwappedAtTheRename : public MemoryFileSystem {
 public:
  explicit CopySwappedAtTheRename(void (*swap)(MemoryFileSystem&)) : swap_(swap) {}
  bool armed = true;
  void rename(const std::string& from, const std::string& to) override {
    if (armed && from == temporary_path(kConfig)) {
      swap_(*this);
      throw RunError(ErrorKind::file_failure);
    }
    MemoryFileSystem::rename(from, to);
  }

 private:
  void (*swap_)(MemoryFileSystem&);
};

TEST(RunCommitTest, ARollbackInTheRunPutsBackOnlyTheCopyItMade) {
  // Neither a link to a report nor a file of its own (another inode) found at the copy's
  // name is renamed over KESTRO.DAT: the rollback stops there and leaves the journal, and
  // the next run stops at it, until it is gone and the copy is back.
  const struct {
    const char* name;
    void (*swap)(MemoryFileSystem&);
  } swaps[] = {
      {"a link to a report",
       [](MemoryFileSystem& m) { m.put_link(backup_path(kTotals), "../reports/DAILY.TXT"); }},
      {"a file of its own",
       [](MemoryFileSystem& m) {
         m.remove(backup_path(kTotals));
         m.put(backup_path(kTotals), "another file");
       }},
  };
  MemoryFileSystem clean_memory;
  put_board(clean_memory, board_files(true));
  ASSERT_EQ(run_night(clean_memory).status, 0);
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.name);
    CopySwappedAtTheRename memory(swap.swap);
    put_board(memory, board_files(true));
    const std::string old_totals = memory.contents(kTotals);
    const auto at_copy = [&memory] {
      const std::string copy = backup_path(kTotals);
      return memory.is_link(copy) ? "a link" : memory.exists(copy) ? memory.contents(copy) : "";
    };
    EXPECT_EQ(run_night(memory).status, 9);
    EXPECT_FALSE(memory.is_link(kTotals));
    EXPECT_TRUE(memory.exists(kTotals));
    EXPECT_NE(memory.contents(kTotals), "another file");
    const std::string swapped = at_copy();
    EXPECT_NE(swapped, "");
    EXPECT_TRUE(memory.exists(journal_path(kConfig)));
    EXPECT_EQ(run_night(memory).status, 8);
    EXPECT_EQ(at_copy(), swapped);

    // Put back by hand, the copy lets the next run roll back and count the log once.
    memory.put(backup_path(kTotals), old_totals);
    memory.armed = false;
    EXPECT_EQ(run_night(memory).status, 0);
    EXPECT_EQ(files_of(memory), files_of(clean_memory));
  }
}

TEST(RunCommitTest, TwoFailuresInTheCommitNeverLeaveOneFileNewBesideTheOtherOld) {
  // A first failure at any call of the commit, and a second at any later call of that run
  // (most of them in its rollback). As the next run reads them, after its own rollback,
  // the files are both old, or both new after status 0; the one run that says 9 and
  // leaves both new is that whose first failure is the sync that makes the journal's
  // removal last. The next run completes, and from old files counts the log once.
  int pairs = 0;
  int failed = 0;
  for (const bool has_totals : {true, false}) {
    SCOPED_TRACE(has_totals ? "second run" : "first run");
    const Files board = board_files(has_totals);
    MemoryFileSystem clean_memory;
    put_board(clean_memory, board);
    const Night clean = run_night(clean_memory);
    ASSERT_EQ(clean.status, 0);
    const Files completed = files_of(clean_memory);
    const int commit = call_number(clean.calls, FileOperation::close, temporary_path(kConfig)) + 1;
    const int journal_removed =
        call_number(clean.calls, FileOperation::remove, journal_path(kConfig));
    ASSERT_GT(journal_removed, commit);
    ASSERT_EQ(clean.calls[journal_removed].operation, FileOperation::sync_directory);
    const int last_sync = journal_removed + 1;

    for (int first = commit; first <= static_cast<int>(clean.calls.size()); ++first) {
      if (plausible_failures(clean.calls[first - 1].operation).empty()) continue;
      MemoryFileSystem once;
      put_board(once, board);
      const Night failed_once = run_night(
          once, [&](FaultyFileSystem& fs) { fs.fail_call(first, ErrorKind::file_failure); });
      for (int second = first + 1; second <= static_cast<int>(failed_once.calls.size()); ++second) {
        if (plausible_failures(failed_once.calls[second - 1].operation).empty()) continue;
        ++pairs;
        MemoryFileSystem memory;
        put_board(memory, board);
        const Night got = run_night(memory, [&](FaultyFileSystem& fs) {
          fs.fail_call(first, ErrorKind::file_failure);
          fs.also_fail_call(second);
        });
        MemoryFileSystem seen_memory = memory;
        recover_replacements(seen_memory, journal_path(kConfig));
        const Files seen = files_of(seen_memory);
        const bool old = bytes_of(seen, kTotals) == bytes_of(board, kTotals) &&
                         bytes_of(seen, kConfig) == bytes_of(board, kConfig);
        const bool fresh = bytes_of(seen, kTotals) == bytes_of(completed, kTotals) &&
                           bytes_of(seen, kConfig) == bytes_of(completed, kConfig);
        std::string problems;
        if (!old && !fresh) problems += "one file new beside the other old; ";
        if (got.status == 0 && !fresh) problems += "status 0 with the old files; ";
        if (got.status != 0 && fresh && first != last_sync) {
          problems += "status " + std::to_string(got.status) + " with the new files; ";
        }
        const Night next = run_night(memory);
        if (next.status != 0) problems += "the next run ended with " + std::to_string(next.status);
        if (old && files_of(memory) != completed) problems += "the next run did not count once; ";
        for (const std::string& path :
             {temporary_path(kTotals), temporary_path(kConfig), backup_path(kTotals),
              backup_path(kConfig), journal_path(kConfig)}) {
          if (memory.exists(path)) problems += path + " left; ";
        }
        if (!problems.empty()) {
          ++failed;
          ADD_FAILURE() << "calls " << first << " ("
                        << file_operation_name(clean.calls[first - 1].operation) << " '"
                        << clean.calls[first - 1].path << "') and " << second << " ("
                        << file_operation_name(failed_once.calls[second - 1].operation) << " '"
                        << failed_once.calls[second - 1].path << "') failing: " << problems;
        }
      }
    }
  }
  std::cout << pairs << " pairs of failures in the commit, " << pairs - failed << " survived\n";
  EXPECT_GT(pairs, 0);
}

TEST(RunCommitTest, BackupsNoJournalNamesGoEvenOnANightThatFindsNothingNew) {
  // A commit killed before its journal was written, or after the journal went, leaves
  // backups that nothing names: the next run removes them once it holds its locks, a run
  // that then finds nothing new in the log included, and keeps everything else. (The log is
  // held to the history's record by position, which the faulty file system does not read.)
  const auto night = [](MemoryFileSystem& memory) {
    FixedClock clock(1991, 6, 15, 6 * 3600.0);
    RecordingConsole console;
    Platform platform{memory, clock, console};
    return run_statistics(platform);
  };
  MemoryFileSystem memory;
  Files board = board_files(true);
  board["data/KESTRO.HIS"] = "";
  put_board(memory, board);
  ASSERT_EQ(night(memory), 0);
  const Files counted = files_of(memory);
  for (const std::string& file : {kTotals, kConfig, std::string("data/KESTRO.HIS")}) {
    memory.put(backup_path(file), "left by a killed commit");
  }
  EXPECT_EQ(check_status(memory), 0);
  EXPECT_EQ(night(memory), 0);
  EXPECT_TRUE(files_of(memory) == counted) << "more than the backups changed";
}

}  // namespace
}  // namespace kestro
