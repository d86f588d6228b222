#include "textio/lock_holders.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace kestro {

namespace {

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t begin = line.find_first_not_of(" \t", at);
    if (begin == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t", begin);
    if (end == std::string_view::npos) end = line.size();
    found.push_back(line.substr(begin, end - begin));
    at = end;
  }
  return found;
}

/// The whole of `text` as a number in `base`; nullopt for anything else.
template <typename Number>
std::optional<Number> whole_number(std::string_view text, int base) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

/// "MAJ:MIN:INODE", the device numbers in hexadecimal.
std::optional<LockedFile> locked_file(std::string_view text) {
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = whole_number<unsigned>(text.substr(0, first), 16);
  const auto minor = whole_number<unsigned>(text.substr(first + 1, second - first - 1), 16);
  const auto inode = whole_number<unsigned long long>(text.substr(second + 1), 10);
  if (!major || !minor || !inode) return std::nullopt;
  return LockedFile{*major, *minor, *inode};
}

/// One line of the table of locks, when it is a flock held (not waited for): the access,
/// the pid and the file.
struct FlockLine {
  bool exclusive = false;
  long pid = 0;
  LockedFile file;
};

std::optional<FlockLine> flock_line(std::string_view text) {
  const std::vector<std::string_view> line = words(text);
  // "ID:", "FLOCK", "ADVISORY", the access, the pid, the file.
  if (line.size() < 6 || line[0].empty() || line[0].back() != ':' || line[1] != "FLOCK") {
    return std::nullopt;
  }
  const std::optional<LockedFile> locked = locked_file(line[5]);
  const std::optional<long> pid = whole_number<long>(line[4], 10);
  if (!locked || !pid) return std::nullopt;
  if (line[3] == "WRITE") return FlockLine{true, *pid, *locked};
  if (line[3] == "READ") return FlockLine{false, *pid, *locked};
  return std::nullopt;
}

/// Calls `each` with every line of `text`, the last one with or without its line end.
template <typename Each>
void for_each_line(std::string_view text, Each each) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    each(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

}  // namespace

std::vector<FlockHolder> flock_holders(std::string_view table, const LockedFile& file) {
  std::vector<FlockHolder> holders;
  for_each_line(table, [&](std::string_view text) {
    const std::optional<FlockLine> line = flock_line(text);
    if (line && line->file.major == file.major && line->file.minor == file.minor &&
        line->file.inode == file.inode) {
      holders.push_back({line->pid, line->exclusive});
    }
  });
  return holders;
}

FlockHold flock_through_descriptor(std::string_view fdinfo) {
  constexpr std::string_view kLockField = "lock:";
  FlockHold hold = FlockHold::none;
  for_each_line(fdinfo, [&](std::string_view text) {
    if (text.substr(0, kLockField.size()) != kLockField) return;
    const std::optional<FlockLine> line = flock_line(text.substr(kLockField.size()));
    if (!line) return;
    // One open file holds one flock at most; should the text ever show two, the
    // exclusive one is what keeps other runs out.
    if (line->exclusive) {
      hold = FlockHold::exclusive;
    } else if (hold == FlockHold::none) {
      hold = FlockHold::shared;
    }
  });
  return hold;
}

std::optional<long> parent_pid(std::string_view stat) {
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos || stat.find('(') > name_end) return std::nullopt;
  const std::vector<std::string_view> rest = words(stat.substr(name_end + 1));
  // The state, then the parent's pid.
  if (rest.size() < 2) return std::nullopt;
  return whole_number<long>(rest[1], 10);
}

}  // namespace kestro
