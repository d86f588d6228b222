// A week of nights on a board that keeps a history, run on the real binary under a frozen
// clock: the records and every view of them held to each night's daily report.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/text_lines.h"
#include "tests/e2e_support.h"
#include "totals/history_file.h"

namespace kestro::e2e {
namespace {

using test::lines_of;

/// The number that follows `label` in a plain report.
double number_after(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << label << " in the report";
    return -1;
  }
  return std::strtod(report.c_str() + at + label.size(), nullptr);
}

/// The hours of use of a plain report's period line.
double hours_of_use(const std::string& report) {
  const std::size_t at = report.find(" Hours of use");
  std::size_t begin = report.rfind(' ', at - 1);
  return std::strtod(report.c_str() + begin, nullptr);
}

std::vector<std::string> fields_of(const std::string& row) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (std::size_t comma; (comma = row.find(',', at)) != std::string::npos; at = comma + 1) {
    fields.push_back(row.substr(at, comma - at));
  }
  fields.push_back(row.substr(at));
  return fields;
}

/// Writes the night's log: `calls_days` days of the example's events from `date`, or the
/// header line alone (a night without a call) for 0.
void write_night_log(const std::string& board, const std::string& date, int call_days) {
  const std::string log = board + "/data/ACTIVITY.LOG";
  const std::string command = "python3 '" + source_dir() + "/example/make_activity_log.py' -o '" +
                              log + "' --first-date " + date + " --nights " +
                              std::to_string(call_days == 0 ? 1 : call_days);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  if (call_days == 0) {
    const std::string bytes = read_file(log);
    write_file(log, bytes.substr(0, bytes.find("\r\n") + 2));
  }
}

/// What a night's daily report says, as the history table shows it.
struct DailyFigures {
  std::string date;
  double calls, new_users, hours, downloads, uploads, messages, doors;
};

/// The start of a plain report's period, "  From Dec 14 26", as "2026-12-14".
std::string period_start(const std::string& report) {
  const std::size_t at = report.find("  From ");
  if (at == std::string::npos) return "no period line";
  const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const int month = static_cast<int>(months.find(report.substr(at + 7, 3)) / 3 % 12) + 1;
  const int day = std::atoi(report.substr(at + 11, 2).c_str()) % 100;
  char text[16];
  std::snprintf(text, sizeof text, "-%02d-%02d", month, day);
  return "20" + report.substr(at + 14, 2) + text;
}

/// A night's figures as its daily report says them; dated as the views date it: by its
/// first call (the log's start, in these logs) or where it has none by `run_date`, marked.
DailyFigures daily_figures(const std::string& run_date, const std::string& report) {
  const double calls = number_after(report, "TOTAL calls:");
  return {calls > 0 ? period_start(report) : run_date + "*",
          number_after(report, "TOTAL calls:"),
          number_after(report, "New Users"),
          hours_of_use(report),
          number_after(report, "Downloaded Files"),
          number_after(report, "Uploaded Files"),
          number_after(report, "Messages Public") + number_after(report, "Messages Pvt") +
              number_after(report, "Comments"),
          number_after(report, "Doors Use")};
}

TEST(History, AWeekOfNightsIsRecordedAndShownAsTheDailyReportsSayIt) {
  if (libfaketime_path().empty()) GTEST_SKIP() << "libfaketime is not installed";
  ScratchDir scratch;
  const std::string board = scratch / "board";
  const std::string plain = scratch / "plain";
  copy_example_board(board);
  copy_example_board(plain);
  write_file(board + "/data/KESTRO.HIS", "");

  const char* dates[] = {"2026-12-24", "2026-12-25", "2026-12-26", "2026-12-27",
                         "2026-12-28", "2026-12-29", "2026-12-30"};
  // Each night's log begins on the evening before its run, the first night's in the
  // year before.
  const char* evenings[] = {"2025-12-31", "2026-12-24", "2026-12-25", "2026-12-26",
                            "2026-12-27", "2026-12-28", "2026-12-29"};
  // Night 4 has no call at all.
  const int call_days[] = {1, 2, 3, 0, 1, 3, 2};
  std::vector<DailyFigures> week;
  std::string history_before;
  for (int night = 0; night < 7; ++night) {
    SCOPED_TRACE(dates[night]);
    const std::string time = std::string(dates[night]) + " 05:00:00";
    for (const std::string& dir : {board, plain})
      write_night_log(dir, evenings[night], call_days[night]);

    if (night == 2) {
      // A failed night (the log cannot be read) adds nothing and changes nothing.
      std::filesystem::rename(board + "/data/ACTIVITY.LOG", board + "/data/ACTIVITY.OLD");
      const TreeSnapshot before = snapshot_tree(board);
      EXPECT_EQ(run_kestro_at(board, time).status, 6);
      EXPECT_EQ(tree_changes(before, snapshot_tree(board)), "");
      std::filesystem::rename(board + "/data/ACTIVITY.OLD", board + "/data/ACTIVITY.LOG");
    }

    const FullRun on = run_kestro_at(board, time);
    ASSERT_EQ(on.status, 0) << on.err;
    ASSERT_EQ(run_kestro_at(plain, time).status, 0);
    // The history changes nothing else: every file of the board is the one the same night
    // writes on a board without a history.
    for (const char* file : {"reports/DAILY.TXT", "reports/DAILY.ANS", "reports/TODATE.TXT",
                             "reports/TODATE.ANS", "data/KESTRO.DAT", "KESTRO.CFG"}) {
      EXPECT_EQ(read_file(board + "/" + file), read_file(plain + "/" + file)) << file;
    }
    EXPECT_FALSE(file_exists(plain + "/data/KESTRO.HIS"));

    const std::string history = read_file(board + "/data/KESTRO.HIS");
    // One record more, the earlier bytes as they were.
    const std::string kept = history_before.empty() ? "" : history_before;
    EXPECT_EQ(history.substr(0, kept.size()), kept);
    const std::vector<std::string> rows = lines_of(history, "\r\n");
    ASSERT_EQ(rows.size(), night + 2u);
    EXPECT_EQ(history.back(), '\n');
    const std::vector<std::string> header = fields_of(rows[0]);
    const std::vector<std::string> record = fields_of(rows.back());
    ASSERT_EQ(record.size(), header.size());
    auto field = [&](const std::string& name) {
      for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) return record[i];
      }
      ADD_FAILURE() << "no column " << name;
      return std::string();
    };
    // faketime starts the clock at 05:00:00 and lets it run.
    EXPECT_TRUE(std::regex_match(field("run_time"),
                                 std::regex(std::string(dates[night]) + "T05:00:0[0-9]\\+00:00")))
        << field("run_time");
    const std::string daily = read_file(board + "/reports/DAILY.TXT");
    week.push_back(daily_figures(dates[night], daily));
    const DailyFigures& today = week.back();
    EXPECT_EQ(std::stod(field("calls_2400")) + std::stod(field("calls_1200")) +
                  std::stod(field("calls_300")) + std::stod(field("local_logons")),
              today.calls);
    EXPECT_EQ(std::stod(field("new_users")), today.new_users);
    EXPECT_EQ(std::stod(field("downloaded_files")), today.downloads);
    EXPECT_EQ(std::stod(field("door_use")), today.doors);
    EXPECT_NEAR(std::stod(field("minutes_used")) / 60, today.hours, 0.005);
    EXPECT_EQ(std::stoull(field("log_bytes")),
              std::filesystem::file_size(board + "/data/ACTIVITY.LOG"));
    EXPECT_TRUE(std::regex_match(field("log_digest"), std::regex("[0-9a-f]{32}")));
    const std::string month_day = std::string(evenings[night]).substr(5, 2) + "-" +
                                  std::string(evenings[night]).substr(8, 2) + "-" +
                                  std::string(evenings[night]).substr(2, 2);
    EXPECT_EQ(field("log_start"), month_day);
    // The night is dated by its first call, the evening before the run.
    EXPECT_EQ(field("first_call_date"), call_days[night] == 0 ? "" : evenings[night]);
    if (call_days[night] > 0) {
      EXPECT_EQ(today.date, evenings[night]);
    }
    history_before = history;
  }
  EXPECT_EQ(week[3].calls, 0);

  // The table: a header and one row a night, each as that night's daily report says.
  const FullRun table = run_kestro_full(board, {"--history"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.err, "");
  const std::vector<std::string> rows = lines_of(table.out, "\n");
  ASSERT_EQ(rows.size(), 8u) << table.out;
  for (const std::string& row : rows) EXPECT_LE(row.size(), 80u) << row;
  for (int night = 0; night < 7; ++night) {
    const DailyFigures& d = week[night];
    std::istringstream row(rows[night + 1]);
    std::string date;
    double calls, new_users, minutes, hours, downloads, uploads, messages, doors;
    row >> date >> calls >> new_users >> minutes >> hours >> downloads >> uploads >> messages >>
        doors;
    SCOPED_TRACE(rows[night + 1]);
    EXPECT_EQ(date, d.date);
    EXPECT_EQ(calls, d.calls);
    EXPECT_EQ(new_users, d.new_users);
    EXPECT_NEAR(hours, d.hours, 0.051);
    EXPECT_EQ(downloads, d.downloads);
    EXPECT_EQ(uploads, d.uploads);
    EXPECT_EQ(messages, d.messages);
    EXPECT_EQ(doors, d.doors);
  }
  EXPECT_EQ(run_kestro_full(board, {"--history=all"}).out, table.out);
  // CSV: the file as it is. JSON: one object a night, numbers as numbers.
  EXPECT_EQ(run_kestro_full(board, {"--history=csv"}).out, read_file(board + "/data/KESTRO.HIS"));
  const std::string json = run_kestro_full(board, {"--history=json"}).out;
  const std::vector<std::string> objects = lines_of(json, "\n");
  ASSERT_EQ(objects.size(), 9u) << json;
  EXPECT_EQ(objects.front(), "[");
  EXPECT_EQ(objects.back(), "]");
  for (int night = 0; night < 7; ++night) {
    const std::string& object = objects[night + 1];
    EXPECT_EQ(object.rfind("  {\"run_time\": \"" + std::string(dates[night]) + "T05:00:0", 0), 0u)
        << object;
    EXPECT_NE(object.find("\"new_users\": " + std::to_string(int(week[night].new_users)) + ","),
              std::string::npos)
        << object;
    EXPECT_EQ(object.back(), night < 6 ? ',' : '}');
  }
  // The months: the first night's calls were made in the year before, the others'
  // (and the night without a call, by its run) in December; the totals are the week's.
  const std::vector<std::string> months =
      lines_of(run_kestro_full(board, {"--history=months"}).out, "\n");
  ASSERT_EQ(months.size(), 5u);
  double week_calls = 0;
  for (const DailyFigures& d : week) week_calls += d.calls;
  const auto calls_of = [](const std::string& row) {
    std::istringstream words(row);
    std::string month;
    double calls = -1;
    words >> month >> calls;
    return std::make_pair(month, calls);
  };
  EXPECT_EQ(calls_of(months[1]), std::make_pair(std::string("2025-12"), week[0].calls));
  EXPECT_EQ(calls_of(months[2]),
            std::make_pair(std::string("2026-12"), week_calls - week[0].calls));
  EXPECT_EQ(calls_of(months[3]), std::make_pair(std::string("Total"), week_calls));
  for (const std::string& row : months) EXPECT_LE(row.size(), 80u) << row;

  // The bulletin: at most 24 lines of at most 80 columns, the board's name at the top.
  const std::string ansi = run_kestro_full(board, {"--history=ansi"}).out;
  const std::vector<std::string> ansi_lines = lines_of(ansi, "\r\n");
  EXPECT_LE(ansi_lines.size(), 24u);
  EXPECT_EQ(ansi.substr(ansi.size() - 2), "\r\n");
  for (const std::string& line : ansi_lines) {
    EXPECT_LE(std::regex_replace(line, std::regex("\x1B\\[[0-9;]*[mC]"), "").size(), 80u) << line;
  }
  EXPECT_NE(ansi.find("Kestrel's Nest BBS"), std::string::npos);

  // --check tells the history's nights; no view writes anything.
  const TreeSnapshot before = snapshot_tree(board);
  const FullRun check = run_kestro_full(board, {"--check"});
  EXPECT_NE(check.out.find("\nhistory: on, data/KESTRO.HIS holds 7 nights\n"), std::string::npos)
      << check.out;
  // The last night's log is still there, counted: a run now would write nothing.
  EXPECT_EQ(check.out.find("\nwould write "), std::string::npos) << check.out;
  EXPECT_NE(check.err.find("kestro: nothing new in data/ACTIVITY.LOG since "), std::string::npos)
      << check.err;
  EXPECT_EQ(tree_changes(before, snapshot_tree(board)), "");
}

TEST(History, AHistoryThatCannotBeReadFailsTheRunBeforeAnyReport) {
  const struct {
    const char* name;
    void (*make)(const std::string& his);
    const char* check_says;
  } cases[] = {
      {"a line that is no record", [](const std::string& his) { write_file(his, "run_time\r\n"); },
       "data/KESTRO.HIS: does not parse: line 1: not the header row"},
      {"a record in a state no run leaves",
       [](const std::string& his) {
         NightRecord night;
         night.run_time = "2026-12-30T05:00:00+01:00";
         night.log_digest = std::string(32, '0');
         night.call.in_call = 7;
         write_file(his, history_header_row() + history_record_row(night));
       },
       "data/KESTRO.HIS: does not parse: line 2: in_call is \"7\", which no run writes (a whole "
       "number from 0 to 1)"},
      {"a link to nothing",
       [](const std::string& his) { std::filesystem::create_symlink("GONE.HIS", his); },
       "data/KESTRO.HIS: a link to a missing file"},
      {"a directory", [](const std::string& his) { std::filesystem::create_directory(his); },
       "data/KESTRO.HIS: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string board = scratch / "board";
    copy_example_board(board);
    c.make(board + "/data/KESTRO.HIS");
    add_lock_files(board);
    const TreeSnapshot before = snapshot_tree(board);
    // The failed run says why in the words of the check.
    const FullRun run = run_kestro_full(board);
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.err.rfind("kestro: reading KESTRO.HIS: " + std::string(c.check_says), 0), 0u)
        << run.err;
    EXPECT_EQ(tree_changes(before, snapshot_tree(board)), "");
    const FullRun check = run_kestro_full(board, {"--check"});
    EXPECT_EQ(check.status, 7);
    EXPECT_NE(check.out.find("\nhistory: on, but data/KESTRO.HIS cannot be read\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("check: a run now would fail at step 7 (reading KESTRO.HIS): " +
                             std::string(c.check_says)),
              std::string::npos)
        << check.out;
    const FullRun view = run_kestro_full(board, {"--history"});
    EXPECT_EQ(view.status, 7);
    EXPECT_EQ(view.out, "");
    EXPECT_EQ(view.err.rfind("kestro: reading KESTRO.HIS: " + std::string(c.check_says), 0), 0u)
        << view.err;
    EXPECT_EQ(tree_changes(before, snapshot_tree(board)), "");
  }
}

TEST(History, NoReportIsWrittenOverTheHistoryOrItsTemporary) {
  for (const char* target : {"data/KESTRO.HIS", "data/.KESTRO.HIS.kestro-partial"}) {
    SCOPED_TRACE(target);
    ScratchDir scratch;
    const std::string board = scratch / "board";
    copy_example_board(board);
    std::string config = read_file(board + "/KESTRO.CFG");
    const std::size_t at = config.find("reports/DAILY.TXT");
    config.replace(at, std::string("reports/DAILY.TXT").size(), target);
    write_file(board + "/KESTRO.CFG", config);
    add_lock_files(board);
    const TreeSnapshot before = snapshot_tree(board);
    EXPECT_EQ(run_kestro_full(board).status, 7);
    EXPECT_EQ(tree_changes(before, snapshot_tree(board)), "");
  }
}

TEST(History, TheTableShowsTheLastThirtyNightsOfALongerHistory) {
  ScratchDir scratch;
  const std::string board = scratch / "board";
  copy_example_board(board);
  std::string history = history_header_row();
  for (int day = 1; day <= 31; ++day) {
    NightRecord night;
    night.run_time =
        "2026-12-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T05:00:00+01:00";
    night.log_digest = std::string(32, '0');
    // The last night counted calls of the evening before; the others none.
    if (day == 31) night.first_call_date = "2026-12-30";
    history += history_record_row(night);
  }
  write_file(board + "/data/KESTRO.HIS", history);
  const FullRun view = run_kestro_full(board, {"--history"});
  EXPECT_EQ(view.status, 0) << view.err;
  const std::vector<std::string> rows = lines_of(view.out, "\n");
  ASSERT_EQ(rows.size(), 31u) << view.out;
  EXPECT_EQ(rows[1].substr(0, 12), "2026-12-02* ") << view.out;
  EXPECT_EQ(rows.back().substr(0, 12), "2026-12-30  ") << view.out;
}

TEST(History, JsonEscapesABackslashInTheLogHeadersDate) {
  ScratchDir scratch;
  const std::string board = scratch / "board";
  copy_example_board(board);
  write_file(board + "/data/KESTRO.HIS", "");
  std::string log = read_file(board + "/data/ACTIVITY.LOG");
  log[45] = '\\';  // column 46: the month of the period's start
  write_file(board + "/data/ACTIVITY.LOG", log);
  ASSERT_EQ(run_kestro_full(board).status, 0);
  const std::string json = run_kestro_full(board, {"--history=json"}).out;
  EXPECT_NE(json.find(R"("log_start": "\\6-14-91")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("from_month": "\\6")"), std::string::npos) << json;
}

TEST(History, TheSameLogTwiceIsCountedOnceAndAGrownLogOnlyForItsNewLines) {
  ScratchDir scratch;
  const std::string board = scratch / "board";
  const std::string plain = scratch / "plain";
  copy_example_board(board);
  copy_example_board(plain);
  write_file(board + "/data/KESTRO.HIS", "");
  // The example's first night, then the same log grown by its other two.
  const std::string whole = read_file(board + "/data/ACTIVITY.LOG");
  write_night_log(board, "1991-06-14", 1);
  const std::string first = read_file(board + "/data/ACTIVITY.LOG");
  ASSERT_EQ(whole.substr(0, first.size()), first);
  ASSERT_EQ(run_kestro_full(board).status, 0);

  // The same bytes again: nothing written, and one line that says since when.
  const TreeSnapshot before = snapshot_tree(board);
  const FullRun again = run_kestro_full(board);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(tree_changes(before, snapshot_tree(board)), "");
  EXPECT_TRUE(std::regex_match(
      again.err,
      std::regex("kestro: nothing new in data/ACTIVITY\\.LOG since "
                 "[-0-9T:+]{25}: its " +
                 std::to_string(first.size()) + " bytes were counted then; nothing written\n")))
      << again.err;

  // Grown: only the new lines are counted, and the board is the one a single run over the
  // whole log leaves on a board without a history.
  write_file(board + "/data/ACTIVITY.LOG", whole);
  ASSERT_EQ(run_kestro_full(board).status, 0);
  ASSERT_EQ(run_kestro_full(plain).status, 0);
  for (const char* file : {"data/KESTRO.DAT", "KESTRO.CFG"}) {
    EXPECT_EQ(read_file(board + "/" + file), read_file(plain + "/" + file)) << file;
  }
  const std::vector<std::string> rows = lines_of(read_file(board + "/data/KESTRO.HIS"), "\r\n");
  ASSERT_EQ(rows.size(), 3u);
  // The second night's daily report shows what it counted: the two nights added.
  const double first_calls = 7, all_calls = 21;  // the example's first night, and all three
  EXPECT_EQ(number_after(read_file(board + "/reports/DAILY.TXT"), "TOTAL calls:"),
            all_calls - first_calls);
  EXPECT_EQ(std::stoull(fields_of(rows[2])[29]), whole.size());
}

/// The calls by hour of each record of a history's bytes: 25 counts a record (the last the
/// calls that gave no hour), or none for a record that holds them empty.
std::vector<std::vector<double>> hours_of_records(const std::string& history) {
  const std::vector<std::string> rows = lines_of(history, "\r\n");
  const std::vector<std::string> header = fields_of(rows.at(0));
  const auto first = static_cast<std::size_t>(
      std::find(header.begin(), header.end(), "calls_hour_00") - header.begin());
  EXPECT_LT(first + 24, header.size());
  EXPECT_EQ(header.at(first + 24), "calls_no_hour");
  std::vector<std::vector<double>> records;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string> fields = fields_of(rows[i]);
    std::vector<double> hours;
    for (std::size_t k = first; k < first + 25 && !fields.at(k).empty(); ++k) {
      hours.push_back(std::stod(fields[k]));
    }
    records.push_back(hours);
  }
  return records;
}

std::string whole_text(double value) { return std::to_string(static_cast<long long>(value)); }

/// The lines of --history=hours from its table's heading on: the same for the same sums,
/// whatever nights they came from.
std::string hours_table(const std::string& view) { return view.substr(view.find("\nHour ") + 1); }

// The log grows night after night, with calls whose line gives no readable hour among the
// new bytes: each night records the hours of its own new calls, and over all the nights they
// add up to what one run over the whole log counts; --history=hours shows those sums.
TEST(History, TheCallsByHourOfAGrowingLogAddUpToThoseOfOneWholeRun) {
  ScratchDir scratch;
  const std::string board = scratch / "board";
  const std::string whole_run = scratch / "whole";
  copy_example_board(board);
  copy_example_board(whole_run);
  write_file(board + "/data/KESTRO.HIS", "");
  write_file(whole_run + "/data/KESTRO.HIS", "");
  const std::string odd_calls =
      "23:59 - EVE NIGHT called at 24:10 on 06-17-91 at 2400 baud.\r\n"  // no hour 24
      "00:05 - AL EARLY called at  0:05 on 06-17-91 at 300 baud.\r\n"    // hour 0
      "00:20 - AL EARLY logged off at 00:20\r\n"
      "Operator at the console LOCAL LOG ON\r\n"  // too short to give an hour
      "01:10 - BO NODATE at 1200 baud.\r\n";      // no "called at"
  std::vector<std::string> nights;
  for (int days = 1; days <= 3; ++days) {
    write_night_log(board, "1991-06-14", days);
    nights.push_back(read_file(board + "/data/ACTIVITY.LOG"));
  }
  nights.push_back(nights.back() + odd_calls);
  nights.push_back(nights.back() +
                   "02:00 - ANN PARKER called at 02:00 on 06-17-91 at 2400 baud.\r\n");
  for (const std::string& log : nights) {
    ASSERT_EQ(log.substr(0, nights.front().size()), nights.front());
    write_file(board + "/data/ACTIVITY.LOG", log);
    const FullRun night = run_kestro_full(board);
    ASSERT_EQ(night.status, 0) << night.err;
  }
  write_file(whole_run + "/data/ACTIVITY.LOG", nights.back());
  ASSERT_EQ(run_kestro_full(whole_run).status, 0);

  const std::string history = read_file(board + "/data/KESTRO.HIS");
  const std::vector<std::vector<double>> records = hours_of_records(history);
  const std::vector<std::vector<double>> whole =
      hours_of_records(read_file(whole_run + "/data/KESTRO.HIS"));
  ASSERT_EQ(records.size(), nights.size());
  ASSERT_EQ(whole.size(), 1u);
  ASSERT_EQ(whole[0].size(), 25u);
  std::vector<double> summed(25, 0);
  const std::vector<std::string> rows = lines_of(history, "\r\n");
  for (std::size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(records[i].size(), 25u) << "night " << i;
    double calls = 0;
    for (std::size_t h = 0; h < 25; ++h) {
      summed[h] += records[i][h];
      calls += records[i][h];
    }
    // local_logons, calls_2400, calls_1200 and calls_300 are columns 3 to 6.
    const std::vector<std::string> fields = fields_of(rows[i + 1]);
    EXPECT_EQ(calls, std::stod(fields[2]) + std::stod(fields[3]) + std::stod(fields[4]) +
                         std::stod(fields[5]))
        << "night " << i;
  }
  EXPECT_EQ(summed, whole[0]);
  // The odd night: hour 0 once, and three calls that gave no hour (hour 24, a clipped
  // local log-on, a call line without "called at"); the next night one call at 02:00.
  EXPECT_EQ(records[3][0], 1);
  EXPECT_EQ(records[3][24], 3);
  EXPECT_EQ(std::accumulate(records[3].begin(), records[3].end(), 0.0), 4);
  EXPECT_EQ(records[4], std::vector<double>({0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The example's own calls: at 07 to 23 o'clock, all with a readable hour.
  EXPECT_EQ(std::accumulate(records[0].begin(), records[0].end() - 1, 0.0), 7);
  EXPECT_EQ(records[0][24], 0);

  // The view sums the nights: the same table as the one night of the whole run.
  const FullRun view = run_kestro_full(board, {"--history=hours"});
  const FullRun one = run_kestro_full(whole_run, {"--history=hours"});
  ASSERT_EQ(view.status, 0) << view.err;
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(view.err, "");
  EXPECT_EQ(hours_table(view.out), hours_table(one.out));
  EXPECT_NE(view.out.find("Calls by hour of day, the last 5 nights: "), std::string::npos)
      << view.out;
  std::ostringstream row;
  row << "00:00-00:59" << std::setw(18) << summed[0];
  EXPECT_NE(view.out.find(row.str()), std::string::npos) << view.out;
  EXPECT_NE(view.out.find("No readable hour" + std::string(12, ' ') + "3"), std::string::npos)
      << view.out;
  for (const std::string& line : lines_of(view.out, "\n")) EXPECT_LE(line.size(), 79u) << line;
  const FullRun bulletin = run_kestro_full(board, {"--history=ansi-hours"});
  EXPECT_EQ(bulletin.status, 0) << bulletin.err;
  EXPECT_EQ(lines_of(bulletin.out, "\r\n").size(), 23u);
}

// A history written before the calls by hour: its nights hold none, and the views say so
// instead of showing hours of no call; the first night counted after has them.
TEST(History, NightsCountedBeforeTheHoursWereKeptAreToldApart) {
  ScratchDir scratch;
  const std::string board = scratch / "board";
  copy_example_board(board);
  copy_kept_board(board, "history-1.x");
  const FullRun before = run_kestro_full(board, {"--history=hours"});
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.out,
            "Calls by hour of day: none of the last 3 nights holds them.\n"
            "They were counted before the history kept the calls by hour (21 calls).\n");
  const FullRun bulletin = run_kestro_full(board, {"--history=ansi-hours"});
  EXPECT_EQ(bulletin.status, 0) << bulletin.err;
  EXPECT_NE(bulletin.out.find("These nights were counted before the hours were kept"),
            std::string::npos);
  EXPECT_EQ(bulletin.out.find(":00-"), std::string::npos) << "no best time to call";

  // A night counted now, on a log of its own: its hours, and the old nights left out.
  write_night_log(board, "2026-12-26", 1);
  const FullRun night = run_kestro_full(board);
  ASSERT_EQ(night.status, 0) << night.err;
  const FullRun after = run_kestro_full(board, {"--history=hours"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find("\n3 nights were counted before the history kept the calls by hour: "
                           "21 calls\nleft out.\n"),
            std::string::npos)
      << after.out;
  // The night's calls as its daily report gives them, every one of them with its hour.
  const double calls = number_after(read_file(board + "/reports/DAILY.TXT"), "TOTAL calls:");
  EXPECT_GT(calls, 0);
  const std::string all = whole_text(calls);
  EXPECT_NE(after.out.find("\nAll calls" + std::string(29 - 9 - all.size(), ' ') + all + "\n"),
            std::string::npos)
      << after.out;
  EXPECT_NE(after.out.find("\nNo readable hour" + std::string(12, ' ') + "0    0.0%\n"),
            std::string::npos)
      << after.out;
}

}  // namespace
}  // namespace kestro::e2e
