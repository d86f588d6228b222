// KESTRO.HIS and KESTRO.DAT go together: each record names the totals its night left, and
// a run whose KESTRO.DAT is not the one the last record names stops before it counts
// anything. Run on the real binary under a frozen clock, as the nights of a board go.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "testing/board_builders.h"
#include "testing/text_lines.h"
#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

using test::lines_of;

/// Writes the board's log: `nights` days of the example's events from `first_date`.
/// Logs of one first date and more nights begin with the bytes of those of fewer.
void write_log(const std::string& board, const std::string& first_date, int nights) {
  const std::string command = "python3 '" + source_dir() + "/example/make_activity_log.py' -o '" +
                              board + "/data/ACTIVITY.LOG' --first-date " + first_date +
                              " --nights " + std::to_string(nights) + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

/// The run time of the history's last record, its first field.
std::string last_run_time(const std::string& board) {
  const std::vector<std::string> rows = lines_of(read_file(board + "/data/KESTRO.HIS"), "\r\n");
  return rows.empty() ? "" : rows.back().substr(0, rows.back().find(','));
}

std::string calls_to_date(const std::string& board) {
  return totals_field(read_file(board + "/data/KESTRO.DAT"), "calls_2400");
}

/// A board with a history after two nights of one growing log, night 1's KESTRO.HIS and
/// KESTRO.DAT kept as the nightly backup would have them, and night 3's log in place.
struct TwoNights {
  ScratchDir scratch;
  std::string board = scratch / "board";
  std::string his_1, dat_1, his_2, dat_2;

  TwoNights() {
    copy_example_board(board);
    write_file(board + "/data/KESTRO.HIS", "");
    write_log(board, "2026-12-23", 1);
    EXPECT_EQ(run_kestro_at(board, "2026-12-24 05:00:00").status, 0);
    his_1 = read_file(board + "/data/KESTRO.HIS");
    dat_1 = read_file(board + "/data/KESTRO.DAT");
    write_log(board, "2026-12-23", 2);
    EXPECT_EQ(run_kestro_at(board, "2026-12-25 05:00:00").status, 0);
    his_2 = read_file(board + "/data/KESTRO.HIS");
    dat_2 = read_file(board + "/data/KESTRO.DAT");
    write_log(board, "2026-12-23", 3);
  }
};

constexpr const char* kNight3 = "2026-12-26 05:00:00";

/// KESTRO.DAT as the board holds it after night 3 when nothing went wrong.
std::string untroubled_third_night() {
  TwoNights nights;
  EXPECT_EQ(run_kestro_at(nights.board, kNight3).status, 0);
  return read_file(nights.board + "/data/KESTRO.DAT");
}

std::string ways_out(const std::string& run_time, bool missing) {
  return " for its last night (" + run_time + "): put that night's KESTRO.DAT back, " +
         (missing ? "or " : "") + "move data/KESTRO.HIS aside to start a new history" +
         (missing ? "" : ", or run kestro --accept-totals to go on from this one");
}

TEST(HistoryTotals, AKestroDatThatIsNotTheHistorysStopsTheRunBeforeAnythingIsCounted) {
  if (libfaketime_path().empty()) GTEST_SKIP() << "libfaketime is not installed";
  const std::string expected_totals = untroubled_third_night();
  ScratchDir elsewhere;
  const std::string other_board = elsewhere / "other";
  copy_example_board(other_board);
  write_file(other_board + "/data/KESTRO.HIS", "");
  write_log(other_board, "2026-11-01", 2);
  ASSERT_EQ(run_kestro_at(other_board, "2026-11-03 05:00:00").status, 0);

  const struct {
    const char* name;
    std::string TwoNights::*his;  // what KESTRO.HIS is made
    std::string TwoNights::*dat;  // and KESTRO.DAT; null: removed
    bool from_other_board;
  } cases[] = {
      // Counted from night 1's record, night 2's bytes would be counted again.
      {"KESTRO.HIS alone put back from last night's backup", &TwoNights::his_1, &TwoNights::dat_2,
       false},
      // Found the same log as recorded, night 2 would be lost for good.
      {"KESTRO.DAT alone put back from last night's backup", &TwoNights::his_2, &TwoNights::dat_1,
       false},
      {"a KESTRO.HIS copied from another board", nullptr, &TwoNights::dat_2, true},
      // Not a first run: the history says which totals its nights went into.
      {"KESTRO.DAT missing beside a record that names one", &TwoNights::his_2, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoNights nights;
    write_file(nights.board + "/data/KESTRO.HIS",
               c.from_other_board ? read_file(other_board + "/data/KESTRO.HIS") : nights.*c.his);
    if (c.dat) {
      write_file(nights.board + "/data/KESTRO.DAT", nights.*c.dat);
    } else {
      std::filesystem::remove(nights.board + "/data/KESTRO.DAT");
    }
    const std::string reason =
        std::string(c.dat ? "not the one" : "no such file, where it should be the one") +
        " data/KESTRO.HIS names" + ways_out(last_run_time(nights.board), !c.dat);

    const TreeSnapshot before = snapshot_tree(nights.board);
    const FullRun run = run_kestro_at(nights.board, kNight3);
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.err, "kestro: reading KESTRO.DAT: data/KESTRO.DAT: " + reason + " (status 7)\n");
    EXPECT_EQ(tree_changes(before, snapshot_tree(nights.board)), "");
    const FullRun check = run_kestro_at(nights.board, kNight3, {"--check"});
    EXPECT_EQ(check.status, 7);
    EXPECT_NE(check.out.find("\ncheck: a run now would fail at step 7 (reading KESTRO.DAT): "
                             "data/KESTRO.DAT: " +
                             reason + "\n"),
              std::string::npos)
        << check.out;
    EXPECT_EQ(tree_changes(before, snapshot_tree(nights.board)), "");

    // The board's own two files put back: the night is counted once, nothing lost.
    write_file(nights.board + "/data/KESTRO.HIS", nights.his_2);
    write_file(nights.board + "/data/KESTRO.DAT", nights.dat_2);
    EXPECT_EQ(run_kestro_at(nights.board, kNight3).status, 0);
    EXPECT_EQ(read_file(nights.board + "/data/KESTRO.DAT"), expected_totals);
  }
}

// The totals file's reading allows its spare text and its layout to be edited by hand:
// the same numbers are the same totals.
TEST(HistoryTotals, AHandEditOfTheSpareTextOrTheLayoutIsNoMismatch) {
  if (libfaketime_path().empty()) GTEST_SKIP() << "libfaketime is not installed";
  const std::string expected_totals = untroubled_third_night();
  TwoNights nights;
  std::string edited;
  const std::vector<std::string> fields = totals_fields(nights.dat_2);
  // The spare text (the month the totals began in) edited to a note: no month, no matter.
  ASSERT_EQ(fields.at(22), "12");
  for (std::size_t k = 0; k < fields.size(); ++k) {
    edited += (edited.empty() ? "" : "\n") + (k == 22 ? "\"hand note\"" : fields[k]);
  }
  write_file(nights.board + "/data/KESTRO.DAT", edited + "\n");
  const FullRun run = run_kestro_at(nights.board, kNight3);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string expected = expected_totals;
  expected.replace(expected.rfind("\r\n12, ") + 2, 2, "hand note");
  EXPECT_EQ(read_file(nights.board + "/data/KESTRO.DAT"), expected);
}

TEST(HistoryTotals, AcceptedTotalsAreTheOnesTheNextRunGoesOnFrom) {
  if (libfaketime_path().empty()) GTEST_SKIP() << "libfaketime is not installed";
  const std::string untroubled = untroubled_third_night();
  TwoNights nights;
  const std::string dat = nights.board + "/data/KESTRO.DAT";
  const std::string his = nights.board + "/data/KESTRO.HIS";
  // The operator corrects the calls at 2400 baud by hand: five more.
  const std::string calls = calls_to_date(nights.board);
  std::string corrected = nights.dat_2;
  corrected.replace(corrected.find(" , " + calls + " , ") + 3, calls.size(),
                    std::to_string(std::stoi(calls) + 5));
  write_file(dat, corrected);
  EXPECT_EQ(run_kestro_at(nights.board, kNight3).status, 7);

  const TreeSnapshot before = snapshot_tree(nights.board);
  const std::string night_2 = last_run_time(nights.board);
  const FullRun accept = run_kestro_at(nights.board, kNight3, {"--accept-totals"});
  EXPECT_EQ(accept.status, 0) << accept.err;
  EXPECT_EQ(accept.out, "");
  EXPECT_EQ(accept.err,
            "kestro: accepted data/KESTRO.DAT as the totals of data/KESTRO.HIS's "
            "last night (" +
                night_2 + ")\n");
  // Only the last record's totals_digest changed; nothing was counted, no report written,
  // KESTRO.DAT and KESTRO.CFG are as they were.
  const std::string accepted = read_file(his);
  // The digest is the 46th field of the last row, whose fields need no quotes.
  std::size_t digest_at = nights.his_2.rfind("\r\n", nights.his_2.size() - 3) + 2;
  for (int k = 0; k < 45; ++k) digest_at = nights.his_2.find(',', digest_at) + 1;
  const std::size_t digest_end = nights.his_2.find(',', digest_at);
  EXPECT_EQ(accepted.substr(0, digest_at), nights.his_2.substr(0, digest_at));
  EXPECT_TRUE(std::regex_match(accepted.substr(digest_at, 32), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(accepted.substr(digest_at + 32), nights.his_2.substr(digest_end));
  EXPECT_NE(accepted, nights.his_2);
  TreeSnapshot after = snapshot_tree(nights.board);
  EXPECT_EQ(after["data/KESTRO.DAT"].bytes, corrected);
  EXPECT_EQ(after["KESTRO.CFG"].bytes, before.at("KESTRO.CFG").bytes);
  for (const char* report : {"reports/DAILY.TXT", "reports/TODATE.TXT", "reports/DAILY.ANS"}) {
    EXPECT_EQ(after[report], before.at(report)) << report;
  }

  // Accepted once is accepted: a second time writes nothing.
  const FullRun again = run_kestro_at(nights.board, kNight3, {"--accept-totals"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err,
            "kestro: nothing to accept: data/KESTRO.DAT is the one data/KESTRO.HIS "
            "names; nothing written\n");
  EXPECT_EQ(tree_changes(after, snapshot_tree(nights.board)), "");

  // The next night goes on from the corrected totals: night 3 counted once, on top of them.
  const FullRun next = run_kestro_at(nights.board, kNight3);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(std::stoi(calls_to_date(nights.board)),
            std::stoi(totals_field(untroubled, "calls_2400")) + 5);
  EXPECT_EQ(lines_of(read_file(his), "\r\n").size(), 4u);
}

// Histories written by earlier versions (tests/data): kestro 1.0.0's, before the
// totals_digest column; 1.1.0's, before first_call_date; one that ends with
// first_call_date; and one with the calls by hour. Each reads, its records are taken as they are,
// and the next commit writes today's header with every old row byte for byte and the columns it
// lacks empty.
TEST(HistoryTotals, TheHistoriesOfEarlierVersionsAreReadAndExtended) {
  if (libfaketime_path().empty()) GTEST_SKIP() << "libfaketime is not installed";
  std::string hours;
  for (int h = 0; h < 24; ++h)
    hours += ",calls_hour_" + std::string(h < 10 ? "0" : "") + std::to_string(h);
  hours += ",calls_no_hour";
  const struct {
    const char* directory;
    std::string added;  // the header's columns after the fixture's
    const char* month;  // the start month its KESTRO.DAT keeps
  } fixtures[] = {
      {"history-1.x", ",totals_digest,first_call_date" + hours, ""},
      {"history-1.1.0", ",first_call_date" + hours, ""},
      {"history-first-call-date", hours, "12"},
      {"history-calls-by-hour", "", "12"},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.directory);
    ScratchDir scratch;
    const std::string board = scratch / "board";
    copy_example_board(board);
    const std::string fixture = copy_kept_board(board, f.directory);
    const std::string old_history = read_file(fixture + "KESTRO.HIS");
    const std::string old_log = read_file(fixture + "ACTIVITY.LOG");
    const std::vector<std::string> old_rows = lines_of(old_history, "\r\n");
    ASSERT_EQ(old_rows.size(), 4u);
    const auto lacked = static_cast<std::size_t>(std::count(f.added.begin(), f.added.end(), ','));

    // The log its last record names: nothing new, nothing written.
    add_lock_files(board);
    TreeSnapshot before = snapshot_tree(board);
    const FullRun same = run_kestro_at(board, "2026-12-27 05:00:00");
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.err, "kestro: nothing new in data/ACTIVITY.LOG since " +
                            old_rows.back().substr(0, 25) +
                            ": its 1604 bytes were counted then; nothing written\n");
    EXPECT_EQ(tree_changes(before, snapshot_tree(board)), "");
    for (const char* view : {"--history", "--history=json", "--history=ansi", "--history=hours",
                             "--history=ansi-hours"}) {
      EXPECT_EQ(run_kestro_at(board, "", {view}).status, 0) << view;
    }
    EXPECT_EQ(run_kestro_at(board, "", {"--history=csv"}).out, old_history);
    // Nights of a record without the first call's date are dated by their run, marked.
    const std::string table = run_kestro_at(board, "", {"--history"}).out;
    const bool dated = f.added.find("first_call_date") == std::string::npos;
    EXPECT_NE(table.find(dated ? "\n2026-12-25  " : "\n2026-12-26* "), std::string::npos) << table;

    // The log grown: the new bytes counted on top of the old totals.
    write_log(board, "2026-12-25", 2);
    ASSERT_EQ(read_file(board + "/data/ACTIVITY.LOG").substr(0, old_log.size()), old_log);
    const float calls_before = std::stof(calls_to_date(board));
    const FullRun grown = run_kestro_at(board, "2026-12-27 05:00:00");
    EXPECT_EQ(grown.status, 0) << grown.err;
    EXPECT_EQ(grown.err, "");
    const std::string history = read_file(board + "/data/KESTRO.HIS");
    const std::vector<std::string> rows = lines_of(history, "\r\n");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], old_rows[0] + f.added);
    for (std::size_t i = 1; i < old_rows.size(); ++i) {
      EXPECT_EQ(rows[i], old_rows[i] + std::string(lacked, ','));
    }
    // The grown log's new bytes begin with the calls of the 26th.
    EXPECT_TRUE(std::regex_search(
        rows[4], std::regex("^2026-12-27T.*,[0-9a-f]{32},2026-12-26(,[0-9]+){25}$")))
        << rows[4];
    const std::vector<std::string> record = totals_fields(rows[4]);
    EXPECT_EQ(std::stof(calls_to_date(board)), calls_before + std::stof(record[3]));
    // The start month stays what the file kept, a month or none.
    EXPECT_EQ(totals_fields(read_file(board + "/data/KESTRO.DAT")).at(22), f.month);

    // And it goes on night after night under today's header.
    write_log(board, "2026-12-25", 3);
    EXPECT_EQ(run_kestro_at(board, "2026-12-28 05:00:00").status, 0);
    const std::string extended = read_file(board + "/data/KESTRO.HIS");
    EXPECT_EQ(extended.substr(0, history.size()), history);
    EXPECT_EQ(lines_of(extended, "\r\n").size(), 6u);
  }
}

}  // namespace
// A history with the calls by hour of day, as the first version that kept them wrote it:
// it reads, its views show its nights' hours, and the next night goes on under the same
// header with every old row byte for byte.
TEST(HistoryTotals, TheHistoryWithCallsByHourIsReadAndExtended) {
  if (libfaketime_path().empty()) GTEST_SKIP() << "libfaketime is not installed";
  ScratchDir scratch;
  const std::string board = scratch / "board";
  copy_example_board(board);
  const std::string fixture = copy_kept_board(board, "history-calls-by-hour");
  const std::string old_history = read_file(fixture + "KESTRO.HIS");
  ASSERT_EQ(lines_of(old_history, "\r\n").size(), 4u);
  EXPECT_EQ(run_kestro_at(board, "", {"--history=csv"}).out, old_history);
  // The three nights' 8, 9 and 7 calls; the second night's hour 0 and two without an hour.
  const FullRun hours = run_kestro_at(board, "", {"--history=hours"});
  EXPECT_EQ(hours.status, 0) << hours.err;
  EXPECT_EQ(hours.out.substr(0, hours.out.find('\n')),
            "Calls by hour of day, the last 3 nights: 2026-12-23 to 2026-12-25");
  for (const char* row :
       {"\n00:00-00:59                 1    4.2%\n", "\n07:00-07:59                 2    8.3%\n",
        "\n01:00-01:59                 0    0.0%\n", "\nNo readable hour            2    8.3%\n",
        "\nAll calls                  24\n"}) {
    EXPECT_NE(hours.out.find(row), std::string::npos) << row << hours.out;
  }
  EXPECT_EQ(run_kestro_at(board, "", {"--history=ansi-hours"}).status, 0);

  // The log grown: the next record has the hours of the new bytes, the old rows stay.
  write_log(board, "2026-12-25", 2);
  const FullRun grown = run_kestro_at(board, "2026-12-27 05:00:00");
  EXPECT_EQ(grown.status, 0) << grown.err;
  const std::string history = read_file(board + "/data/KESTRO.HIS");
  EXPECT_EQ(history.substr(0, old_history.size()), old_history);
  const std::vector<std::string> rows = lines_of(history, "\r\n");
  ASSERT_EQ(rows.size(), 5u);
  const std::vector<std::string> record = totals_fields(rows[4]);
  ASSERT_GE(record.size(), 25u);
  double by_hour = 0;
  for (std::size_t k = record.size() - 25; k < record.size(); ++k) by_hour += std::stod(record[k]);
  EXPECT_EQ(by_hour, std::stod(record[2]) + std::stod(record[3]) + std::stod(record[4]) +
                         std::stod(record[5]));
  EXPECT_GT(by_hour, 0);
}

}  // namespace kestro::e2e
