/*
 * Runs the kestro program end to end on scratch copies of the example board and checks exit
 * status, output and files. One test makes two runs on one board, since the second depends on what
 * the first left behind. The other damages a new copy per case and expects a distinct early stop
 * with the configuration unchanged.
 */
#include <gtest/gtest.h>

#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

TEST(RunBinary, ExampleBoardFirstAndSecondRun) {
  ScratchDir board;
  copy_example_board(board.path());
  RunResult first = run_kestro(board.path());
  ASSERT_EQ(first.status, 0);
  // Redirected output holds the eight header lines alone: no screen clear.
  EXPECT_EQ(first.output, kExampleBoardHeader);
  EXPECT_TRUE(file_exists(board / "reports/DAILY.TXT"));
  EXPECT_TRUE(file_exists(board / "reports/DAILY.ANS"));
  EXPECT_FALSE(file_exists(board / "reports/TODATE.TXT"));
  EXPECT_TRUE(file_exists(board / "data/KESTRO.DAT"));
  const std::string config = read_file(board / "KESTRO.CFG");
  // The expected tail is 7 bytes: LF, space, 1, 6, space, CR, LF. A shorter file would wrap the
  // subtraction and make substr throw.
  EXPECT_EQ(config.substr(config.size() - 7), "\n 16 \r\n");

  RunResult second = run_kestro(board.path());
  ASSERT_EQ(second.status, 0);
  EXPECT_TRUE(file_exists(board / "reports/TODATE.TXT"));
  EXPECT_TRUE(file_exists(board / "reports/TODATE.ANS"));
}

TEST(RunBinary, FailuresEndWithTheirStepAndPrintNothingMore) {
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*break_board)(const ScratchDir&);
    int status;
    std::size_t header_lines;
  } cases[] = {
      {"no KESTRO.CFG", [](const ScratchDir& b) { std::filesystem::remove(b / "KESTRO.CFG"); }, 4,
       0},
      {"no activity log",
       [](const ScratchDir& b) { std::filesystem::remove(b / "data/ACTIVITY.LOG"); }, 6, 8},
      {"no report directory",
       [](const ScratchDir& b) { std::filesystem::remove_all(b / "reports"); }, 7, 8},
      {"KESTRO.DAT is a directory",
       [](const ScratchDir& b) { std::filesystem::create_directory(b / "data/KESTRO.DAT"); }, 7, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir board;
    copy_example_board(board.path());
    c.break_board(board);
    // Read after the damage, so only changes made by the run itself can fail the comparison.
    std::string config_before = read_file(board / "KESTRO.CFG");
    RunResult result = run_kestro(board.path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(
        static_cast<std::size_t>(std::count(result.output.begin(), result.output.end(), '\n')),
        c.header_lines);
    EXPECT_EQ(read_file(board / "KESTRO.CFG"), config_before);
  }
}

}  // namespace
}  // namespace kestro::e2e
