// A log rotated while a run reads it (the board's own rotation, a `mv` at the wrong
// moment): a library preloaded into the real program renames a new log into the log's
// place just after the run's first read of it. The run counts the file it opened, as it
// is, and nothing of the new one; the next run finds the new log and counts it whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kNight1 = "2027-01-01 05:00:00";
const char* const kNight2 = "2027-01-02 05:00:00";

/// The example board with a history, after a night that counted the first half of its log;
/// the log has grown to the whole since.
std::string board_with_grown_log(const ScratchDir& root, const std::string& name) {
  std::string board = root / name;
  fs::create_directory(board);
  copy_example_board(board);
  write_file(board + "/data/KESTRO.HIS", "");
  const std::string log = read_file(board + "/data/ACTIVITY.LOG");
  write_file(board + "/data/ACTIVITY.LOG", log.substr(0, log.find("\r\n", log.size() / 2) + 2));
  EXPECT_EQ(run_kestro(board, kNight1).status, 0);
  write_file(board + "/data/ACTIVITY.LOG", log);
  return board;
}

TEST(LogRotationRace, ALogRenamedIntoPlaceAfterTheFirstReadIsNeverCountedWithTheOld) {
  ScratchDir root;
  // What the night leaves when nothing is rotated.
  const std::string quiet = board_with_grown_log(root, "quiet");
  ASSERT_EQ(run_kestro(quiet, kNight2).status, 0);

  const std::string board = board_with_grown_log(root, "board");
  // The new log: as long again, with other calls past the old log's first half.
  std::string rotated = read_file(board + "/data/ACTIVITY.LOG");
  for (std::size_t at = rotated.find("2400 baud"); at != std::string::npos;
       at = rotated.find("2400 baud", at + 1)) {
    rotated.replace(at, 4, "1200");
  }
  rotated += rotated.substr(rotated.find("\r\n") + 2);
  write_file(board + "/data/NEW.LOG", rotated);
  const std::string note = root / "swaps";
  // The clock is libfaketime's, preloaded after the hook: set for the program alone, the
  // two preloads would be one LD_PRELOAD set twice.
  const std::string libfaketime = libfaketime_path();
  ASSERT_FALSE(libfaketime.empty()) << "libfaketime is not installed";
  const RunResult run = wait_kestro(
      start_kestro(board, root / "output", "",
                   {"env", std::string("LD_PRELOAD=") + KESTRO_LOG_SWAP_HOOK + ":" + libfaketime,
                    std::string("FAKETIME=@") + kNight2, "KESTRO_LOG_SWAP_PATH=data/ACTIVITY.LOG",
                    "KESTRO_LOG_SWAP_NEW=data/NEW.LOG", "KESTRO_LOG_SWAP_NOTE=" + note}));
  // The new log was renamed into place once, after the run had read the old one.
  ASSERT_EQ(read_file(note), "data/ACTIVITY.LOG\n");
  ASSERT_FALSE(file_exists(board + "/data/NEW.LOG"));
  ASSERT_EQ(read_file(board + "/data/ACTIVITY.LOG"), rotated);
  // The night counted the old log's new bytes alone, as on the quiet board.
  EXPECT_EQ(run.status, 0);
  for (const char* file : {"data/KESTRO.DAT", "KESTRO.CFG", "data/KESTRO.HIS", "reports/DAILY.TXT",
                           "reports/TODATE.TXT"}) {
    EXPECT_EQ(read_file(board + "/" + file), read_file(quiet + "/" + file)) << file;
  }

  // The next night holds the new log against the history: a log of its own, counted whole.
  const FullRun check = run_kestro_full(board, {"--check"});
  EXPECT_NE(check.out.find("\nlog: new, counted whole\n"), std::string::npos) << check.out;
  EXPECT_EQ(run_kestro(board).status, 0);
}

}  // namespace
}  // namespace kestro::e2e
