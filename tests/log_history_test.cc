// A board with a history, on the real binary under a frozen clock: a log of an earlier
// night copied back is nothing new, one grown since an earlier night counts its new bytes
// with a warning that names the night, and --check says beforehand which a run will do.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

namespace fs = std::filesystem;

/// The last line of `text` that begins with `start`; "" when none does.
std::string line_from(const std::string& text, const std::string& start) {
  const std::size_t at = text.rfind("\n" + start) != std::string::npos
                             ? text.rfind("\n" + start) + 1
                             : (text.starts_with(start) ? 0 : std::string::npos);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

TEST(LogHistory, EachNightsLogIsKnownAgainOnTheRealBinary) {
  ScratchDir scratch;
  const std::string board = scratch / "board";
  fs::create_directory(board);
  copy_example_board(board);
  write_file(board + "/data/KESTRO.HIS", "");
  const std::string log = board + "/data/ACTIVITY.LOG";
  const std::string example = read_file(log);
  const std::string first_half = example.substr(0, example.find("\r\n", example.size() / 2) + 2);
  // Night 1 counts the first half of the log, night 2 another log; the first log is kept.
  write_file(log, first_half);
  ASSERT_EQ(run_kestro_at(board, "2027-01-01 05:00:00").status, 0);
  std::string other = example;
  other.replace(other.find("2400 baud"), 4, "1200");
  write_file(log, other);
  ASSERT_EQ(run_kestro_at(board, "2027-01-02 05:00:00").status, 0);
  const std::string totals = read_file(board + "/data/KESTRO.DAT");

  struct Case {
    const char* name;
    std::string log;
    std::string check_line;
    std::string run_line;  // the first line on standard error
  };
  const std::string night1 = "2027-01-01T05:00:00+00:00";
  const Case cases[] = {
      {"night 1's log copied back", first_half, "log: nothing new since " + night1,
       "kestro: nothing new in data/ACTIVITY.LOG since " + night1 + ": its " +
           std::to_string(first_half.size()) + " bytes were counted then; nothing written"},
      {"night 1's log, grown since", example,
       "log: grown since " + night1 + ", " + std::to_string(example.size() - first_half.size()) +
           " new bytes",
       "kestro: warning: data/ACTIVITY.LOG: the log counted on " + night1 +
           " (not the last night's) has grown by " +
           std::to_string(example.size() - first_half.size()) +
           " bytes since: only those are counted, going on from that night's scan, into the "
           "totals as they stand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(log, c.log);
    const FullRun check = run_kestro_at(board, "2027-01-03 05:00:00", {"--check"});
    EXPECT_EQ(line_from(check.out, "log: "), c.check_line) << check.out;
    const FullRun run = run_kestro_at(board, "2027-01-03 05:00:00");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(line_from(run.err, "kestro: "), c.run_line) << run.err;
  }
  // The grown night added the new bytes to the totals as they stood; the same log again is
  // nothing new, since that night.
  EXPECT_NE(read_file(board + "/data/KESTRO.DAT"), totals);
  const FullRun again = run_kestro_at(board, "2027-01-04 05:00:00", {"--check"});
  EXPECT_EQ(line_from(again.out, "log: "), "log: nothing new since 2027-01-03T05:00:00+00:00");
}

}  // namespace
}  // namespace kestro::e2e
