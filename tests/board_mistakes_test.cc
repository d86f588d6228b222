// The mistakes an operator can make in a board's settings and the odd files a board can
// meet, each tried on the real binary. A mistake ends the run with the status of its step
// and leaves every file of the board exactly as it was; a value the program saves reads
// back as what it wrote.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/board_builders.h"
#include "testing/scratch_nodes.h"
#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

namespace fs = std::filesystem;

/// The clock of every run here stands still, so that two runs over the same input write
/// the same reports.
constexpr const char* kFrozenTime = "1991-06-17 06:00:00";
/// The clean runs that prepare a board stand later in the day: a daily report the row's run
/// writes again then differs from the one already there.
constexpr const char* kSetupTime = "1991-06-17 18:00:00";

/// A copy of the example board in `root/board` (where its runs start); a row may put
/// other files and boards beside it in `root`, and they are looked at too.
class Board {
 public:
  Board() {
    fs::create_directory(dir());
    copy_example_board(dir());
    fs::remove(path("data/KESTRO.DAT"));
    for (const char* report : {"DAILY.TXT", "DAILY.ANS", "TODATE.TXT", "TODATE.ANS"}) {
      fs::remove(path(std::string("reports/") + report));
    }
  }

  std::string root() const { return root_.path(); }
  std::string dir() const { return root_ / "board"; }
  /// A path inside the board's directory.
  std::string path(const std::string& name) const { return dir() + "/" + name; }

  /// Rewrites KESTRO.CFG with the example board's fields as `edit` leaves them; the day of
  /// the last call stays what the runs so far made it.
  void edit_config(const std::function<void(ConfigFields&)>& edit) const {
    ConfigFields fields;
    const std::vector<std::string> lines = dos_lines(read_file(path("KESTRO.CFG")));
    if (lines.size() >= 10) fields.last_call_day = lines[9].substr(1, lines[9].size() - 2);
    edit(fields);
    write_file(path("KESTRO.CFG"), config_file_bytes(fields));
  }

  /// Puts `form` (a spare text as it stands in the file, quotes included) at the front of
  /// KESTRO.DAT's line 3, in place of the month the board's first run kept there.
  void put_spare_text(const std::string& form) const {
    std::vector<std::string> lines = dos_lines(read_file(path("data/KESTRO.DAT")));
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_TRUE(lines[2].starts_with("06,")) << lines[2];
    lines[2] = form + lines[2].substr(2);
    write_file(path("data/KESTRO.DAT"), lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n");
  }

  /// Puts a symbolic link at `name` (inside the board) pointing to `target`.
  void link(const std::string& name, const std::string& target) const {
    fs::remove(path(name));
    fs::create_symlink(target, path(name));
  }

  /// Puts a FIFO at `name` (inside the board), with nobody at either end.
  void fifo(const std::string& name) const {
    fs::remove(path(name));
    ASSERT_EQ(::mkfifo(path(name).c_str(), 0644), 0) << name;
  }

  /// Makes a node that is no regular file (a null device where permitted, a socket
  /// otherwise) in `root/nodes` beside the board, and returns its path: a link of the
  /// board that leads to a device leads to this one, never to one of the machine's.
  std::string special_node(const std::string& name) const {
    const std::string nodes = root() + "/nodes";
    fs::create_directories(nodes);
    make_special_node(nodes + "/" + name);
    return nodes + "/" + name;
  }

 private:
  ScratchDir root_;
};

/// Everything below `root`, entry by entry, without following links and without opening
/// anything but regular files: the kind, the permission bits and the bytes of a file or
/// the target of a link, the identity of any other node. Two snapshots are equal when no file was
/// created, removed, replaced or changed in any byte.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const fs::file_status status = entry.symlink_status();
    const std::string name = fs::relative(entry.path(), root).string();
    const std::string mode = std::to_string(static_cast<unsigned>(status.permissions()));
    switch (status.type()) {
      case fs::file_type::regular:
        entries[name] = "file " + mode + ": " + read_file(entry.path());
        break;
      case fs::file_type::symlink:
        entries[name] = "link: " + fs::read_symlink(entry.path()).string();
        break;
      case fs::file_type::directory:
        entries[name] = "directory " + mode;
        break;
      default:
        // A FIFO, a socket or a device: the same node, not only one of the same kind.
        entries[name] = node_identity(entry.path());
        break;
    }
  }
  return entries;
}

/// Names what differs between two snapshots, one entry a line.
std::string differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string text;
  for (const auto& [name, entry] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      text += "removed: " + name + "\n";
    } else if (it->second != entry) {
      text += "changed: " + name + "\n";
    }
  }
  for (const auto& [name, entry] : after) {
    if (!before.count(name)) text += "created: " + name + "\n";
  }
  return text;
}

/// What a row expects besides its exit status.
enum class Outcome {
  /// Every file below the scratch root is as it was before the run.
  board_unchanged,
  /// The board runs twice, both with the row's status; the second run reads back what the
  /// first wrote: the same header, the same KESTRO.CFG and the same daily reports, and in
  /// KESTRO.DAT the same spare text and period start, with every count grown by the
  /// example log's own counts in each run (so the row keeps the example log).
  second_run_reads_first,
  /// Every file below the scratch root is as it was, except the reports in the board's
  /// reports/ directory, which the run wrote (the one a failure cut short included).
  state_unchanged,
  /// As state_unchanged, except also KESTRO.CFG and KESTRO.DAT, which a completed run
  /// replaced: nothing else is created, removed or changed.
  only_state_and_reports_replaced,
};

/// The snapshot without the entries a row's outcome lets the run write.
std::map<std::string, std::string> outside_of_the_run(std::map<std::string, std::string> entries,
                                                      Outcome outcome) {
  if (outcome == Outcome::board_unchanged) return entries;
  std::erase_if(entries, [outcome](const auto& entry) {
    const std::string& name = entry.first;
    if (name.starts_with("board/reports/")) return true;
    return outcome == Outcome::only_state_and_reports_replaced &&
           (name == "board/KESTRO.CFG" || name == "board/data/KESTRO.DAT");
  });
  return entries;
}

struct Row {
  const char* name;
  /// Clean runs made before the mistake: 0 leaves the board at its first run, without
  /// KESTRO.DAT; 1 gives it one.
  int runs_before;
  std::function<void(const Board&)> make_mistake;
  int status;
  Outcome outcome = Outcome::board_unchanged;
  /// What the run is started through, before the frozen clock and the program. A shell
  /// that sets a limit must hand on its arguments: {"sh", "-c", "ulimit -f 1; exec \"$@\"",
  /// "sh"}.
  std::vector<std::string> prefix = {};
  /// Anything more the row looks at once its runs are over.
  std::function<void(const Board&)> check_after = nullptr;
  /// Where the row's daily reports are, inside the board, for a round trip to compare.
  std::string reports_dir = "reports/";
};

/// KESTRO.DAT after one run of the example board from nothing: its log's own counts.
const std::string& one_run_totals() {
  static const std::string totals = [] {
    Board lone;
    EXPECT_EQ(run_kestro(lone.dir(), kSetupTime).status, 0);
    return read_file(lone.path("data/KESTRO.DAT"));
  }();
  return totals;
}

/// Checks that each run took KESTRO.DAT as the one before it wrote it: what the file
/// carries from run to run stays, and each run adds the example log's own counts, no more
/// and no less. `before` is what the board held before the first run ("" for none).
void expect_totals_read_back(const std::string& before, const std::string& first,
                             const std::string& second) {
  for (const char* name : kTotalsFieldNames) {
    SCOPED_TRACE(name);
    const std::string carried[] = {"spare_text", "from_day", "from_year"};
    if (std::find(std::begin(carried), std::end(carried), name) != std::end(carried)) {
      if (!before.empty()) {
        EXPECT_EQ(totals_field(first, name), totals_field(before, name));
      }
      EXPECT_EQ(totals_field(second, name), totals_field(first, name));
      continue;
    }
    const double own = std::stod(totals_field(one_run_totals(), name));
    const double at_start = before.empty() ? 0 : std::stod(totals_field(before, name));
    const double after_first = std::stod(totals_field(first, name));
    EXPECT_EQ(after_first - at_start, own);
    EXPECT_EQ(std::stod(totals_field(second, name)) - after_first, own);
  }
}

RunResult run_board(const Board& board, const Row& row) {
  return run_kestro(board.dir(), kFrozenTime, row.prefix);
}

void check_row(const Row& row) {
  SCOPED_TRACE(row.name);
  Board board;
  for (int run = 0; run < row.runs_before; ++run) {
    ASSERT_EQ(run_kestro(board.dir(), kSetupTime).status, 0) << "clean run " << run + 1;
  }
  row.make_mistake(board);
  add_lock_files(board.dir());
  const auto before = snapshot(board.root());

  // Only a round trip reads the board's files: a row's odd file may be a FIFO or a device.
  const bool round_trip = row.outcome == Outcome::second_run_reads_first;
  const std::string totals = round_trip ? read_file(board.path("data/KESTRO.DAT")) : "";
  RunResult first = run_board(board, row);
  EXPECT_EQ(first.status, row.status);
  if (!round_trip) {
    const auto kept = outside_of_the_run(before, row.outcome);
    const auto after = outside_of_the_run(snapshot(board.root()), row.outcome);
    EXPECT_TRUE(after == kept) << differences(kept, after);
  } else {
    const std::string config = read_file(board.path("KESTRO.CFG"));
    const std::string first_totals = read_file(board.path("data/KESTRO.DAT"));
    const std::string daily = read_file(board.path(row.reports_dir + "DAILY.TXT"));
    const std::string daily_ansi = read_file(board.path(row.reports_dir + "DAILY.ANS"));
    EXPECT_FALSE(daily.empty() || daily_ansi.empty()) << "no daily reports in " << row.reports_dir;
    RunResult second = run_board(board, row);
    EXPECT_EQ(second.status, row.status);
    EXPECT_EQ(second.output, first.output);
    EXPECT_EQ(read_file(board.path("KESTRO.CFG")), config);
    EXPECT_EQ(read_file(board.path(row.reports_dir + "DAILY.TXT")), daily);
    EXPECT_EQ(read_file(board.path(row.reports_dir + "DAILY.ANS")), daily_ansi);
    expect_totals_read_back(totals, first_totals, read_file(board.path("data/KESTRO.DAT")));
  }
  if (row.check_after) row.check_after(board);
}

/// One row per mistake; each runs on a board of its own.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // A report path that names one of the board's own files: nothing is written.
      {"daily report is KESTRO.DAT", 1,
       [](const Board& b) {
         b.edit_config([](ConfigFields& f) { f.daily_report_path = "data/KESTRO.DAT"; });
       },
       7},
      {"daily report is the activity log", 1,
       [](const Board& b) {
         b.edit_config([](ConfigFields& f) { f.daily_report_path = "data/ACTIVITY.LOG"; });
       },
       7},
      {"report is KESTRO.CFG and a later one is in a missing directory", 1,
       [](const Board& b) {
         b.edit_config([](ConfigFields& f) {
           f.daily_report_path = "KESTRO.CFG";
           f.todate_report_path = "nowhere/TODATE.TXT";
         });
       },
       7},
      {"ANSI system-to-date report is KESTRO.CFG by another spelling", 1,
       [](const Board& b) {
         b.edit_config(
             [](ConfigFields& f) { f.todate_ansi_report_path = "./reports/../KESTRO.CFG"; });
       },
       7},
      {"ANSI daily report is a link to the activity log", 1,
       [](const Board& b) {
         b.link("reports/LOG", "../data/ACTIVITY.LOG");
         b.edit_config([](ConfigFields& f) { f.daily_ansi_report_path = "reports/LOG"; });
       },
       7},
      {"first run: system-to-date report is the KESTRO.DAT to be created", 0,
       [](const Board& b) {
         b.edit_config([](ConfigFields& f) { f.todate_report_path = "data/../data/KESTRO.DAT"; });
       },
       7},
      {"first run: daily report is a dangling link to the KESTRO.DAT to be created", 0,
       [](const Board& b) {
         b.link("reports/NEW", "../data/KESTRO.DAT");
         b.edit_config([](ConfigFields& f) { f.daily_report_path = "reports/NEW"; });
       },
       7},
      // The files the run makes to save KESTRO.DAT and KESTRO.CFG are the board's too.
      {"first run: daily report is the temporary of the KESTRO.DAT to be created", 0,
       [](const Board& b) {
         b.edit_config(
             [](ConfigFields& f) { f.daily_report_path = "data/.KESTRO.DAT.kestro-partial"; });
       },
       7},
      {"ANSI system-to-date report is KESTRO.CFG's journal", 1,
       [](const Board& b) {
         b.edit_config(
             [](ConfigFields& f) { f.todate_ansi_report_path = ".KESTRO.CFG.kestro-journal"; });
       },
       7},
      // Reports beside KESTRO.DAT are no aliases of it, before it exists as after.
      {"first and second run of a board with its reports beside KESTRO.DAT",
       0,
       [](const Board& b) {
         b.edit_config([](ConfigFields& f) {
           f.daily_report_path = "data/DAILY.TXT";
           f.daily_ansi_report_path = "data/DAILY.ANS";
           f.todate_report_path = "data/TODATE.TXT";
           f.todate_ansi_report_path = "data/TODATE.ANS";
         });
       },
       0,
       Outcome::second_run_reads_first,
       {},
       [](const Board& b) {
         EXPECT_FALSE(read_file(b.path("data/TODATE.TXT")).empty());
         EXPECT_FALSE(read_file(b.path("data/TODATE.ANS")).empty());
       },
       "data/"},
      // Settings and state are read and replaced only when they are regular files, and
      // no file makes a run wait.
      {"KESTRO.DAT is a link to a device", 1,
       [](const Board& b) { b.link("data/KESTRO.DAT", b.special_node("device")); }, 7},
      {"KESTRO.DAT is a FIFO", 1, [](const Board& b) { b.fifo("data/KESTRO.DAT"); }, 7},
      {"KESTRO.CFG is a FIFO", 1, [](const Board& b) { b.fifo("KESTRO.CFG"); }, 4},
      {"KESTRO.CFG is a link to a device", 1,
       [](const Board& b) { b.link("KESTRO.CFG", b.special_node("device")); }, 4},
      {"the activity log is a FIFO", 1, [](const Board& b) { b.fifo("data/ACTIVITY.LOG"); }, 6},
      {"the activity log is a link to a device", 1,
       [](const Board& b) { b.link("data/ACTIVITY.LOG", b.special_node("device")); }, 6},
      {"daily report is a FIFO that nobody reads", 1,
       [](const Board& b) { b.fifo("reports/DAILY.TXT"); }, 7},
      // KESTRO.DAT and KESTRO.CFG commit together: when the new KESTRO.CFG cannot be
      // written, the new KESTRO.DAT is not put in place either.
      {"KESTRO.CFG line 9 is 1E39, a number with no text form", 1,
       [](const Board& b) { b.edit_config([](ConfigFields& f) { f.cfg_field9 = "1E39"; }); }, 9,
       Outcome::state_unchanged},
      {"last call day 1E39 and no call in the log", 1,
       [](const Board& b) {
         // The log's events without its calls: the totals still grow.
         std::string log;
         for (const std::string& line : dos_lines(read_file(b.path("data/ACTIVITY.LOG")))) {
           if (line.find(" called at ") == std::string::npos) log += line + "\r\n";
         }
         write_file(b.path("data/ACTIVITY.LOG"), log);
         b.edit_config([](ConfigFields& f) { f.last_call_day = "1E39"; });
       },
       9, Outcome::state_unchanged},
      // The temporary files are the program's own: an operator's draft of the same name
      // with ".new" stays, beside the board's files or beside a link's target.
      {"operator's drafts KESTRO.CFG.new and KESTRO.DAT.new beside a completed run", 1,
       [](const Board& b) {
         write_file(b.path("KESTRO.CFG.new"), "draft settings\r\n");
         write_file(b.path("data/KESTRO.DAT.new"), "draft totals\r\n");
       },
       0, Outcome::only_state_and_reports_replaced},
      {"KESTRO.DAT a link to a shared file with a draft beside it, KESTRO.CFG line 9 1E39", 1,
       [](const Board& b) {
         fs::create_directory(b.root() + "/share");
         fs::rename(b.path("data/KESTRO.DAT"), b.root() + "/share/TOTALS.DAT");
         write_file(b.root() + "/share/TOTALS.DAT.new", "draft totals\r\n");
         b.link("data/KESTRO.DAT", "../../share/TOTALS.DAT");
         b.edit_config([](ConfigFields& f) { f.cfg_field9 = "1E39"; });
       },
       9, Outcome::state_unchanged},
      // A file-size limit is a full disk to the run, not a signal that kills it half-way:
      // the daily report is cut short, and nothing after it is written.
      {"a file-size limit of one block (ulimit -f 1)",
       1,
       [](const Board&) {},
       7,
       Outcome::state_unchanged,
       {"sh", "-c", "ulimit -f 1; exec \"$@\"", "sh"}},
      // Every text the program saves reads back as it was: in double quotes when it must
      // be, and one that no field can hold (255 characters and more) ends the run with the
      // step's status before anything is replaced.
      {"board name in quotes, with a comma", 1,
       [](const Board& b) {
         b.edit_config([](ConfigFields& f) { f.bbs_name = "\"Kestrel's Nest, Est. 1989\""; });
       },
       0, Outcome::second_run_reads_first},
      {"spare text in quotes, with a comma", 1,
       [](const Board& b) { b.put_spare_text("\"Nest, Est. 1989\""); }, 0,
       Outcome::second_run_reads_first},
      {"a report path of 254 characters", 1,
       [](const Board& b) {
         b.edit_config([](ConfigFields& f) {
           f.todate_ansi_report_path = "reports/" + std::string(246, 'A');
         });
       },
       0, Outcome::second_run_reads_first},
      {"spare text of 254 characters with a comma, in quotes", 1,
       [](const Board& b) { b.put_spare_text("\"," + std::string(253, 'S') + "\""); }, 0,
       Outcome::second_run_reads_first},
      // A path of 255 characters is cut by the reading, and its line end read as the
      // setting after it: the reading fails before anything is written.
      {"a report path of 255 characters", 1,
       [](const Board& b) {
         b.edit_config([](ConfigFields& f) {
           f.todate_ansi_report_path = "reports/" + std::string(247, 'A');
         });
       },
       4},
      {"spare text of 255 characters", 1,
       [](const Board& b) { b.put_spare_text(std::string(255, 'S')); }, 8,
       Outcome::state_unchanged},
      // Only a board without any entry KESTRO.DAT is at its first run.
      {"KESTRO.DAT is a link into a share that is not mounted", 1,
       [](const Board& b) {
         fs::rename(b.path("data/KESTRO.DAT"), b.root() + "/KESTRO.DAT.saved");
         b.link("data/KESTRO.DAT", "../../share/KESTRO.DAT");
       },
       7},
      {"first run: KESTRO.DAT is a link to a missing file", 0,
       [](const Board& b) { b.link("data/KESTRO.DAT", "../../share/KESTRO.DAT"); }, 7},
      // A link to a regular file is followed: its target is read and replaced, and the
      // link stays.
      {"KESTRO.DAT and KESTRO.CFG are links to files elsewhere",
       1,
       [](const Board& b) {
         fs::create_directory(b.root() + "/state");
         for (const char* name : {"data/KESTRO.DAT", "KESTRO.CFG"}) {
           const std::string target = b.root() + "/state/" + fs::path(name).filename().string();
           fs::rename(b.path(name), target);
           b.link(name, target);
         }
       },
       0,
       Outcome::second_run_reads_first,
       {},
       [](const Board& b) {
         EXPECT_TRUE(fs::is_symlink(fs::symlink_status(b.path("data/KESTRO.DAT"))));
         EXPECT_TRUE(fs::is_symlink(fs::symlink_status(b.path("KESTRO.CFG"))));
       }},
  };
  return table;
}

TEST(BoardMistakes, EachEndsWithItsStatusAndLeavesTheBoardAsItWas) {
  for (const Row& row : rows()) check_row(row);
}

/// Two boards whose directories cross, each one's KESTRO.CFG beside the other's log and
/// totals, started at the same moment again and again: neither ever waits on the other
/// for good, and each counts its own log once.
TEST(BoardMistakes, CrossingBoardsStartedTogetherNeverWaitOnEachOther) {
  Board lone;
  ASSERT_EQ(run_kestro(lone.dir()).status, 0);
  const std::string one_run_totals = read_file(lone.path("data/KESTRO.DAT"));
  constexpr int kTrials = 10;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial + 1));
    ScratchDir root;
    // Board X keeps its log and totals in Y, right beside board Y's KESTRO.CFG, and board
    // Y keeps them in X.
    for (const char* name : {"X", "Y"}) {
      fs::create_directory(root / name);
      copy_example_board(root / name);
      fs::remove(root / (std::string(name) + "/data/KESTRO.DAT"));
    }
    for (const auto& [name, other] : {std::pair{"X", "Y"}, std::pair{"Y", "X"}}) {
      const std::string board = root / name;
      fs::rename(board + "/data/ACTIVITY.LOG", root / (std::string(other) + "/ACTIVITY.LOG"));
      ConfigFields fields;
      fields.data_dir = std::string("../") + other + "/";
      write_file(board + "/KESTRO.CFG", config_file_bytes(fields));
    }
    // Both runs are held at their first lock, then let go one after the other: X takes
    // KESTRO.CFG's lock in its own directory and goes for KESTRO.DAT's in Y's while Y's run
    // is still waiting for KESTRO.CFG's there.
    HeldLock hold_x(root / "X/.KESTRO.CFG.kestro-lock");
    HeldLock hold_y(root / "Y/.KESTRO.CFG.kestro-lock");
    StartedRun x = start_kestro(root / "X", root / "X.out");
    StartedRun y = start_kestro(root / "Y", root / "Y.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    hold_x.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    hold_y.release();
    EXPECT_EQ(wait_kestro(x, std::chrono::seconds(20)).status, 0);
    EXPECT_EQ(wait_kestro(y, std::chrono::seconds(20)).status, 0);
    EXPECT_EQ(read_file(root / "Y/KESTRO.DAT"), one_run_totals);
    EXPECT_EQ(read_file(root / "X/KESTRO.DAT"), one_run_totals);
    if (HasFailure()) break;
  }
}

/// Reports may share one file, or go to a device: neither is a board file. The run goes on
/// as the same board's run with its usual report paths does.
TEST(BoardMistakes, ReportsMayShareAFileOrGoToADevice) {
  Board board;
  Board usual;
  const std::string device = board.root() + "/null";
  if (!make_device_node(device, DeviceKind::null)) GTEST_SKIP() << "may not make a device node";
  const std::string identity = node_identity(device);
  for (const Board* b : {&board, &usual}) ASSERT_EQ(run_kestro(b->dir(), kFrozenTime).status, 0);
  board.edit_config([&device](ConfigFields& f) {
    f.daily_report_path = f.todate_report_path = "reports/ALL.TXT";
    f.daily_ansi_report_path = f.todate_ansi_report_path = device;
  });
  for (const Board* b : {&board, &usual}) EXPECT_EQ(run_kestro(b->dir(), kFrozenTime).status, 0);
  // The system-to-date report came last, and the totals grew as usual.
  EXPECT_EQ(read_file(board.path("reports/ALL.TXT")), read_file(usual.path("reports/TODATE.TXT")));
  EXPECT_EQ(read_file(board.path("data/KESTRO.DAT")), read_file(usual.path("data/KESTRO.DAT")));
  // The device was written to, neither replaced nor removed.
  EXPECT_EQ(node_identity(device), identity);
}

}  // namespace
}  // namespace kestro::e2e
