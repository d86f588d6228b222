// A whole run of the real binary over large logs gives the same files whatever number of
// CPUs it may use: one, two, three or all of them (a log this large is scanned in
// chunks, one thread a CPU), the history's record and its calls by hour as well.

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

constexpr const char* kFrozenClock = "2024-03-07 21:30:00";

/// The CPUs this process may run on, in order.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

/// A taskset CPU list of the first `count` CPUs.
std::string cpu_list(const std::vector<int>& cpus, std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) list += (i ? "," : "") + std::to_string(cpus[i]);
  return list;
}

std::string taskset_path() {
  for (const char* candidate : {"/usr/bin/taskset", "/bin/taskset"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

/// The board's files after a first and a second run (the second one also writes the
/// system-to-date reports) on `cpus` CPUs. With `history`, the board keeps one: the night's
/// record holds its counts and its calls by hour, and the second run finds nothing new.
TreeSnapshot board_after_two_runs(const std::string& log, const std::string& taskset,
                                  const std::string& cpus, bool history = false) {
  ScratchDir board;
  copy_example_board(board.path());
  if (history) write_file(board / "data/KESTRO.HIS", "");
  std::filesystem::remove(board / "data/ACTIVITY.LOG");
  std::filesystem::create_symlink(log, board / "data/ACTIVITY.LOG");
  const std::vector<std::string> prefix = {taskset, "-c", cpus};
  EXPECT_EQ(run_kestro(board.path(), kFrozenClock, prefix).status, 0) << cpus;
  EXPECT_EQ(run_kestro(board.path(), kFrozenClock, prefix).status, 0) << cpus;
  TreeSnapshot files = snapshot_tree(board.path());
  // Only the bytes count: the times differ from board to board.
  for (auto& [path, entry] : files) entry.mtime_ns = 0;
  // So does the record's run_time, its first field: the clock runs on from the frozen
  // moment, and a slow build's scan can end in a later second than another's.
  if (history) {
    std::string& bytes = files.at("data/KESTRO.HIS").bytes;
    for (std::size_t row = bytes.find("\r\n"); row != std::string::npos && row + 2 < bytes.size();
         row = bytes.find("\r\n", row + 2)) {
      const std::size_t comma = bytes.find(',', row + 2);
      if (comma != std::string::npos) bytes.replace(row + 2, comma - row - 2, "RUN_TIME");
    }
  }
  return files;
}

TEST(CpuCount, AWholeRunWritesTheSameFilesOnOneTwoThreeAndAllCpus) {
  const std::string taskset = taskset_path();
  ASSERT_FALSE(taskset.empty()) << "taskset is not installed (scripts/test.sh installs it)";
  const std::vector<int> cpus = allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  const std::filesystem::path bench =
      std::filesystem::path(kestro_binary()).parent_path() / "bench";

  ScratchDir logs;
  for (const char* generator : {"kestro_loggen", "kestro_terse_loggen"}) {
    SCOPED_TRACE(generator);
    const std::string log = logs / (std::string(generator) + ".LOG");
    const std::string command = "'" + (bench / generator).string() + "' 24M 1993 '" + log + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const TreeSnapshot on_one = board_after_two_runs(log, taskset, cpu_list(cpus, 1));
    ASSERT_TRUE(on_one.count("reports/TODATE.TXT")) << "the second run wrote its reports";
    for (std::size_t count : {std::size_t{2}, std::size_t{3}, cpus.size()}) {
      if (count > cpus.size()) continue;
      const std::string list = cpu_list(cpus, count);
      const TreeSnapshot files = board_after_two_runs(log, taskset, list);
      EXPECT_TRUE(files == on_one) << "on CPUs " << list << ":\n" << tree_changes(on_one, files);
    }

    // The history's record, the calls by hour among its columns, is the same too.
    const TreeSnapshot kept = board_after_two_runs(log, taskset, cpu_list(cpus, 1), true);
    const std::string& record = kept.at("data/KESTRO.HIS").bytes;
    const std::string row = record.substr(record.find("\r\n") + 2);
    ASSERT_EQ(std::count(row.begin(), row.end(), '\n'), 1) << "one night";
    // The last 25 fields, the calls by hour, add up to the calls (fields 3 to 6).
    std::vector<double> fields;
    for (std::size_t at = 0, comma = 0; comma != std::string::npos; at = comma + 1) {
      comma = row.find_first_of(",\r", at);
      const std::string field = row.substr(at, comma - at);
      fields.push_back(field.empty() || !std::isdigit(static_cast<unsigned char>(field[0]))
                           ? -1
                           : std::stod(field));
      if (row[comma] == '\r') break;
    }
    ASSERT_GE(fields.size(), 25u);
    const double calls = fields[2] + fields[3] + fields[4] + fields[5];
    EXPECT_GT(calls, 1000);
    EXPECT_EQ(std::accumulate(fields.end() - 25, fields.end(), 0.0), calls);
    for (std::size_t count : {std::size_t{2}, std::size_t{3}, cpus.size()}) {
      if (count > cpus.size()) continue;
      const std::string list = cpu_list(cpus, count);
      const TreeSnapshot files = board_after_two_runs(log, taskset, list, true);
      EXPECT_TRUE(files == kept) << "on CPUs " << list << ":\n" << tree_changes(kept, files);
    }
  }
}

}  // namespace
}  // namespace kestro::e2e
