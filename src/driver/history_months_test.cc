/*
 * Pins down the exact sums, the grouping of nights into months and the text of both month views.
 * The helper night() derives a record's other counts from its calls, so the expected tables can be
 * worked out by hand. Most tests drive ExactSum and HistoryMonths directly; the last puts a
 * history in an in-memory file system and reads it back through history_answer. Sums are compared
 * without a tolerance, because a result one rounding step off counts as a failure here.
 */
#include "driver/history_months.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/history_views.h"
#include "testing/board_builders.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

TEST(ExactSum, TheSumIsExactWhateverTheOrderAndRoundedOnce) {
  const struct {
    const char* what;
    std::vector<double> values;
    double sum;
  } cases[] = {
      {"nothing", {}, 0},
      {"ten tenths, which add up to less than 1 one by one", std::vector<double>(10, 0.1), 1.0},
      {"a small number between two that cancel", {1e16, 1, -1e16}, 1},
      {"parts far apart", {1e100, 1.0, -1e100, 1e-100, 1e50, -1.0, -1e50}, 1e-100},
      {"halfway between two doubles, with more beyond",
       {1.0, 1.1102230246251565e-16, 1e-30},
       1.0000000000000002},
      {"halfway, and nothing more: to the even", {1.0, 1.1102230246251565e-16}, 1.0},
      {"whole minutes beyond 2^53 one by one", {9007199254740992.0, 1, 1}, 9007199254740994.0},
  };
  // Adding the same values in both directions catches a sum that depends on order: in plain
  // doubles 1e16 + 1 - 1e16 gives 0, not 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExactSum sum;
    for (double value : c.values) sum.add(value);
    EXPECT_EQ(sum.value(), c.sum);
    // Backwards too.
    ExactSum backwards;
    for (auto at = c.values.rbegin(); at != c.values.rend(); ++at) backwards.add(*at);
    EXPECT_EQ(backwards.value(), c.sum);
  }
}

// Each record also gets one comment, so its messages come to its calls plus one, even on a night
// without a call. A new user is counted only when there are calls, and downloads are twice the
// calls.
NightRecord night(const std::string& run_date, const std::string& first_call, float calls,
                  double minutes = 0) {
  NightRecord n;
  n.run_time = run_date + "T05:00:00+01:00";
  n.first_call_date = first_call;
  n.counts.calls_2400 = calls;
  n.counts.new_users = calls > 0 ? 1 : 0;
  n.counts.minutes_used = minutes;
  n.counts.downloaded_files = 2 * calls;
  n.counts.messages_public = calls;
  n.counts.comments = 1;
  n.log_digest = std::string(32, '0');
  return n;
}

TEST(HistoryMonths, ANightBelongsToTheMonthOfItsCalls) {
  HistoryMonths months;
  // The calls of December's last evening are counted on New Year's morning; a night
  // without a call and a record without the first call's date go by their run.
  for (const NightRecord& n : {
           night("2026-12-30", "2026-12-29", 4, 61),
           night("2026-12-31", "2026-12-30", 9, 30.5),
           night("2027-01-01", "2026-12-31", 6, 20),
           night("2027-01-02", "", 0),
           night("2027-01-03", "", 3, 10),  // the month's busiest, by its run's date
           night("2027-02-01", "2027-01-31", 2, 5),
       }) {
    months.add(n);
  }
  // December holds 4 + 9 + 6 = 19 calls and 19 + 3 = 22 messages; its 111.5 minutes are 1.858
  // hours, shown as 1.9. The last column gives day and calls, 30:9.
  EXPECT_EQ(months_table(months),
            "Month     Calls New users  Minutes   Hours Downloads Uploads Messages    Busiest\n"
            "2026-12      19         3    111.5     1.9        38       0       22       30:9\n"
            "2027-01       5         2       15     0.2        10       0        8       03:3\n"
            "Total        24         5    126.5     2.1        48       0       30\n"
            "Busiest night 2026-12-30, 9 calls\n");
  const std::vector<const MonthFigures*> all = months.months();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->nights, 3u);
  EXPECT_EQ(all[1]->nights, 3u);
  // JSON keeps the hours unrounded where the table cuts them to one decimal, and it has no object
  // for the totals.
  EXPECT_EQ(months_json(months),
            "[\n"
            "  {\"month\": \"2026-12\", \"nights\": 3, \"calls\": 19, \"new_users\": 3, "
            "\"minutes\": 111.5, \"hours\": 1.8583333333333334, \"downloads\": 38, \"uploads\": 0, "
            "\"messages\": 22, \"busiest_night\": \"2026-12-30\", \"busiest_calls\": 9},\n"
            "  {\"month\": \"2027-01\", \"nights\": 3, \"calls\": 5, \"new_users\": 2, "
            "\"minutes\": 15, \"hours\": 0.25, \"downloads\": 10, \"uploads\": 0, "
            "\"messages\": 8, \"busiest_night\": \"2027-01-03\", \"busiest_calls\": 3}\n"
            "]\n");
}

TEST(HistoryMonths, AMonthsFiguresAreTheExactSumOfItsNights) {
  // Thirty nights of a tenth of a minute each: one by one in doubles they make
  // 2.9999999999999996; the month holds 3.
  HistoryMonths months;
  double naive = 0;
  for (int day = 1; day <= 30; ++day) {
    const std::string date = "2026-11-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    // All thirty nights tie on calls, so the busiest must stay the first of them, the 01 looked
    // for below.
    months.add(night(date, date, 16777216, 0.1));
    naive += 0.1;
  }
  // Guards the test itself: if plain addition gave 3 as well, the check on the month's minutes
  // would prove nothing.
  ASSERT_NE(naive, 3.0);
  const MonthFigures& november = *months.months().at(0);
  EXPECT_EQ(november.minutes.value(), 3.0);
  EXPECT_EQ(november.calls.value(), 30.0 * 16777216);
  EXPECT_EQ(months.total().minutes.value(), 3.0);
  // Figures of that size keep their columns apart.
  const std::string table = months_table(months);
  // 3 minutes are 0.05 hours, shown as 0.1; the downloads are 30 times 33554432.
  EXPECT_NE(table.find("\n2026-11 503316480        30        3     0.1 1006632960 "),
            std::string::npos)
      << table;
  EXPECT_NE(table.find(" 01:16777216\n"), std::string::npos) << table;
}

TEST(HistoryMonths, AHistoryWithoutNightsHasNoMonths) {
  const HistoryMonths none;
  // The header and the totals row appear even without nights; a sentence takes the place of the
  // busiest night.
  EXPECT_EQ(months_table(none),
            "Month     Calls New users  Minutes   Hours Downloads Uploads Messages    Busiest\n"
            "Total         0         0        0     0.0         0       0        0\n"
            "No night with a call\n");
  EXPECT_EQ(months_json(none), "[]\n");
}

TEST(HistoryMonths, TheViewsSumEveryNightOfTheBoardsHistory) {
  MemoryFileSystem fs;
  fs.put("KESTRO.CFG", config_file_bytes({}));
  // A thousand equal records of 3 calls make 3000, so a night skipped or counted twice shows in
  // either view.
  std::string history = history_header_row();
  for (int i = 0; i < 1000; ++i)
    history += history_record_row(night("2026-12-15", "2026-12-14", 3));
  fs.put("data/KESTRO.HIS", history);
  for (const HistoryView view : {HistoryView::months, HistoryView::json_months}) {
    std::string written;
    const HistoryAnswer answer = history_answer(fs, view, [&written](std::string_view text) {
      written += text;
      return true;
    });
    EXPECT_EQ(answer.status, 0) << answer.refusal;
    EXPECT_NE(written.find(view == HistoryView::months ? "\n2026-12    3000 "
                                                       : "\"nights\": 1000, \"calls\": 3000,"),
              std::string::npos)
        << written;
    EXPECT_EQ(fs.open_count(), 0);
  }
}

}  // namespace
}  // namespace kestro
