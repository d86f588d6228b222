/*
 * Runs `kestro --check` on scratch copies of the example board and holds its status, output and
 * warnings against exact texts. A snapshot of the board's tree from before the check is compared
 * with one from after it wherever the check must leave the board untouched. Healthy, broken and
 * suspect boards are covered, the last two by tables of cases whose lambdas damage a fresh copy.
 * In these tables the check ends with 3 when a run would complete with warnings, and with the
 * number of the failing step when it would not complete. Real runs follow where the check's
 * forecast is compared with what a run does.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iostream>

#include "testing/board_builders.h"
#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

// What one check left behind. The first three fields are filled from the finished process;
// `warnings` and `verdict` are then picked out of `out`.
struct CheckRun {
  // Stays -1 only until a result is stored, so an unfilled CheckRun cannot pass for a status of 0.
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> warnings;
  std::string verdict;  // the last line
};

/// Runs `kestro --check` in `board`, its output kept outside the board.
CheckRun run_check(const std::string& board, const std::vector<std::string>& prefix = {}) {
  ScratchDir outside;
  RunResult result = wait_kestro(
      start_kestro(board, outside / "stdout", "", prefix, {"--check"}, outside / "stderr"));
  // Filled by position, so the order of the fields matters: `out` and `err` are both strings, and
  // swapping them in the struct would still compile.
  CheckRun run{result.status, result.output, read_file(outside / "stderr"), {}, {}};
  std::size_t begin = 0;
  // Steps through the newline-ended lines. For "warning: a\ncheck: b\n" the first pass finds `end`
  // at 10 and goes on from 11, the second finds 19, and the search from 20 ends the loop with
  // "check: b" as the verdict. Text after the last newline is not looked at, so a verdict without
  // its line end goes unseen.
  for (std::size_t end; (end = run.out.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string line = run.out.substr(begin, end - begin);
    // Only a line that starts with the prefix counts, and it is stored with the prefix, in the
    // order printed.
    if (line.rfind("warning: ", 0) == 0) run.warnings.push_back(line);
    run.verdict = line;
  }
  return run;
}

/// Writes the board's KESTRO.CFG: the example board's settings, changed by `change`.
void write_config(const std::string& board, void (*change)(ConfigFields&)) {
  // `change` is a plain function pointer, so a lambda passed here may not capture anything.
  ConfigFields fields;
  change(fields);
  write_file(board + "/KESTRO.CFG", config_file_bytes(fields));
}

// Holds the check to both sides of its promise: it changes nothing itself, and the files and sizes
// it announces are those a run then produces. The order matters, since the first check must see a
// board that has never been run and the second one that has been run once.
TEST(Check, ExampleBoardWouldCompleteAndIsLeftAsItWas) {
  ScratchDir board;
  copy_example_board(board.path());
  const TreeSnapshot before = snapshot_tree(board.path());
  CheckRun run = run_check(board.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.warnings, std::vector<std::string>{});
  EXPECT_EQ(run.verdict, "check: a run now would complete");
  // The same eight header lines as a run, then the settings.
  EXPECT_EQ(run.out.substr(0, std::string(kExampleBoardHeader).size()), kExampleBoardHeader);
  // The leading newline ties the match to the start of a line, so the same words in the middle of
  // another line would not do.
  EXPECT_NE(run.out.find("\nKESTRO.CFG line 4 (hours per day): \" 24 \" -> 24\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("\nwould write data/KESTRO.DAT: "), std::string::npos);
  EXPECT_EQ(run.out.find("TODATE.TXT: "), std::string::npos) << "a first run writes no "
                                                                "system-to-date report";
  EXPECT_EQ(tree_changes(before, snapshot_tree(board.path())), "");

  // What it said would be written is what a run then writes.
  RunResult real = run_kestro(board.path());
  // Fatal, because the file sizes read below mean nothing unless the run completed.
  ASSERT_EQ(real.status, 0);
  for (const char* path :
       {"reports/DAILY.TXT", "reports/DAILY.ANS", "data/KESTRO.DAT", "KESTRO.CFG"}) {
    // The size is taken from the file after the run, while the text searched is from the check
    // before it. If DAILY.TXT came out at 120 bytes, the check must have printed "would write
    // reports/DAILY.TXT: 120 bytes". KESTRO.CFG is in the list because a run rewrites it too.
    const std::string line = "\nwould write " + std::string(path) + ": " +
                             std::to_string(read_file(board / path).size()) + " bytes\n";
    EXPECT_NE(run.out.find(line), std::string::npos) << line;
  }

  // A second night's check names all four reports, and still changes nothing.
  const TreeSnapshot after_run = snapshot_tree(board.path());
  CheckRun second = run_check(board.path());
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.warnings, std::vector<std::string>{});
  for (const char* report : {"DAILY.TXT", "DAILY.ANS", "TODATE.TXT", "TODATE.ANS"}) {
    // Only the name is matched this time, up to the colon; no size is compared, as no second run
    // follows.
    EXPECT_NE(second.out.find("\nwould write reports/" + std::string(report) + ": "),
              std::string::npos)
        << report;
  }
  EXPECT_EQ(tree_changes(after_run, snapshot_tree(board.path())), "");
}

// Shared by two cases, since the warning depends on the setting alone: it is expected whether or
// not a file named dataACTIVITY.LOG exists.
const char* const kUnslashedDataDirectory =
    "warning: KESTRO.CFG line 2 (data directory), \"data\", names a directory but does not end "
    "in \"/\", so a run reads dataACTIVITY.LOG and dataKESTRO.DAT, not data/ACTIVITY.LOG and "
    "data/KESTRO.DAT: end it with \"/\"";

// Each row damages a fresh board and states the status, verdict and warnings that the check must
// give, with the tree unchanged afterwards.
TEST(Check, BrokenBoardsGiveTheirStatusAndReasonAndStayAsTheyWere) {
  // The case run as another user needs all three: root, to change owners; setpriv, at either of
  // its usual paths; and a kestro binary that other users may execute.
  const bool as_nobody_possible =
      ::geteuid() == 0 &&
      (::access("/usr/bin/setpriv", X_OK) == 0 || ::access("/bin/setpriv", X_OK) == 0) &&
      others_may_run(std::filesystem::absolute(kestro_binary()));
  struct Case {
    // Shown by SCOPED_TRACE, so a failure inside the loop names its row.
    const char* name;
    // Receives the path of the copied board and may use fatal assertions, which the loop passes
    // on.
    void (*break_board)(const std::string& board);
    bool as_nobody;
    // For a failing board this equals the step number in the verdict, such as 6 for "fail at step
    // 6"; for one that completes with warnings it is 3.
    int status;
    // Holds only the text after "check: a run now would "; the loop adds that start.
    const char* verdict;  // "" for a run that would complete
    // Complete lines with their "warning: " prefix, in printed order. A failing board can have
    // them as well, as the data directory without its slash does.
    std::vector<std::string> warnings;
  } cases[] = {
      {"missing log",
       [](const std::string& b) { std::filesystem::remove(b + "/data/ACTIVITY.LOG"); },
       false,
       6,
       "fail at step 6 (reading the activity log): data/ACTIVITY.LOG: no such file",
       {}},
      {"log a link to a missing file",
       [](const std::string& b) {
         // The log must go first, because create_symlink fails on a name that exists. The relative
         // target is resolved from data/, so it leads to share/ACTIVITY.LOG in the board.
         std::filesystem::remove(b + "/data/ACTIVITY.LOG");
         std::filesystem::create_symlink("../share/ACTIVITY.LOG", b + "/data/ACTIVITY.LOG");
       },
       false,
       6,
       "fail at step 6 (reading the activity log): data/ACTIVITY.LOG: a link to a missing file",
       {}},
      {"missing report directory",
       [](const std::string& b) { std::filesystem::remove_all(b + "/reports"); },
       false,
       7,
       "fail at step 7 (writing the reports): reports/DAILY.TXT: no such directory reports/",
       {}},
      {"24 hours",
       [](const std::string& b) {
         write_config(b, [](ConfigFields& f) { f.hours_per_day = "24 hours"; });
       },
       false,
       4,
       "fail at step 4 (reading KESTRO.CFG): KESTRO.CFG: line 4: \"hours \" follows the hours "
       "per day with no comma between: it would be read as the daily report, and every later "
       "setting would shift by one; remove it",
       {}},
      {"report over the log",
       [](const std::string& b) {
         // The log is read at step 6 and the reports are written at step 7, so the clash is
         // reported as a failure of step 7.
         write_config(b, [](ConfigFields& f) { f.daily_ansi_report_path = "data/ACTIVITY.LOG"; });
       },
       false,
       7,
       "fail at step 7 (writing the reports): data/ACTIVITY.LOG: would overwrite the activity "
       "log",
       {}},
      {"a pipe for a report",
       [](const std::string& b) {
         // Opening a FIFO for writing normally waits for a reader, so a check that opened its
         // report files the usual way would hang here.
         ASSERT_EQ(::mkfifo((b + "/reports/DAILY.ANS").c_str(), 0666), 0);
       },
       false,
       3,
       "",
       {"warning: reports/DAILY.ANS: a FIFO: a run writes it only while something reads it"}},
      {"LF-only log",
       [](const std::string& b) {
         // Dropping the carriage returns turns "\r\n" into "\n" and leaves the text of the lines
         // as it was.
         std::string log = read_file(b + "/data/ACTIVITY.LOG");
         std::erase(log, '\r');
         write_file(b + "/data/ACTIVITY.LOG", log);
       },
       false,
       3,
       "",
       {"warning: data/ACTIVITY.LOG: no carriage return in its first 64 KiB: a log with LF-only "
        "line ends is read in pieces of 255 characters, not line by line, so the night's figures "
        "are not those of its events"}},
      // Run from a directory that holds no board: the verdict names the directory.
      {"no KESTRO.CFG",
       [](const std::string& b) { std::filesystem::remove(b + "/KESTRO.CFG"); },
       false,
       4,
       "fail at step 4 (reading KESTRO.CFG): KESTRO.CFG: no such file in {board}, the current "
       "directory, where a run looks for it",
       {}},
      // A data directory without its "/" runs into every file's name.
      {"data directory without its slash",
       [](const std::string& b) { replace_line(b + "/KESTRO.CFG", 2, "data"); },
       false,
       6,
       "fail at step 6 (reading the activity log): dataACTIVITY.LOG: no such file; "
       "data/ACTIVITY.LOG is there: KESTRO.CFG line 2 (data directory), \"data\", needs a \"/\" "
       "at its end",
       {kUnslashedDataDirectory}},
      {"data directory without its slash, a log under the name run together too",
       [](const std::string& b) {
         replace_line(b + "/KESTRO.CFG", 2, "data");
         // The setting and the file name are joined as they stand, "data" + "ACTIVITY.LOG", so
         // this copy in the board's root is the log a run would find. The failure of the case
         // before therefore becomes a mere warning.
         std::filesystem::copy_file(b + "/data/ACTIVITY.LOG", b + "/dataACTIVITY.LOG");
       },
       false,
       3,
       "",
       {kUnslashedDataDirectory}},
      // The reports of earlier nights, and no KESTRO.DAT where the board kept it.
      {"KESTRO.DAT gone after two nights",
       [](const std::string& b) {
         // Two runs are needed: the first writes no system-to-date report, so after one night
         // there would be no TODATE.TXT to contradict the missing KESTRO.DAT.
         for (int night = 0; night < 2; ++night) ASSERT_EQ(run_kestro(b).status, 0);
         std::filesystem::remove(b + "/data/KESTRO.DAT");
       },
       false,
       3,
       "",
       {"warning: no data/KESTRO.DAT, but reports/TODATE.TXT holds a system-to-date report of "
        "earlier nights: a run starts the totals afresh, making data/KESTRO.DAT from tonight's "
        "log alone"}},
      {"unreadable KESTRO.DAT, checked as another user",
       [](const std::string& b) {
         // The order matters: the tree is handed over first and KESTRO.DAT made afterwards, or the
         // file would end up belonging to the very user who must be refused.
         ASSERT_NO_FATAL_FAILURE(chown_tree(b, kNobody));
         // A KESTRO.DAT of the administrator's that the board's user may not read.
         write_file(b + "/data/KESTRO.DAT", " 0 \r\n");
         ASSERT_EQ(::chown((b + "/data/KESTRO.DAT").c_str(), 0, 0), 0);
         // Mode 0600 leaves reading to the owner, here root, so the check run as the other user is
         // denied.
         ASSERT_EQ(::chmod((b + "/data/KESTRO.DAT").c_str(), 0600), 0);
       },
       true,
       7,
       "fail at step 7 (reading KESTRO.DAT): data/KESTRO.DAT: permission denied",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skips by `continue`, since GTEST_SKIP would leave the whole test and not just this row.
    if (c.as_nobody && !as_nobody_possible) {
      std::cout << "[  SKIPPED ] " << c.name
                << ": needs root, setpriv and a kestro that other users may run\n";
      continue;
    }
    ScratchDir board;
    copy_example_board(board.path());
    // A failed ASSERT inside the lambda returns only from the lambda; this wrapper makes it end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(c.break_board(board.path()));
    // Taken after the damage, so that only what the check itself does can show up as a change.
    const TreeSnapshot before = snapshot_tree(board.path());
    CheckRun run = run_check(board.path(), c.as_nobody ? kAsNobody : std::vector<std::string>{});
    EXPECT_EQ(run.status, c.status);
    // A non-empty verdict gets the common start and has "{board}" replaced by the scratch path. An
    // empty one is built from the number of warnings: one gives "check: a run now would complete,
    // with 1 warning". A failing verdict mentions no count, even if there were warnings.
    EXPECT_EQ(run.verdict,
              *c.verdict ? with_board_directory(std::string("check: a run now would ") + c.verdict,
                                                board.path())
              : c.warnings.empty()
                  ? std::string("check: a run now would complete")
                  : "check: a run now would complete, with " + std::to_string(c.warnings.size()) +
                        " warning" + (c.warnings.size() == 1 ? "" : "s"));
    EXPECT_EQ(run.warnings, c.warnings);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(tree_changes(before, snapshot_tree(board.path())), "");
  }
}

/// `warning` as a real run writes it on standard error.
std::string run_warning(const std::string& warning) { return "kestro: warning: " + warning + "\n"; }

// Follows each suspect board through a check, two nights' runs and a last check, to show that both
// modes warn in the same words and that warnings end once a run has rewritten the faulty setting.
TEST(Check, SuspectBoardsAreWarnedOfByTheCheckAndByEveryRunThatStillMeetsThem) {
  // The common end of the warnings for hours that are read as 0; the row with 25 hours spells out
  // its own text, as its number differs.
  const std::string hours_range =
      "-> 0: no number of hours a day (above 0, at most 24): the usage percentage is taken of "
      "it, and it stays in the file";
  struct Case {
    const char* name;
    void (*change)(const std::string& board);
    // Bare texts without a prefix, because the two modes frame them differently: the check prints
    // "warning: " before them on standard output, a run "kestro: warning: " on standard error.
    std::vector<std::string> warnings;  // of the check, and of the first night's run
    std::vector<std::string> second_night;
  } cases[] = {
      {"hours per day in words",
       [](const std::string& b) { replace_line(b + "/KESTRO.CFG", 4, "twenty-four"); },
       {"KESTRO.CFG line 4 (hours per day): \"twenty-four\" -> 0: no number, read as 0; the run "
        "saves \" 0 \" in its place",
        "KESTRO.CFG line 4 (hours per day): \"twenty-four\" " + hours_range},
       {"KESTRO.CFG line 4 (hours per day): \" 0 \" " + hours_range}},
      {"a tab before the hours",
       [](const std::string& b) { replace_line(b + "/KESTRO.CFG", 4, "\t24"); },
       {"KESTRO.CFG line 4 (hours per day): \"\\x0924\" -> 0: a tab before the number, where "
        "only spaces may stand, so no number is read; the run saves \" 0 \" in its place",
        "KESTRO.CFG line 4 (hours per day): \"\\x0924\" " + hours_range},
       {"KESTRO.CFG line 4 (hours per day): \" 0 \" " + hours_range}},
      {"more hours than a day has",
       [](const std::string& b) { replace_line(b + "/KESTRO.CFG", 4, " 25 "); },
       {"KESTRO.CFG line 4 (hours per day): \" 25 \" -> 25: no number of hours a day (above 0, "
        "at most 24): the usage percentage is taken of it, and it stays in the file"},
       {"KESTRO.CFG line 4 (hours per day): \" 25 \" -> 25: no number of hours a day (above 0, "
        "at most 24): the usage percentage is taken of it, and it stays in the file"}},
      {"infinity",
       [](const std::string& b) { replace_line(b + "/KESTRO.CFG", 9, "inf"); },
       {"KESTRO.CFG line 9 (kept value): \"inf\" -> 0: no number, read as 0; the run saves \" 0 "
        "\" in its place"},
       {}},
      {"not a number",
       [](const std::string& b) { replace_line(b + "/KESTRO.CFG", 9, "nan"); },
       {"KESTRO.CFG line 9 (kept value): \"nan\" -> 0: no number, read as 0; the run saves \" 0 "
        "\" in its place"},
       {}},
      {"past the largest number",
       [](const std::string& b) { replace_line(b + "/KESTRO.CFG", 9, "1e999"); },
       {"KESTRO.CFG line 9 (kept value): \"1e999\" -> 0: no number, read as 0; the run saves "
        "\" 0 \" in its place"},
       {}},
      {"lines 9 and 10 as one",
       [](const std::string& b) {
         const std::string config = read_file(b + "/KESTRO.CFG");
         write_file(b + "/KESTRO.CFG", config.substr(0, config.rfind(" 0 \r\n") - 2) + "0 \r\n");
       },
       {"KESTRO.CFG line 9: more text after the kept value number: \"0\" is read as the last "
        "call day, and every later setting shifts by one; the run saves the settings as read, "
        "one a line",
        "KESTRO.CFG has 9 lines, not ten (one setting a line)"},
       {}},
      {"a comma in a report's path",
       [](const std::string& b) {
         replace_line(b + "/KESTRO.CFG", 5, "reports/DAILY.TXT,reports/OLD.TXT");
       },
       {"KESTRO.CFG line 5: a comma outside quotes ends the setting there, and what follows it "
        "is read as the next setting; the run saves the settings as read, one a line",
        "KESTRO.CFG line 8 (kept value): \"reports/TODATE.ANS\" -> 0: a text where the shift "
        "puts a number; the run saves \" 0 \" in its place, and the text is lost",
        "KESTRO.CFG: from line 10 on nothing is read, and the run's rewrite drops it"},
       {}},
      {"a last call day past any month",
       [](const std::string& b) { replace_line(b + "/KESTRO.CFG", 10, " 45 "); },
       {"KESTRO.CFG line 10 (last call day): \" 45 \" -> 45: no day of a month (0 to 31); the run "
        "saves the day of the last call it counts in its place"},
       {}},
      {"an eleventh line",
       [](const std::string& b) {
         write_file(b + "/KESTRO.CFG", read_file(b + "/KESTRO.CFG") + "spare\r\n");
       },
       {"KESTRO.CFG has 11 lines, not ten (one setting a line): from line 11 on nothing is read, "
        "and the run's rewrite drops it"},
       {}},
      {"LF-only log",
       [](const std::string& b) {
         std::string log = read_file(b + "/data/ACTIVITY.LOG");
         std::erase(log, '\r');
         // A run rewrites KESTRO.CFG but leaves this log as it is, so the same warning is due on
         // the second night.
         write_file(b + "/data/ACTIVITY.LOG", log);
       },
       {"data/ACTIVITY.LOG: no carriage return in its first 64 KiB: a log with LF-only line ends "
        "is read in pieces of 255 characters, not line by line, so the night's figures are not "
        "those of its events"},
       {"data/ACTIVITY.LOG: no carriage return in its first 64 KiB: a log with LF-only line ends "
        "is read in pieces of 255 characters, not line by line, so the night's figures are not "
        "those of its events"}},
      {"log without its header line",
       [](const std::string& b) {
         const std::string log = read_file(b + "/data/ACTIVITY.LOG");
         // Drops everything up to and including the first "\r\n", so the second line becomes the
         // first. This relies on the log having CRLF line ends.
         write_file(b + "/data/ACTIVITY.LOG", log.substr(log.find("\r\n") + 2));
       },
       {"data/ACTIVITY.LOG: its first line has no date (MM-DD-YY) in columns 46-53, so the "
        "period starts on whatever stands there (day and year 0 where no number does), and a "
        "board's first run keeps that start in KESTRO.DAT for good"},
       {"data/ACTIVITY.LOG: its first line has no date (MM-DD-YY) in columns 46-53, so the "
        "period starts on whatever stands there (day and year 0 where no number does), and a "
        "board's first run keeps that start in KESTRO.DAT for good"}},
      {"one report file under two spellings",
       [](const std::string& b) {
         // With the file in place before the check, both spellings lead to an existing file. The
         // next case uses the same spelling twice and does without this.
         write_file(b + "/reports/DAILY.TXT", "");
         replace_line(b + "/KESTRO.CFG", 8, "reports/./DAILY.TXT");
       },
       {"the daily report and the ANSI system-to-date report are one file, "
        "\"reports/DAILY.TXT\": the later report replaces the earlier"},
       {"the daily report and the ANSI system-to-date report are one file, "
        "\"reports/DAILY.TXT\": the later report replaces the earlier"}},
      {"two reports in one file",
       [](const std::string& b) { replace_line(b + "/KESTRO.CFG", 8, "reports/DAILY.TXT"); },
       {"the daily report and the ANSI system-to-date report are one file, "
        "\"reports/DAILY.TXT\": the later report replaces the earlier"},
       {"the daily report and the ANSI system-to-date report are one file, "
        "\"reports/DAILY.TXT\": the later report replaces the earlier"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir board;
    copy_example_board(board.path());
    ASSERT_NO_FATAL_FAILURE(c.change(board.path()));

    // The check has to come before the first run, whose rewrite of KESTRO.CFG would remove some of
    // the mistakes.
    CheckRun check = run_check(board.path());
    // Every row lists at least one warning, so 3 is right for the whole table.
    EXPECT_EQ(check.status, 3);
    std::vector<std::string> shown;
    for (const std::string& warning : c.warnings) shown.push_back("warning: " + warning);
    EXPECT_EQ(check.warnings, shown);
    EXPECT_EQ(check.verdict, "check: a run now would complete, with " +
                                 std::to_string(c.warnings.size()) +
                                 (c.warnings.size() == 1 ? " warning" : " warnings"));

    // The run does its work as ever, and says the same after it.
    FullRun first = run_kestro_full(board.path());
    // Unlike the check, a run that completes with warnings still ends with 0.
    EXPECT_EQ(first.status, 0);
    std::string expected;
    for (const std::string& warning : c.warnings) expected += run_warning(warning);
    // Compares the whole of standard error, so an extra line, a missing one or a different order
    // fails.
    EXPECT_EQ(first.err, expected);
    EXPECT_TRUE(file_exists(board / "data/KESTRO.DAT"));

    // The next night the rewritten KESTRO.CFG has lost some mistakes and kept others.
    FullRun second = run_kestro_full(board.path());
    EXPECT_EQ(second.status, 0);
    // The string is used again for the second night; without clearing it the first night's
    // warnings would be expected too.
    expected.clear();
    for (const std::string& warning : c.second_night) expected += run_warning(warning);
    EXPECT_EQ(second.err, expected);
    // After two nights the check must agree with the second run: 0 for a board like the "1e999"
    // one, which the rewrite has mended, and 3 for one like " 25 ", which keeps its fault.
    EXPECT_EQ(run_check(board.path()).status, c.second_night.empty() ? 0 : 3);
  }
}

}  // namespace
}  // namespace kestro::e2e
