#include "driver/history_views.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <iterator>
#include <new>
#include <optional>

#include "driver/board_config.h"
#include "driver/board_locks.h"
#include "driver/bulletin_look.h"
#include "driver/config_file.h"
#include "driver/exit_status.h"
#include "driver/file_failure_words.h"
#include "driver/history_hours.h"
#include "driver/history_months.h"
#include "driver/history_page.h"
#include "driver/settings_look.h"
#include "driver/view_text.h"
#include "files/run_error.h"
#include "textio/cp437.h"
#include "totals/totals_file.h"

namespace kestro {

namespace {

using namespace view_text;

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

using namespace bulletin_look;

/// The least width of the scale, the figure left of the axis; a blank and the axis follow.
constexpr std::size_t kScaleWidth = 5;

std::string refused(int status, const std::string& what, const std::string& path,
                    const std::string& reason) {
  return what + ": " + cp437_display(path) + ": " + reason + " (status " + std::to_string(status) +
         ")";
}

/// A column of the table after the date: its heading, its least width (the heading and
/// the figures right-aligned in it) and its figure of a night.
struct TableColumn {
  const char* heading;
  std::size_t width;
  std::string (*figure)(const NightRecord& night);
};

/// The date's column: the night's date (shown_night_date), the run's one marked.
constexpr std::size_t kDateWidth = 11;

/// The table's columns, left to right: the one list of them. With the date, 80 columns
/// that hold six-digit figures (and the hours of six-digit minutes) apart.
constexpr TableColumn kTableColumns[] = {
    {"Calls", 7, [](const NightRecord& n) { return count(night_calls(n)); }},
    {"New users", 10, [](const NightRecord& n) { return count(n.counts.new_users); }},
    {"Minutes", 8, [](const NightRecord& n) { return count(n.counts.minutes_used); }},
    {"Hours", 8, [](const NightRecord& n) { return fixed(n.counts.minutes_used / 60, 1); }},
    {"Downloads", 10, [](const NightRecord& n) { return count(n.counts.downloaded_files); }},
    {"Uploads", 8, [](const NightRecord& n) { return count(n.counts.uploaded_files); }},
    {"Messages", 9, [](const NightRecord& n) { return count(night_messages(n)); }},
    {"Door use", 9, [](const NightRecord& n) { return count(n.counts.door_use); }},
};

constexpr std::size_t kTableColumnCount = std::size(kTableColumns);

/// The width of each column of a table: its least width, or one more than its widest
/// figure, so that a blank always stands between two columns.
struct TableWidths {
  std::array<std::size_t, kTableColumnCount> widths;
  TableWidths() {
    for (std::size_t k = 0; k < kTableColumnCount; ++k) widths[k] = kTableColumns[k].width;
  }
  void widen(const NightRecord& night) {
    for (std::size_t k = 0; k < kTableColumnCount; ++k) {
      widths[k] = std::max(widths[k], kTableColumns[k].figure(night).size() + 1);
    }
  }
};

std::string table_header(const TableWidths& widths) {
  std::string header = "Date" + std::string(kDateWidth - 4, ' ');
  for (std::size_t k = 0; k < kTableColumnCount; ++k) {
    header += right(kTableColumns[k].heading, widths.widths[k]);
  }
  return header + "\n";
}

std::string table_row(const NightRecord& night, const TableWidths& widths) {
  std::string row = shown_night_date(night);
  row.resize(std::max(row.size(), kDateWidth), ' ');
  for (std::size_t k = 0; k < kTableColumnCount; ++k) {
    row += right(kTableColumns[k].figure(night), widths.widths[k]);
  }
  return row + "\n";
}

/// A record as one JSON object, without what follows it.
std::string json_object(const NightRecord& night) {
  std::string text = "  {";
  bool first = true;
  for (const HistoryField& field : record_fields(night)) {
    if (!first) text += ", ";
    first = false;
    text += json_string(std::string(field.name)) + ": " +
            (field.is_number ? field.text : json_string(field.text));
  }
  return text + "}";
}

}  // namespace

std::string history_table(const std::vector<NightRecord>& nights, std::size_t most) {
  const std::size_t first = nights.size() > most ? nights.size() - most : 0;
  TableWidths widths;
  for (std::size_t i = first; i < nights.size(); ++i) widths.widen(nights[i]);
  std::string text = table_header(widths);
  for (std::size_t i = first; i < nights.size(); ++i) text += table_row(nights[i], widths);
  return text;
}

std::string history_bulletin(const std::string& bbs_name, const std::vector<NightRecord>& nights) {
  const std::size_t first = nights.size() > kBulletinNights ? nights.size() - kBulletinNights : 0;
  const std::vector<NightRecord> shown(nights.begin() + static_cast<std::ptrdiff_t>(first),
                                       nights.end());
  double most = 0;
  double total = 0;
  std::size_t busiest = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const double calls = night_calls(shown[i]);
    total += calls;
    if (calls > most) {
      most = calls;
      busiest = i;
    }
  }
  // Each bar in half rows: a night with a call shows at least half a row, the busiest the
  // whole height.
  std::vector<int> halves;
  for (const NightRecord& night : shown) {
    const double calls = night_calls(night);
    int h = most > 0 ? static_cast<int>(std::lround(calls * 2 * kChartRows / most)) : 0;
    if (calls > 0 && h < 1) h = 1;
    halves.push_back(std::clamp(h, 0, 2 * kChartRows));
  }

  // The scale is as wide as the busiest night's figure: the axis's corner stays under
  // the line of the bars whatever the figure.
  const std::string top = count(most);
  const std::size_t scale_width = std::max(kScaleWidth, top.size());

  std::vector<std::string> lines;
  for (int row = 0; row < kChartRows; ++row) {
    const int below = kChartRows - 1 - row;  // whole rows under this one
    std::string line = kLabelColour;
    line += row == 0 ? right(top, scale_width) : std::string(scale_width, ' ');
    line += ' ';
    line += kVerticalLine;
    std::string bars;
    const char* colour = nullptr;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const char cell = bar_cell(halves[i], below);
      if (cell != ' ') {
        const char* wanted = i == busiest && most > 0 ? kPeakColour : kBarColour;
        if (wanted != colour) {
          bars += wanted;
          colour = wanted;
        }
      }
      bars += cell;
      if (i + 1 < shown.size()) bars += ' ';
    }
    // No blanks at the end of a line.
    while (!bars.empty() && bars.back() == ' ') bars.pop_back();
    lines.push_back(line + bars);
  }
  std::string axis = kLabelColour + right("0", scale_width) + " " + kCorner;
  axis += std::string(shown.empty() ? 1 : 2 * shown.size(), kHorizontalLine);
  lines.push_back(axis);
  // The day of each night under its bar, every other one a line lower, so that two days
  // never touch.
  for (std::size_t parity = 0; parity < 2; ++parity) {
    std::string days = kLabelColour + std::string(scale_width + 2, ' ');
    for (std::size_t i = 0; i < shown.size(); ++i) {
      days += i % 2 == parity ? shown_night_date(shown[i]).substr(8, 2) : std::string(2, ' ');
    }
    while (days.back() == ' ') days.pop_back();
    lines.push_back(days);
  }
  std::string summary =
      std::string(kTitleColour) + " Calls in these nights" + kTextColour + " " + count(total);
  if (most > 0) {
    summary += std::string(kTitleColour) + "   Busiest night" + kTextColour + " " +
               shown_night_date(shown[busiest]) + ", " + count(most) +
               (most == 1 ? " call" : " calls");
  }
  lines.push_back(summary);
  return bulletin_text(bbs_name,
                       shown.empty() ? std::string("No nights counted yet")
                                     : "Calls per night, the last " + std::to_string(shown.size()) +
                                           (shown.size() == 1 ? " night" : " nights"),
                       lines);
}

std::string bulletin_text(const std::string& bbs_name, const std::string& subtitle,
                          const std::vector<std::string>& body) {
  const std::string rule(kBulletinWidth, kDoubleLine);
  std::string text = kRuleColour + rule + "\r\n" + kTitleColour +
                     centred(bulletin_name(bbs_name), kBulletinWidth) + "\r\n" + kTextColour +
                     centred(subtitle, kBulletinWidth) + "\r\n" + kRuleColour + rule + "\r\n";
  for (const std::string& line : body) text += line + "\r\n";
  return text + kTitleColour + rule + "\r\n" + kReset + "\r\n";
}

std::string bulletin_name(const std::string& bbs_name) {
  std::string shown = bbs_name;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return shown;
}

namespace {

/// The first `size` bytes of a file that was read once already, for reading again: by
/// position from the same open file where its file system allows, else opened again. A
/// file that has become shorter ends early.
class SecondPass final : public ByteSource {
 public:
  SecondPass(FileSystem& fs, FileBytes& first, const std::string& data_dir, std::uint64_t size)
      : fs_(fs),
        first_(first),
        by_position_(first.size().has_value()),
        again_(by_position_ ? std::optional<FileBytes>() : open_history(fs, data_dir)),
        left_(size) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    if (want == 0) return 0;
    const std::size_t got = by_position_ ? fs_.read_at(first_.file(), at_, buffer, want)
                            : again_     ? again_->read(buffer, want)
                                         : 0;
    at_ += got;
    left_ = got == 0 ? 0 : left_ - got;
    return got;
  }
  std::optional<std::uint64_t> size() override { return std::nullopt; }
  /// The bytes read so far.
  std::uint64_t bytes_read() const { return at_; }

 private:
  FileSystem& fs_;
  FileBytes& first_;
  bool by_position_;
  std::optional<FileBytes> again_;
  std::uint64_t at_ = 0;
  std::uint64_t left_;
};

}  // namespace

HistoryAnswer history_answer(FileSystem& fs, HistoryView view, const ViewOutput& out,
                             BoardLocks* locks) {
  if (locks && !locks->lock_to_read(kConfigPath)) return {kLockHeldStatus, ""};
  // As --log-path reads KESTRO.CFG.
  const SettingsLook look = look_at_settings(fs);
  if (!look.config) {
    return {kReadConfigStatus,
            refused(kReadConfigStatus, "reading KESTRO.CFG", kConfigPath, look.reason)};
  }
  const BoardConfig& config = *look.config;
  if (locks && !locks->lock_to_read(config.data_dir + kTotalsFileName)) {
    return {kLockHeldStatus, ""};
  }
  const std::string path = config.data_dir + kHistoryFileName;
  const auto refuse = [&](const std::string& reason) {
    return HistoryAnswer{kReportsStatus,
                         refused(kReportsStatus, "reading KESTRO.HIS", path, reason)};
  };
  HistoryAnswer answer;
  const auto write = [&](std::string_view text) {
    if (!answer.write_failed && !out(text)) answer.write_failed = true;
    return !answer.write_failed;
  };
  try {
    std::string problem;
    try {
      std::optional<FileBytes> file = open_history(fs, config.data_dir);
      if (!file) {
        return {kNoHistoryStatus, "no history: " + cp437_display(path) +
                                      " does not exist (touch it to start one) (status " +
                                      std::to_string(kNoHistoryStatus) + ")"};
      }
      // The first pass checks every record and keeps the last ones that the table and the
      // bulletin show.
      const std::size_t kept = view == HistoryView::table  ? kTableNights
                               : view == HistoryView::ansi ? kBulletinNights
                               : view == HistoryView::hours || view == HistoryView::ansi_hours
                                   ? kHoursNights
                                   : 0;
      std::deque<NightRecord> last;
      // The columns of the whole table, which is written in the second pass.
      TableWidths widths;
      const bool by_month = view == HistoryView::months || view == HistoryView::json_months;
      HistoryMonths months;
      HistoryPage page;
      std::size_t nights = 0;
      std::uint64_t bytes = 0;
      {
        HistoryReader reader(*file);
        NightRecord night;
        while (reader.next(night)) {
          ++nights;
          if (view == HistoryView::all) widths.widen(night);
          if (by_month) months.add(night);
          if (view == HistoryView::html) page.add(night);
          if (kept == 0) continue;
          last.push_back(std::move(night));
          if (last.size() > kept) last.pop_front();
        }
        problem = reader.problem();
        if (!problem.empty()) throw RunError(ErrorKind::file_failure);
        bytes = reader.bytes_read();
      }
      const std::vector<NightRecord> shown(last.begin(), last.end());
      switch (view) {
        case HistoryView::table:
          write(history_table(shown, kTableNights));
          return answer;
        case HistoryView::ansi:
          write(history_bulletin(config.bbs_name, shown));
          return answer;
        case HistoryView::months:
          write(months_table(months));
          return answer;
        case HistoryView::json_months:
          write(months_json(months));
          return answer;
        case HistoryView::hours:
          write(history_hours(shown));
          return answer;
        case HistoryView::ansi_hours:
          write(history_hours_bulletin(config.bbs_name, shown));
          return answer;
        case HistoryView::html:
          write(page.text(config.bbs_name));
          return answer;
        case HistoryView::all:
        case HistoryView::csv:
        case HistoryView::json:
          break;
      }
      // The second pass writes what the first one checked, the same bytes of the same file.
      SecondPass again(fs, *file, config.data_dir, bytes);
      if (view == HistoryView::csv) {
        if (bytes == 0) {
          write(history_header_row());
          return answer;
        }
        char buffer[1 << 16];
        for (std::size_t got; (got = again.read(buffer, sizeof buffer)) > 0;) {
          if (!write(std::string_view(buffer, got))) return answer;
        }
        return again.bytes_read() == bytes ? answer : refuse("changed while it was read");
      }
      HistoryReader reader(again);
      NightRecord night;
      std::size_t written = 0;
      if (view == HistoryView::all) {
        write(table_header(widths));
        for (; !answer.write_failed && written < nights && reader.next(night); ++written) {
          write(table_row(night, widths));
        }
      } else {
        write(nights == 0 ? "[]\n" : "[\n");
        for (; !answer.write_failed && written < nights && reader.next(night); ++written) {
          write(json_object(night) + (written + 1 < nights ? ",\n" : "\n"));
        }
        if (nights > 0) write("]\n");
      }
      if (!answer.write_failed && written != nights) return refuse("changed while it was read");
      return answer;
    } catch (const RunError& error) {
      return refuse(!problem.empty()                            ? "does not parse: " + problem
                    : is_call_failure(error)                    ? failure_words(fs, error).reason
                    : error.kind() == ErrorKind::path_not_found ? "a link to a missing file"
                    : error.kind() == ErrorKind::access_denied
                        ? "not a regular file, or may not be read"
                        : failure_reason(error.kind()));
    }
  } catch (const std::bad_alloc&) {
    return refuse("out of memory");
  }
}

}  // namespace kestro
