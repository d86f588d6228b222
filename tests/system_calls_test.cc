// How many system calls the real program makes for a night's run of the example board,
// counted by strace against those of `kestro --version`, which only starts and ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

/// Built with AddressSanitizer (the program is built as this test is): its runtime makes
/// system calls of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

/// The most system calls the second run of the example board (a KESTRO.DAT to merge, four
/// reports, the commit of KESTRO.DAT and KESTRO.CFG) may make beyond what the program's
/// start and end take. Each look at a file's attributes costs an opening, an ioctl and a
/// closing, and each opening of a file several calls: a look or an opening more than the
/// work needs, for every board file, goes past it.
constexpr long kSecondRunCallBudget = 320;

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

/// The system calls of kestro run in `dir` with `arguments`, every thread and child counted.
std::optional<long> count_calls(const std::string& dir, const std::string& summary,
                                const std::vector<std::string>& arguments = {}) {
  const RunResult run = wait_kestro(start_kestro(dir, dir + "/.kestro-output", "",
                                                 {"strace", "-f", "-c", "-o", summary}, arguments));
  std::filesystem::remove(dir + "/.kestro-output");
  EXPECT_EQ(run.status, 0);
  return total_calls(summary);
}

TEST(SystemCalls, TheExampleBoardsSecondRunKeepsToItsBudget) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime makes system calls of its own";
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
}

}  // namespace
}  // namespace kestro::e2e
