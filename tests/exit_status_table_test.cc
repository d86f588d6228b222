#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "driver/exit_status.h"
#include "tests/e2e_support.h"

namespace kestro::e2e {
namespace {

std::vector<int> listed_statuses() {
  std::vector<int> statuses;
  for (const ExitStatusLine& line : kExitStatuses) statuses.push_back(line.status);
  return statuses;
}

/// The lines of `text` after the first line that is `first`, up to the first line for
/// which `ends` holds.
template <typename Ends>
std::vector<std::string> section(const std::string& text, const std::string& first, Ends ends) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!inside) {
      inside = line == first;
    } else if (ends(line)) {
      break;
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

/// The number `line` begins with after `prefix` and blanks, when what follows it is
/// `after` (or the line's end, for an empty `after`); -1 otherwise.
int leading_status(const std::string& line, const std::string& prefix, const std::string& after) {
  if (line.compare(0, prefix.size(), prefix) != 0) return -1;
  std::size_t at = line.find_first_not_of(' ', prefix.size());
  if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[at]))) return -1;
  const std::size_t end = line.find_first_not_of("0123456789", at);
  const std::string rest = end == std::string::npos ? "" : line.substr(end);
  if (after.empty() ? !rest.empty() : rest.compare(0, after.size(), after) != 0) return -1;
  return std::stoi(line.substr(at, end - at));
}

TEST(ExitStatusTable, ReadmeListsEveryStatusOfTheProgram) {
  const std::vector<std::string> lines =
      section(read_file(source_dir() + "/README.md"), "## Exit status",
              [](const std::string& line) { return line.rfind("## ", 0) == 0; });
  std::vector<int> rows;
  for (const std::string& line : lines) {
    if (const int status = leading_status(line, "|", " |"); status >= 0) rows.push_back(status);
  }
  EXPECT_EQ(rows, listed_statuses());
}

TEST(ExitStatusTable, ManualListsEveryStatusOfTheProgram) {
  const std::vector<std::string> lines =
      section(read_file(source_dir() + "/doc/kestro.1"), ".SH \"EXIT STATUS\"",
              [](const std::string& line) { return line == ".PP" || line.rfind(".SH", 0) == 0; });
  // The list of statuses ends at the first plain paragraph; what each leaves behind follows.
  std::vector<int> entries;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Each status is a tagged paragraph whose tag is the number in bold.
    if (lines[i - 1] != ".TP") continue;
    if (const int status = leading_status(lines[i], ".B", ""); status >= 0) {
      entries.push_back(status);
    }
  }
  EXPECT_EQ(entries, listed_statuses());
}

TEST(ExitStatusTable, HelpListsEveryStatusOfTheProgram) {
  ScratchDir scratch;
  const FullRun help = run_kestro_full(scratch.path(), {"--help"});
  ASSERT_EQ(help.status, 0);
  const std::vector<std::string> lines = section(
      help.out,
      "Exit status:", [](const std::string& line) { return line.empty() || line[0] != ' '; });
  std::vector<int> rows;
  for (const std::string& line : lines) {
    if (const int status = leading_status(line, "", "  "); status >= 0) rows.push_back(status);
  }
  EXPECT_EQ(rows, listed_statuses());
}

}  // namespace
}  // namespace kestro::e2e
