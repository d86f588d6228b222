// The real binary under real failures: full disks, refused access, kills at any moment
// and several runs started over one board at once.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>

#include "commit/file_replacement.h"
#include "testing/board_builders.h"
#include "testing/scratch_nodes.h"
#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

/// The clock of every run here stands still, so that a run's files depend on its input
/// alone.
constexpr const char* kFrozenTime = "1991-06-20 21:30:00";

/// The four reports in the order a run writes them.
const char* const kReportNames[] = {"DAILY.TXT", "DAILY.ANS", "TODATE.TXT", "TODATE.ANS"};

/// Every temporary file of a replacement under `dir`: one that was begun and not finished.
std::vector<std::string> leftover_new_files(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored)) {
    if (entry.path().filename().string().ends_with(".kestro-partial")) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

/// Checks that the first `written` reports of a run are in `reports_dir` and the later
/// ones are not; the one the run failed on may have been created, but nothing went in.
void expect_reports_written(const std::string& reports_dir, int written) {
  for (int i = 0; i < 4; ++i) {
    const std::string path = reports_dir + "/" + kReportNames[i];
    if (i == written) {
      EXPECT_EQ(read_file(path), "") << kReportNames[i];
    } else {
      EXPECT_EQ(file_exists(path), i < written) << kReportNames[i];
    }
  }
}

void remove_reports(const std::string& reports_dir) {
  for (const char* name : kReportNames) std::filesystem::remove(reports_dir + "/" + name);
}

/// A tmpfs mounted over a directory of a test board, unmounted when the test ends.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& dir, const char* options) : dir_(dir) {
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

/// Fills the file system that holds `dir` to its last block.
void fill_up(const std::string& dir) {
  int fd = ::open((dir + "/FILLER").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  for (int i = 0; i < (1 << 18); ++i) {
    if (::write(fd, block.data(), block.size()) <= 0) break;
  }
  ::close(fd);
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(dir.c_str(), &fs), 0);
  ASSERT_EQ(fs.f_bavail, 0u) << dir << " still has room";
}

TEST(Robustness, ReportOnAFullDeviceEndsTheRunAtTheReports) {
  // Each row sends one report to a device that takes no byte; the reports before it are
  // written, the ones after it and the saves are not.
  struct Case {
    const char* name;
    std::string ConfigFields::*report;
    int reports_written;
  } cases[] = {
      {"plain daily report", &ConfigFields::daily_report_path, 0},
      {"ANSI daily report", &ConfigFields::daily_ansi_report_path, 1},
      {"plain system-to-date report", &ConfigFields::todate_report_path, 2},
      {"ANSI system-to-date report", &ConfigFields::todate_ansi_report_path, 3},
  };
  ASSERT_EQ(config_file_bytes(ConfigFields{}), read_file(source_dir() + "/example/KESTRO.CFG"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir board;
    copy_example_board(board.path());
    ASSERT_EQ(run_kestro(board.path(), kFrozenTime).status, 0);
    remove_reports(board / "reports");
    // The test's own full device, beside the board: the run only writes to it.
    const std::string device = board / "full";
    if (!make_device_node(device, DeviceKind::full)) GTEST_SKIP() << "may not make a device";
    const std::string identity = node_identity(device);
    ConfigFields fields;
    fields.*c.report = device;
    // A completed run would write last_call_day 16 here.
    write_file(board / "KESTRO.CFG", config_file_bytes(fields));
    const std::string totals = read_file(board / "data/KESTRO.DAT");
    const std::string config = read_file(board / "KESTRO.CFG");

    EXPECT_EQ(run_kestro(board.path(), kFrozenTime).status, 7);
    EXPECT_EQ(read_file(board / "data/KESTRO.DAT"), totals);
    EXPECT_EQ(read_file(board / "KESTRO.CFG"), config);
    expect_reports_written(board / "reports", c.reports_written);
    EXPECT_EQ(node_identity(device), identity);
  }
}

TEST(Robustness, FullFileSystemEndsTheRunAndKeepsTheOldFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // The board keeps its log, data, reports and KESTRO.CFG in four directories, so that
  // each can be put on a small file system of its own and filled up.
  struct Case {
    const char* full_dir;
    int status;
    bool totals_saved;
    int reports_written;
  } cases[] = {
      {"data", 8, false, 4},
      {"reports", 7, false, 0},
      // KESTRO.DAT and KESTRO.CFG commit together: no room for the new settings keeps
      // the new totals out too.
      {"board", 9, false, 4},
  };
  ConfigFields fields;
  fields.data_dir = "../data/";
  fields.log_name = "../logs/ACTIVITY.LOG";
  fields.daily_report_path = "../reports/DAILY.TXT";
  fields.todate_report_path = "../reports/TODATE.TXT";
  fields.daily_ansi_report_path = "../reports/DAILY.ANS";
  fields.todate_ansi_report_path = "../reports/TODATE.ANS";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.full_dir) + " on a full file system");
    ScratchDir scratch;
    for (const char* dir : {"board", "data", "logs", "reports"}) {
      std::filesystem::create_directory(scratch / dir);
    }
    TmpfsMount mount(scratch / c.full_dir, "size=64k");
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    std::filesystem::copy_file(source_dir() + "/example/data/ACTIVITY.LOG",
                               scratch / "logs/ACTIVITY.LOG");
    write_file(scratch / "board/KESTRO.CFG", config_file_bytes(fields));
    const std::string output = scratch / "output";
    ASSERT_EQ(wait_kestro(start_kestro(scratch / "board", output, kFrozenTime)).status, 0);
    // Reports are rewritten in place: ones left from the run before would give their room
    // back to the new ones.
    remove_reports(scratch / "reports");
    write_file(scratch / "board/KESTRO.CFG", config_file_bytes(fields));
    const std::string totals = read_file(scratch / "data/KESTRO.DAT");
    const std::string config = read_file(scratch / "board/KESTRO.CFG");
    ASSERT_NO_FATAL_FAILURE(fill_up(scratch / c.full_dir));

    RunResult result = wait_kestro(start_kestro(scratch / "board", output, kFrozenTime));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(read_file(scratch / "data/KESTRO.DAT") != totals, c.totals_saved);
    EXPECT_FALSE(read_file(scratch / "data/KESTRO.DAT").empty());
    EXPECT_EQ(read_file(scratch / "board/KESTRO.CFG"), config);
    expect_reports_written(scratch / "reports", c.reports_written);
    EXPECT_EQ(leftover_new_files(scratch.path()), std::vector<std::string>{});
  }
}

TEST(Robustness, RefusedAccessEndsTheRunAtItsStep) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  if (::access("/usr/bin/setpriv", X_OK) != 0 && ::access("/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "setpriv is not installed";
  }
  if (!others_may_run(std::filesystem::absolute(kestro_binary()))) {
    GTEST_SKIP() << "other users may not run " << kestro_binary();
  }
  using std::filesystem::perms;
  // The board belongs to the unprivileged user that runs it; each row takes one right
  // away from it. The first row takes none and shows that the run is otherwise fine.
  struct Case {
    const char* name;
    const char* path;  // in the board
    perms mode;        // perms::unknown: the path is removed
    int status;
    bool totals_saved;
    bool config_saved;
    int reports_written;
  } cases[] = {
      {"nothing refused", "", perms::unknown, 0, true, true, 4},
      {"KESTRO.CFG unreadable", "KESTRO.CFG", perms::none, 4, false, false, 0},
      {"activity log unreadable", "data/ACTIVITY.LOG", perms::none, 6, false, false, 0},
      {"report directory read-only", "reports", perms(0555), 7, false, false, 0},
      {"report directory missing", "reports", perms::unknown, 7, false, false, 0},
      {"KESTRO.DAT unreadable", "data/KESTRO.DAT", perms(0200), 7, false, false, 2},
      {"KESTRO.DAT read-only", "data/KESTRO.DAT", perms(0444), 8, false, false, 4},
      {"data directory read-only", "data", perms(0555), 8, false, false, 4},
      {"KESTRO.CFG read-only", "KESTRO.CFG", perms(0444), 9, false, false, 4},
      {"board directory read-only", ".", perms(0555), 9, false, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir board;
    copy_example_board(board.path());
    ASSERT_NO_FATAL_FAILURE(chown_tree(board.path(), kNobody));
    ASSERT_EQ(run_kestro(board.path(), kFrozenTime, kAsNobody).status, 0);
    remove_reports(board / "reports");
    // A completed run would write last_call_day 16 here.
    write_file(board / "KESTRO.CFG", config_file_bytes(ConfigFields{}));
    const std::string totals = read_file(board / "data/KESTRO.DAT");
    const std::string config = read_file(board / "KESTRO.CFG");
    if (*c.path != '\0') {
      if (c.mode == perms::unknown) {
        std::filesystem::remove_all(board / c.path);
      } else {
        std::filesystem::permissions(board / c.path, c.mode);
      }
    }

    RunResult result = run_kestro(board.path(), kFrozenTime, kAsNobody);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(read_file(board / "data/KESTRO.DAT") != totals, c.totals_saved);
    EXPECT_EQ(read_file(board / "KESTRO.CFG") != config, c.config_saved);
    expect_reports_written(board / "reports", c.reports_written);
    EXPECT_EQ(leftover_new_files(board.path()), std::vector<std::string>{});
  }
}

/// Tests over one large generated log, made once for the suite.
class RobustnessLargeLog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log_dir_ = new ScratchDir;
    const std::string generator =
        (std::filesystem::path(kestro_binary()).parent_path() / "bench/kestro_loggen").string();
    if (::access(generator.c_str(), X_OK) != 0) {
      setup_failure_ = "no log generator at " + generator + " (build target kestro_loggen)";
      return;
    }
    // 96 MiB keep a run busy for a good tenth of a second on a fast machine.
    const std::string tally_path = *log_dir_ / "tally";
    const std::string command = "'" + generator + "' 96M 1991 '" + (*log_dir_ / "ACTIVITY.LOG") +
                                "' --tally 2>'" + tally_path + "'";
    if (std::system(command.c_str()) != 0) {
      setup_failure_ = "the log generator failed: " + command;
      return;
    }
    std::istringstream lines(read_file(tally_path));
    std::string name, value;
    while (lines >> name >> value) tally_[name] = value;
  }
  static void TearDownTestSuite() {
    delete log_dir_;
    log_dir_ = nullptr;
  }
  void SetUp() override {
    if (!setup_failure_.empty()) GTEST_FAIL() << setup_failure_;
  }

  /// Makes the board's activity log the large one.
  static void use_large_log(const ScratchDir& board) {
    std::filesystem::remove(board / "data/ACTIVITY.LOG");
    std::filesystem::create_symlink(*log_dir_ / "ACTIVITY.LOG", board / "data/ACTIVITY.LOG");
  }

  /// A count that a scan of the large log must arrive at.
  static double tally(const std::string& name) {
    auto found = tally_.find(name);
    EXPECT_NE(found, tally_.end()) << name;
    return found == tally_.end() ? -1 : std::stod(found->second);
  }
  static std::string tally_text(const std::string& name) {
    auto found = tally_.find(name);
    return found == tally_.end() ? "" : found->second;
  }

  static ScratchDir* log_dir_;
  static std::map<std::string, std::string> tally_;
  static std::string setup_failure_;
};

ScratchDir* RobustnessLargeLog::log_dir_ = nullptr;
std::map<std::string, std::string> RobustnessLargeLog::tally_;
std::string RobustnessLargeLog::setup_failure_;

/// Watches a board's directories for the steps of a file replacement.
class ReplacementWatch {
 public:
  ReplacementWatch(const std::string& board_dir, const std::string& data_dir) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    board_ = ::inotify_add_watch(fd_, board_dir.c_str(), IN_CREATE | IN_MOVED_TO);
    data_ = ::inotify_add_watch(fd_, data_dir.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~ReplacementWatch() { ::close(fd_); }
  ReplacementWatch(const ReplacementWatch&) = delete;
  ReplacementWatch& operator=(const ReplacementWatch&) = delete;

  bool ok() const { return fd_ >= 0 && board_ >= 0 && data_ >= 0; }

  /// Forgets what happened so far.
  void drain() {
    char buffer[4096];
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
  }

  /// Waits until `name` appears (created, or renamed into place) in the data directory
  /// or the board directory, until the run has ended, or until `timeout` is over.
  bool wait_for(const StartedRun& run, bool in_data_dir, const std::string& name, uint32_t mask,
                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    alignas(inotify_event) char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 5) <= 0) {
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (info.si_pid != 0) return false;
        continue;
      }
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + at);
        if (event->wd == (in_data_dir ? data_ : board_) && (event->mask & mask) != 0 &&
            event->len > 0 && name == event->name) {
          return true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  int fd_ = -1;
  int board_ = -1;
  int data_ = -1;
};

TEST_F(RobustnessLargeLog, KillAtAnyMomentLeavesTheOldFilesOrTheNewOnes) {
  ScratchDir board;
  copy_example_board(board.path());
  // The starting state: a board that has counted the small example log (last_call_day
  // 16), about to count the large one (which ends on another day).
  ASSERT_EQ(run_kestro(board.path(), kFrozenTime).status, 0);
  use_large_log(board);
  const std::string totals_path = board / "data/KESTRO.DAT";
  const std::string config_path = board / "KESTRO.CFG";
  const std::string output = board / ".kestro-output";
  const std::string old_totals = read_file(totals_path);
  const std::string old_config = read_file(config_path);
  // Outside the board, so that a check's output changes nothing in it.
  ScratchDir outside;
  auto restore = [&] {
    write_file(totals_path, old_totals);
    write_file(config_path, old_config);
    // What a killed commit left, so that each run starts from the same board.
    for (const std::string& path :
         {temporary_path(totals_path), temporary_path(config_path), backup_path(totals_path),
          backup_path(config_path), journal_path(config_path)}) {
      std::filesystem::remove(path);
    }
  };

  // Uninterrupted runs from that state give the new bytes and the time a run takes.
  std::string new_totals, new_config;
  std::vector<double> seconds;
  for (int i = 0; i < 3; ++i) {
    restore();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_kestro(start_kestro(board.path(), output, kFrozenTime)).status, 0);
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (i == 0) {
      new_totals = read_file(totals_path);
      new_config = read_file(config_path);
    }
    ASSERT_EQ(read_file(totals_path), new_totals);
    ASSERT_EQ(read_file(config_path), new_config);
  }
  ASSERT_NE(new_totals, old_totals);
  ASSERT_TRUE(new_config.ends_with("\r\n " + tally_text("last_call_day") + " \r\n"));
  ASSERT_NE(new_config, old_config);
  ASSERT_EQ(totals_fields(new_totals).size(), 31u);
  EXPECT_EQ(std::stod(totals_field(new_totals, "calls_2400")),
            std::stod(totals_field(old_totals, "calls_2400")) + tally("calls_2400"));
  std::sort(seconds.begin(), seconds.end());
  const double run_time = seconds[1];
  std::printf("an uninterrupted run takes %.0f ms\n", run_time * 1000);

  // Most kills come at a random moment of the run, half of them near its end where the
  // files are saved; the others come right as a step of a replacement shows on disk.
  struct Trigger {
    const char* name;
    bool in_data_dir;
    uint32_t mask;
  };
  const Trigger triggers[] = {
      {".KESTRO.DAT.kestro-partial", true, IN_CREATE},
      {"KESTRO.DAT", true, IN_MOVED_TO},
      {".KESTRO.CFG.kestro-partial", false, IN_CREATE},
      {".KESTRO.CFG.kestro-journal", false, IN_CREATE},
  };
  constexpr int kTriggers = static_cast<int>(std::size(triggers));
  constexpr int kTimedKills = 40;
  constexpr int kKillsPerTrigger = 8;
  ReplacementWatch watch(board.path(), board / "data");
  ASSERT_TRUE(watch.ok());
  std::mt19937_64 random(20240611);
  auto fraction = [&random] { return static_cast<double>(random() >> 11) / 9007199254740992.0; };
  int before_saving = 0, totals_only = 0, both_saved = 0, finished = 0, stale = 0, seen = 0;
  int unfinished = 0;
  const int kills = kTimedKills + kKillsPerTrigger * kTriggers;
  for (int i = 0; i < kills && !HasFailure(); ++i) {
    restore();
    watch.drain();
    double delay = 0;
    const Trigger* trigger = nullptr;
    if (i < kTimedKills) {
      delay = i % 2 == 0 ? run_time * 1.1 * fraction() : run_time * (0.75 + 0.35 * fraction());
    } else {
      trigger = &triggers[(i - kTimedKills) % kTriggers];
      delay = 0.001 * fraction();
    }
    StartedRun run = start_kestro(board.path(), output, kFrozenTime);
    if (trigger != nullptr) {
      seen += watch.wait_for(run, trigger->in_data_dir, trigger->name, trigger->mask,
                             std::chrono::milliseconds(static_cast<int>(run_time * 5000) + 2000));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    RunResult result = kill_kestro(run);

    SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(delay * 1000) + " ms" +
                 (trigger ? std::string(" past ") + trigger->name : ""));
    const std::string totals = read_file(totals_path);
    const std::string config = read_file(config_path);
    const bool totals_new = totals == new_totals;
    const bool config_new = config == new_config;
    EXPECT_TRUE(totals_new || totals == old_totals) << "KESTRO.DAT holds:\n" << totals;
    EXPECT_TRUE(config_new || config == old_config) << "KESTRO.CFG holds:\n" << config;
    EXPECT_FALSE(config_new && !totals_new) << "KESTRO.CFG was saved before KESTRO.DAT";
    if (!file_exists(journal_path(config_path))) {
      EXPECT_EQ(totals_new, config_new) << "one file new beside the other old, and no journal";
    } else {
      // An unfinished commit: a check reads through it and changes nothing, and the next
      // run rolls it back and counts the log once.
      ++unfinished;
      const TreeSnapshot before = snapshot_tree(board.path());
      EXPECT_EQ(
          wait_kestro(start_kestro(board.path(), outside / "check", kFrozenTime, {}, {"--check"}))
              .status,
          0);
      EXPECT_EQ(tree_changes(before, snapshot_tree(board.path())), "") << "by the check";
      EXPECT_EQ(wait_kestro(start_kestro(board.path(), outside / "run", kFrozenTime)).status, 0);
      EXPECT_EQ(read_file(totals_path), new_totals);
      EXPECT_EQ(read_file(config_path), new_config);
    }
    EXPECT_TRUE(result.status == 128 + SIGKILL || result.status == 0) << result.status;
    if (result.status == 0) {
      EXPECT_TRUE(totals_new && config_new);
      ++finished;
    }
    before_saving += !totals_new && !config_new;
    totals_only += totals_new && !config_new;
    both_saved += totals_new && config_new;
    stale += !leftover_new_files(board.path()).empty();
  }
  std::printf(
      "%d kills: %d before KESTRO.DAT was replaced, %d between KESTRO.DAT and KESTRO.CFG, "
      "%d after both (%d of them after the run had ended); %d left a temporary file; %d left "
      "a commit unfinished, each read through by a check and rolled back by the next run; "
      "%d of %d kills on a replacement step saw the step\n",
      kills, before_saving, totals_only, both_saved, finished, stale, unfinished, seen,
      kKillsPerTrigger * kTriggers);
  EXPECT_GT(before_saving, 0);
  EXPECT_GT(totals_only + both_saved, 0);

  // Temporary files left by a killed run, here made sure of, stand in no later run's way.
  restore();
  write_file(temporary_path(totals_path), "left by a killed run");
  write_file(temporary_path(config_path), "left by a killed run");
  RunResult result = run_kestro(board.path(), kFrozenTime);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(totals_path), new_totals);
  EXPECT_EQ(read_file(config_path), new_config);
  EXPECT_EQ(leftover_new_files(board.path()), std::vector<std::string>{});
}

TEST_F(RobustnessLargeLog, OverlappingRunsCountLikeRunsOneAfterAnother) {
  constexpr int kRuns = 6;
  ScratchDir in_turn, together;
  for (const ScratchDir* board : {&in_turn, &together}) {
    copy_example_board(board->path());
    use_large_log(*board);
  }
  for (int i = 0; i < kRuns; ++i) ASSERT_EQ(run_kestro(in_turn.path(), kFrozenTime).status, 0);

  std::vector<StartedRun> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(
        start_kestro(together.path(), together / ("output-" + std::to_string(i)), kFrozenTime));
  }
  int ended_early = 0;
  for (const StartedRun& run : runs) {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    ended_early += info.si_pid != 0;
  }
  EXPECT_EQ(ended_early, 0) << "runs ended before the last one started: they did not overlap";
  for (const StartedRun& run : runs) {
    RunResult result = wait_kestro(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kExampleBoardHeader);
  }

  const std::string totals = read_file(together / "data/KESTRO.DAT");
  EXPECT_EQ(totals, read_file(in_turn / "data/KESTRO.DAT"));
  EXPECT_EQ(read_file(together / "KESTRO.CFG"), read_file(in_turn / "KESTRO.CFG"));
  ASSERT_EQ(totals_fields(totals).size(), 31u);
  for (const char* counter :
       {"local_logons", "calls_2400", "messages_public", "minutes_used", "bltns_read"}) {
    EXPECT_EQ(std::stod(totals_field(totals, counter)), kRuns * tally(counter)) << counter;
  }
  EXPECT_EQ(leftover_new_files(together.path()), std::vector<std::string>{});
}

/// The operator's usual wrapper holds the board's lock around a batch that starts several
/// runs at once: the wrapper keeps other batches out, and the runs under it still take
/// their turns.
TEST_F(RobustnessLargeLog, OverlappingRunsUnderTheWrappersLockCountLikeRunsOneAfterAnother) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "flock (util-linux) is not installed";
  constexpr int kRuns = 4;
  ScratchDir in_turn, together;
  for (const ScratchDir* board : {&in_turn, &together}) {
    copy_example_board(board->path());
    use_large_log(*board);
  }
  for (int i = 0; i < kRuns; ++i) ASSERT_EQ(run_kestro(in_turn.path(), kFrozenTime).status, 0);

  // "$@" is the run: faketime, its time and the program.
  const std::string batch =
      "pids=; for i in 1 2 3 4; do \"$@\" >output-$i & pids=\"$pids $!\"; done; "
      "s=0; for p in $pids; do wait $p || s=1; done; exit $s";
  const StartedRun wrapper = start_kestro(
      together.path(), together / "output", kFrozenTime,
      {"timeout", "120", "/usr/bin/flock", ".", "sh", "-c", batch, "sh"}, {}, together / "errors");
  EXPECT_EQ(wait_kestro(wrapper, std::chrono::seconds(150)).status, 0)
      << read_file(together / "errors");
  for (int i = 1; i <= kRuns; ++i) {
    EXPECT_EQ(read_file(together / ("output-" + std::to_string(i))), kExampleBoardHeader);
  }
  EXPECT_EQ(read_file(together / "data/KESTRO.DAT"), read_file(in_turn / "data/KESTRO.DAT"));
  EXPECT_EQ(read_file(together / "KESTRO.CFG"), read_file(in_turn / "KESTRO.CFG"));
}

}  // namespace
}  // namespace kestro::e2e
