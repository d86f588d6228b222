/*
 * Checks how report figures come out of hand-made tallies, settings and fixed clock times: the
 * period length, the use percentage, the share factors, the month names and the title padding. The
 * counts go through compute_report_figures first, and the share helpers and fill-run functions
 * then turn its result into the numbers a report prints. Many floats are compared with EXPECT_EQ,
 * so the point at which a value is rounded to single is part of what is checked; products kept in
 * double get a small tolerance instead.
 */
#include "report/compute_report_figures.h"

#include <gtest/gtest.h>

#include <string>

#include "report/shares_and_ratios.h"
#include "testing/fixed_clock.h"
#include "textio/template_formatter.h"

namespace kestro {
namespace {

// A day's tally with `calls` local logons and nothing else.
CallTally tally_with_calls(float calls) {
  CallTally tally;
  tally.local_logons = calls;
  return tally;
}

// The clock is taken by value, so a const or temporary FixedClock can be passed although
// compute_report_figures needs a non-const Clock&. The period is a default one, so tests that need
// month names must call compute_report_figures themselves.
ReportFigures figures_at(const CallTally& tally, const ReportSettings& settings, FixedClock clock) {
  return compute_report_figures(tally, ScanPeriod{}, settings, clock);
}

// Noon is 43200 / 86400 = .5 of a day, so 31 call days give 31.5, or 30.5 when the day read from
// `today` equals the last call day. Results under one day are raised to 1, which keeps the period
// usable as a divisor.
TEST(ReportFiguresPeriodDays, FromCallDaysTimeOfDayAndDate) {
  struct Case {
    const char* what;
    float call_days;
    double seconds;
    const char* today;
    float last_call_day;
    float expected;
  };
  const Case cases[] = {
      {"06:00, last call today: 1 + .25 - 1 raised to 1", 1, 21600, "06-15-1989", 15, 1},
      {"00:30 the day after the last call: no day taken off", 1, 1800, "06-16-1989", 15,
       1.0208334f},
      {"12:00 to date, last call today", 31, 43200, "06-15-1989", 15, 30.5f},
      {"12:00 to date, last call yesterday", 31, 43200, "06-16-1989", 15, 31.5f},
      {"the day of the month is read from characters 4 and 5", 3, 43200, "12-05-1991", 5, 2.5f},
      {"no call days at midnight", 0, 0, "01-01-1990", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(period_days_for(c.call_days, c.seconds, c.today, c.last_call_day), c.expected)
        << c.what;
  }
}

// Unlike the table above, this goes through the clock, whose tick steps change the last digits of
// the result.
TEST(ReportFiguresPeriodDays, ClockGivesWholeTicks) {
  ReportSettings settings;
  settings.last_call_day = 15;
  CallTally tally;
  tally.call_days = 1;
  // 00:30:00 reads as 32771 ticks, 1799.963 seconds, a little short of 1.0208334.
  EXPECT_EQ(figures_at(tally, settings, FixedClock(1989, 6, 16, 1800)).period_days, 1.0208329f);
  // The date decides whether the running day is taken off.
  tally.call_days = 31;
  // Call days and time of day are the same in both checks, so the whole day between 30.5 and 31.5
  // can come only from the date matching last_call_day.
  EXPECT_EQ(figures_at(tally, settings, FixedClock(1989, 6, 15, 43200)).period_days, 30.5f);
  EXPECT_EQ(figures_at(tally, settings, FixedClock(1989, 6, 16, 43200)).period_days, 31.5f);
}

// The period is 1 + .25 - 1 = .25, raised to 1. The factor is then 100 / (24 x 1) as a single, and
// 360 minutes are 6 hours.
TEST(ReportFiguresUsage, HoursOfUseAndTheirShare) {
  ReportSettings settings;
  settings.hours_per_day = 24;
  settings.last_call_day = 15;
  CallTally tally;
  tally.call_days = 1;
  tally.minutes_used = 360;
  const ReportFigures figures = figures_at(tally, settings, FixedClock(1989, 6, 15, 21600));
  EXPECT_EQ(figures.period_days, 1);
  EXPECT_EQ(figures.hours_factor, 4.1666665f);
  EXPECT_EQ(hours_used(tally), 6);
  // 4.1666665 x 6 lies just below 25 and is stored as the single 25.
  EXPECT_EQ(figures.use_percent, 25);
}

// A share is the single factor times the count, with the product kept in double. Working in one
// precision throughout would change printed percentages that lie close to a half.
TEST(ReportFiguresShares, FactorIsRoundedToSingleBeforeTheMultiplication) {
  const ReportSettings settings;
  const FixedClock clock(1990, 1, 2, 0);
  const ReportFigures of24 = figures_at(tally_with_calls(24), settings, clock);
  const ReportFigures of360 = figures_at(tally_with_calls(360), settings, clock);
  const ReportFigures of3 = figures_at(tally_with_calls(3), settings, clock);
  const ReportFigures of7 = figures_at(tally_with_calls(7), settings, clock);

  EXPECT_EQ(of3.total_calls, 3);
  EXPECT_EQ(of3.call_pct_factor, 33.333332f);
  EXPECT_NEAR(call_share(2, of3), 66.666664, 1e-6);

  // Where the exact quotient gives a half, the single factor tips it below or above.
  const double below_half = call_share(3, of24);
  // 100 / 360 rounds up to a single just above .2777778, so nine of them pass 2.5 and print as 3.
  const double above_half = call_share(9, of360);
  EXPECT_NEAR(below_half, 12.4999995, 1e-7);
  EXPECT_LT(below_half, 12.5);
  EXPECT_NEAR(above_half, 2.5000001, 1e-7);
  EXPECT_GT(above_half, 2.5);
  EXPECT_EQ(fill_template("###", {below_half}), " 12");
  EXPECT_EQ(fill_template("###", {above_half}), "  3");

  // The single nearest to 100 / 7 lies below the exact quotient, so even seven calls out of seven
  // stay a hair under 100.
  const double all_local = call_share(7, of7);
  EXPECT_NEAR(all_local, 99.999999, 1e-6);
  EXPECT_LT(all_local, 100);
}

// The call counters 1, 2, 4 and 8 add up to 15 only if each is counted once. A count outside its
// base can exceed 100 %: 100 deleted messages x 12.5 and 50 batch transfers x 25 both give 1250.
TEST(ReportFiguresShares, BasesAreSummedFromTheirCounters) {
  CallTally tally;
  tally.calls_1200 = 1;
  tally.calls_300 = 2;
  tally.calls_2400 = 4;
  tally.local_logons = 8;
  tally.messages_pvt = 1;
  tally.messages_public = 2;
  tally.comments = 5;
  tally.messages_deleted = 100;  // not part of the message base
  tally.downloaded_files = 3;
  tally.uploaded_files = 1;
  tally.batch_file_trans = 50;  // nor these of the transfer base
  const ReportFigures figures = figures_at(tally, ReportSettings{}, FixedClock(1990, 1, 2, 0));
  EXPECT_EQ(figures.total_calls, 15);
  EXPECT_EQ(total_of_calls(tally), 15);
  EXPECT_EQ(figures.total_messages, 8);
  EXPECT_EQ(figures.message_pct_factor, 12.5f);
  EXPECT_EQ(message_share(tally.messages_deleted, figures), 1250);
  EXPECT_EQ(figures.total_transfers, 4);
  EXPECT_EQ(transfer_share(tally.batch_file_trans, figures), 1250);
}

TEST(ReportFiguresShares, FileRatiosKeepTheQuotientInDouble) {
  CallTally tally;
  tally.downloaded_files = 3;
  tally.uploaded_files = 2;
  EXPECT_EQ(download_ratio(tally), 150);
  // A single 100 / 3 would give 66.6666641.
  EXPECT_NEAR(upload_ratio(tally), 66.666666666666667, 1e-12);
}

// A zero divisor gives a factor or ratio of 0 instead of an infinity. The period is at least 1
// day, so it is the zero hours_per_day that triggers this for the hours factor.
TEST(ReportFiguresShares, ZeroBaseGivesZero) {
  ReportSettings settings;
  settings.hours_per_day = 0;
  CallTally tally;
  tally.new_users = 2;  // counted although no call was
  tally.messages_deleted = 4;
  tally.downloaded_files = 3;
  tally.external_trans = 1;
  tally.minutes_used = 90;
  const ReportFigures figures = figures_at(tally, settings, FixedClock(1990, 1, 2, 3600));
  EXPECT_EQ(figures.hours_factor, 0);
  EXPECT_EQ(figures.use_percent, 0);
  EXPECT_EQ(figures.call_pct_factor, 0);
  EXPECT_EQ(figures.message_pct_factor, 0);
  EXPECT_EQ(call_share(tally.new_users, figures), 0);
  EXPECT_EQ(message_share(tally.messages_deleted, figures), 0);
  EXPECT_EQ(upload_ratio(tally), 0);
  EXPECT_EQ(download_ratio(tally), 0);  // no uploads
  // Downloads and one external transfer make a transfer base of 3.
  EXPECT_NEAR(transfer_share(tally.external_trans, figures), 33.333332, 1e-6);
}

// The text is read as a number, so a missing leading zero or a leading blank does no harm, and
// text that is no number ends up as "".
TEST(ReportFiguresMonthName, MonthNumberAsText) {
  struct Case {
    const char* text;
    const char* name;
  };
  const Case cases[] = {
      {"01", "Jan"},
      {"06", "Jun"},
      {"12", "Dec"},
      {"7", "Jul"},
      {" 3", "Mar"},
      {"", ""},
      {"00", ""},
      {"13", ""},
      {"-1", ""},
      {"ab", ""},
      {"2.5", "Feb"},  // halves go to
                       // the even
                       // neighbour
      {"0.5", ""},     // which makes this 0
  };
  for (const Case& c : cases) EXPECT_EQ(month_name(c.text), c.name) << '"' << c.text << '"';
}

// The pad is 38 less half the name's length, the left run is one shorter than the pad, and both
// runs round halves to even. For 21 characters the pad is 27.5, so the left run is 26.5 -> 26 and
// the right run 27.5 -> 28. Negative results become 0.
TEST(ReportFiguresTitle, FillRunsCentreTheTitles) {
  struct BoardCase {
    std::size_t length;
    float title_pad;
    FillRuns runs;
  };
  const BoardCase board_cases[] = {
      {0, 38, {37, 38}},  {20, 28, {27, 28}}, {21, 27.5f, {26, 28}}, {23, 26.5f, {26, 26}},
      {75, 0.5f, {0, 0}}, {76, 0, {0, 0}},    {80, -2, {0, 0}},
  };
  for (const BoardCase& c : board_cases) {
    ReportSettings settings;
    settings.bbs_name = std::string(c.length, 'x');
    const ReportFigures figures = figures_at(CallTally{}, settings, FixedClock(1990, 1, 2, 0));
    EXPECT_EQ(figures.title_pad, c.title_pad) << "board name of " << c.length;
    const FillRuns runs = board_title_runs(figures);
    EXPECT_EQ(runs.left, c.runs.left) << "board name of " << c.length;
    EXPECT_EQ(runs.right, c.runs.right) << "board name of " << c.length;
  }

  struct BannerCase {
    std::size_t length;
    FillRuns runs;
  };
  // With the two blanks around the text each of these lines is 77 wide: 21 + 1 + 30 + 1 + 24. An
  // odd length again puts both runs on a half: 41 gives 15.5 -> 16 and 18.5 -> 18.
  const BannerCase banner_cases[] = {{30, {21, 24}}, {40, {16, 19}}, {41, {16, 18}}, {73, {0, 2}}};
  for (const BannerCase& c : banner_cases) {
    const FillRuns runs = banner_title_runs(c.length);
    EXPECT_EQ(runs.left, c.runs.left) << "banner of " << c.length;
    EXPECT_EQ(runs.right, c.runs.right) << "banner of " << c.length;
  }
}

TEST(ReportFiguresMonthName, FiguresCarryBothMonthNames) {
  ScanPeriod period;
  period.from_month_text = "06";
  period.to_month_text = "";  // a log with no call line
  FixedClock clock(1989, 6, 15, 0);
  // Called directly because figures_at offers no way to pass a period.
  const ReportFigures figures =
      compute_report_figures(CallTally{}, period, ReportSettings{}, clock);
  EXPECT_EQ(figures.from_month_name, "Jun");
  EXPECT_EQ(figures.to_month_name, "");
}

}  // namespace
}  // namespace kestro
