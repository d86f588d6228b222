// How many system calls the real program makes for a night's run of the example board,
// counted by strace against those of `kestro --version`, which only starts and ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

/// The most system calls the second run of the example board (a KESTRO.DAT to merge, four
/// reports, the commit of KESTRO.DAT and KESTRO.CFG) may make beyond those of
/// `kestro --version`, which only starts and ends. What the work needs: the two locks and
/// their checks; KESTRO.CFG read once under its lock; the header in one write; the looks for
/// a killed commit's leftovers and for a history; the log opened, scanned and its warnings'
/// first bytes read once; one look at each path a report must not lead to (the save's own
/// names known by their directory alone); the local time zone; each report opened once;
/// KESTRO.DAT read to merge; and the commit: for each file its link, directory and
/// attributes looked at once, the new version written and synced, the old one given its
/// backup's name and the backup read for the journal's digest, the journal written, synced
/// and renamed into place, and each directory opened once and synced where a rename or the
/// journal must last before the next step. A file read to the size its opening found is
/// not read again to find its end. A look or an opening more than that goes past it.
/// (Counted with standard output in a file, as here: `--version` then makes one call fewer
/// than to a terminal or /dev/null, where the C library asks whether it is a terminal.)
constexpr long kSecondRunCallBudget = 125;

/// The total of `strace -c`'s summary in `path`: the calls column of its last line.
std::optional<long> total_calls(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::optional<long> total;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string percent, seconds, per_call, calls, rest;
    // "100.00  0.004183  11  370  87 total", the errors column blank where there are none.
    if (fields >> percent >> seconds >> per_call >> calls && line.ends_with(" total")) {
      total = std::stol(calls);
    }
  }
  return total;
}

/// How many times the trace in `path` opens the file `name` (as the run names it): the
/// calls that gave a descriptor, not a try that found no file before the one that made it.
int openings(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  std::string line;
  int count = 0;
  const std::string call = "openat(AT_FDCWD, \"" + name + "\",";
  while (std::getline(in, line)) {
    count += line.find(call) != std::string::npos && line.find(" = -1 ") == std::string::npos;
  }
  return count;
}

/// The system calls of kestro run in `dir` with `arguments`, every thread and child counted;
/// `trace` gets each call and then their summary.
std::optional<long> count_calls(const std::string& dir, const std::string& trace,
                                const std::vector<std::string>& arguments = {}) {
  const RunResult run = wait_kestro(start_kestro(dir, dir + "/.kestro-output", "",
                                                 {"strace", "-f", "-C", "-o", trace}, arguments));
  std::filesystem::remove(dir + "/.kestro-output");
  EXPECT_EQ(run.status, 0);
  return total_calls(trace);
}

TEST(SystemCalls, TheExampleBoardsSecondRunKeepsToItsBudget) {
  if (kProgramSanitized) GTEST_SKIP() << "the sanitizers' runtime makes system calls of its own";
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  ScratchDir scratch;
  const std::string board = scratch / "board";
  copy_example_board(board);
  ASSERT_EQ(run_kestro(board).status, 0);

  const std::optional<long> start = count_calls(board, scratch / "version", {"--version"});
  const std::optional<long> second = count_calls(board, scratch / "second");
  ASSERT_TRUE(start && second) << "strace gave no summary";
  EXPECT_LE(*second - *start, kSecondRunCallBudget)
      << *second << " system calls, " << *start << " of them the program's start and end";
  // A board file is opened once for each thing the run does with it: KESTRO.CFG and
  // KESTRO.DAT are read (their attributes are looked at without opening them), and their
  // backups for the journal's digest; the log is scanned, and its first bytes for the
  // warnings read through the same opening.
  const std::pair<const char*, int> most[] = {
      {"KESTRO.CFG", 1},
      {"data/KESTRO.DAT", 1},
      {".KESTRO.CFG.kestro-old", 1},
      {"data/.KESTRO.DAT.kestro-old", 1},
      {"data/ACTIVITY.LOG", 1},
      {"reports/DAILY.TXT", 1},
      {"reports/DAILY.ANS", 1},
      {"reports/TODATE.TXT", 1},
      {"reports/TODATE.ANS", 1},
  };
  for (const auto& [name, times] : most) {
    EXPECT_LE(openings(scratch / "second", name), times) << name;
  }
}

}  // namespace
}  // namespace kestro::e2e
