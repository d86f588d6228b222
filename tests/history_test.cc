// A week of nights on a board that keeps a history, run on the real binary under a frozen
// clock: the records and every view of them held to each night's daily report.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "totals/history_file.h"

namespace kestro::e2e {
namespace {

struct ArgumentRun {
  int status = -1;
  std::string out;
  std::string err;
};

ArgumentRun run_with(const std::string& board, const ScratchDir& scratch,
                     const std::vector<std::string>& arguments, const std::string& time = "") {
  const std::string out = scratch / "stdout";
  const std::string err = scratch / "stderr";
  RunResult result = wait_kestro(start_kestro(board, out, time, {}, arguments, err));
  return {result.status, result.output, read_file(err)};
}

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

std::vector<std::string> lines_of(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, next; (next = text.find(end, at)) != std::string::npos;
       at = next + end.size()) {
    lines.push_back(text.substr(at, next - at));
  }
  return lines;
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
      EXPECT_EQ(run_with(board, scratch, {}, time).status, 6);
      EXPECT_EQ(tree_changes(before, snapshot_tree(board)), "");
      std::filesystem::rename(board + "/data/ACTIVITY.OLD", board + "/data/ACTIVITY.LOG");
    }

    const ArgumentRun on = run_with(board, scratch, {}, time);
    ASSERT_EQ(on.status, 0) << on.err;
    ASSERT_EQ(run_with(plain, scratch, {}, time).status, 0);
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
  const ArgumentRun table = run_with(board, scratch, {"--history"});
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
  EXPECT_EQ(run_with(board, scratch, {"--history=all"}).out, table.out);
  // CSV: the file as it is. JSON: one object a night, numbers as numbers.
  EXPECT_EQ(run_with(board, scratch, {"--history=csv"}).out, read_file(board + "/data/KESTRO.HIS"));
  const std::string json = run_with(board, scratch, {"--history=json"}).out;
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
      lines_of(run_with(board, scratch, {"--history=months"}).out, "\n");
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
  const std::string ansi = run_with(board, scratch, {"--history=ansi"}).out;
  const std::vector<std::string> ansi_lines = lines_of(ansi, "\r\n");
  EXPECT_LE(ansi_lines.size(), 24u);
  EXPECT_EQ(ansi.substr(ansi.size() - 2), "\r\n");
  for (const std::string& line : ansi_lines) {
    EXPECT_LE(std::regex_replace(line, std::regex("\x1B\\[[0-9;]*[mC]"), "").size(), 80u) << line;
  }
  EXPECT_NE(ansi.find("Kestrel's Nest BBS"), std::string::npos);

  // --check tells the history's nights; no view writes anything.
  const TreeSnapshot before = snapshot_tree(board);
  const ArgumentRun check = run_with(board, scratch, {"--check"});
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
    const ArgumentRun run = run_with(board, scratch, {});
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.err.rfind("kestro: reading KESTRO.HIS: " + std::string(c.check_says), 0), 0u)
        << run.err;
    EXPECT_EQ(tree_changes(before, snapshot_tree(board)), "");
    const ArgumentRun check = run_with(board, scratch, {"--check"});
    EXPECT_EQ(check.status, 7);
    EXPECT_NE(check.out.find("\nhistory: on, but data/KESTRO.HIS cannot be read\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("check: a run now would fail at step 7 (reading KESTRO.HIS): " +
                             std::string(c.check_says)),
              std::string::npos)
        << check.out;
    const ArgumentRun view = run_with(board, scratch, {"--history"});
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
    EXPECT_EQ(run_with(board, scratch, {}).status, 7);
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
  const ArgumentRun view = run_with(board, scratch, {"--history"});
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
  ASSERT_EQ(run_with(board, scratch, {}).status, 0);
  const std::string json = run_with(board, scratch, {"--history=json"}).out;
  EXPECT_NE(json.find(R"("log_start": "\\6-14-91")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("from_month": "\\6")"), std::string::npos) << json;
}

}  // namespace
}  // namespace kestro::e2e

namespace kestro::e2e {
namespace {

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
  ASSERT_EQ(run_with(board, scratch, {}).status, 0);

  // The same bytes again: nothing written, and one line that says since when.
  const TreeSnapshot before = snapshot_tree(board);
  const ArgumentRun again = run_with(board, scratch, {});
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
  ASSERT_EQ(run_with(board, scratch, {}).status, 0);
  ASSERT_EQ(run_with(plain, scratch, {}).status, 0);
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

}  // namespace
}  // namespace kestro::e2e
