#include "totals/history_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <system_error>
#include <type_traits>

#include "files/run_error.h"
#include "textio/byte_source.h"
#include "textio/text_writer.h"

namespace kestro {

namespace {

using Counter = float CallTally::*;

/// The night's counters in the order of their columns, fixed by the file format (not the
/// order of kTallyCounters, which may change).
constexpr std::array<TallyCounter, 25> kCounterColumns = {{
    {"local_logons", &CallTally::local_logons},
    {"calls_2400", &CallTally::calls_2400},
    {"calls_1200", &CallTally::calls_1200},
    {"calls_300", &CallTally::calls_300},
    {"new_users", &CallTally::new_users},
    {"sysop_paged", &CallTally::sysop_paged},
    {"ansi_color", &CallTally::ansi_color},
    {"bltns_read", &CallTally::bltns_read},
    {"door_use", &CallTally::door_use},
    {"change_phone", &CallTally::change_phone},
    {"change_password", &CallTally::change_password},
    {"invalid_password", &CallTally::invalid_password},
    {"invalid_2nd_pswd", &CallTally::invalid_2nd_pswd},
    {"inactive_log_off", &CallTally::inactive_log_off},
    {"denied_access", &CallTally::denied_access},
    {"bad_name_used", &CallTally::bad_name_used},
    {"bbs_listing_added", &CallTally::bbs_listing_added},
    {"messages_public", &CallTally::messages_public},
    {"messages_pvt", &CallTally::messages_pvt},
    {"messages_deleted", &CallTally::messages_deleted},
    {"comments", &CallTally::comments},
    {"downloaded_files", &CallTally::downloaded_files},
    {"uploaded_files", &CallTally::uploaded_files},
    {"batch_file_trans", &CallTally::batch_file_trans},
    {"external_trans", &CallTally::external_trans},
}};

constexpr bool holds_every_counter_once() {
  for (const TallyCounter& counter : kTallyCounters) {
    int places = 0;
    for (const TallyCounter& column : kCounterColumns) places += column.field == counter.field;
    if (places != 1) return false;
  }
  return kCounterColumns.size() == kTallyCounters.size();
}
static_assert(holds_every_counter_once(), "the history holds every event counter once");

template <typename T>
std::string number(T value) {
  char text[400];
  if constexpr (std::is_floating_point_v<T>) {
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return std::string(text, result.ptr);
  } else {
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
  }
}

template <typename T>
bool read_number(std::string_view text, T& value) {
  if (text.empty()) return false;
  // Most fields are small whole numbers, read exactly without the general reading.
  if (text.size() <= 7) {
    std::uint32_t whole = 0;
    bool digits = true;
    for (char c : text) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      whole = whole * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (digits) {
      value = static_cast<T>(whole);
      return true;
    }
  }
  T read{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), read);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(read)) return false;
  }
  value = read;
  return true;
}

bool read_unsigned(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  return read_number(text, value);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

/// "YYYY-MM-DDThh:mm:ss+hh:mm" (or -hh:mm).
bool is_run_time(std::string_view text) {
  static constexpr std::string_view kShape = "0000-00-00T00:00:00+00:00";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] == '0'   ? !digit(text[i])
        : kShape[i] == '+' ? text[i] != '+' && text[i] != '-'
                           : text[i] != kShape[i]) {
      return false;
    }
  }
  return true;
}

bool is_digest(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!digit(c) && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

/// A digest, or nothing: a record written before its column existed names none.
bool is_digest_or_empty(std::string_view text) { return text.empty() || is_digest(text); }

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

int digits_value(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

/// "YYYY-MM-DD" of a real date (the 29th of February in leap years only).
bool is_date(std::string_view text) {
  static constexpr std::string_view kShape = "0000-00-00";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] == '0' ? !digit(text[i]) : text[i] != kShape[i]) return false;
  }
  const int year = digits_value(text.substr(0, 4));
  const int month = digits_value(text.substr(5, 2));
  const int day = digits_value(text.substr(8, 2));
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

/// A date, or nothing: a night without a call, or a record written before the column.
bool is_date_or_empty(std::string_view text) { return text.empty() || is_date(text); }

/// What the scan can leave in a column, beyond what its reading accepts. A time or date
/// field of the log is two characters, read as a number: -9 ("-9") to 99; a log-off hour
/// keeps 24 more when the call ran past midnight, below a start hour of 99 at most. A
/// count grows by one per event and stops at 2^24, where a single no longer counts by
/// one; door use also falls by one. Columns without one (the run time, the log's size
/// and digest, the minutes, the last call day, which KESTRO.CFG may hand in as any
/// number) are held only to their reading, as is the log's start date, which is only
/// shown.
struct ColumnRange {
  double least;
  double most;
  /// Whether the value is a whole number.
  bool whole;
};

constexpr double kCountLimit = 16777216;  // 2^24

constexpr ColumnRange kCount{0, kCountLimit, true};
/// A time or date field of the log.
constexpr ColumnRange kLogField{-9, 99, false};

/// What the scan can write in a column.
struct ColumnLimit {
  /// Month texts are the log's two characters, or fewer where a line ended.
  enum Kind { none, number, month } kind = none;
  ColumnRange range{};
};

constexpr std::size_t kMonthLength = 2;

constexpr ColumnLimit ranged(ColumnRange range) { return {ColumnLimit::number, range}; }

/// A column of the history: its name, how a record's field is written and read there, and
/// what the scan can leave in it.
struct Column {
  std::string_view name;
  bool is_number;
  std::function<std::string(const NightRecord&)> write;
  /// False when the text is no value of the column.
  std::function<bool(std::string_view, NightRecord&)> read;
  ColumnLimit limit{};
};

Column text_column(std::string_view name, std::string NightRecord::*field,
                   bool (*valid)(std::string_view)) {
  return {name, false, [field](const NightRecord& r) { return r.*field; },
          [field, valid](std::string_view text, NightRecord& r) {
            if (!valid(text)) return false;
            r.*field = std::string(text);
            return true;
          }};
}

template <typename Struct, typename T>
Column number_column(std::string_view name, Struct NightRecord::*part, T Struct::*field,
                     ColumnLimit limit = {}) {
  return {name, true, [part, field](const NightRecord& r) { return number(r.*part.*field); },
          [part, field](std::string_view text, NightRecord& r) {
            return read_number(text, r.*part.*field);
          },
          limit};
}

Column month_column(std::string_view name, std::string ScanPeriod::*field) {
  return {name,
          false,
          [field](const NightRecord& r) { return r.period.*field; },
          [field](std::string_view text, NightRecord& r) {
            r.period.*field = std::string(text);
            return true;
          },
          {ColumnLimit::month}};
}

bool any_text(std::string_view) { return true; }

/// The history's columns, in file order: the one list of them. Columns are never
/// reordered; a new one goes at the end, and must read an empty text (what a record
/// written before it holds there).
std::vector<Column> make_columns() {
  std::vector<Column> columns;
  columns.push_back(text_column("run_time", &NightRecord::run_time, is_run_time));
  columns.push_back(text_column("log_start", &NightRecord::log_start, any_text));
  for (const TallyCounter& counter : kCounterColumns) {
    // Door use also falls by one.
    const ColumnRange range = counter.field == &CallTally::door_use
                                  ? ColumnRange{-kCountLimit, kCountLimit, true}
                                  : kCount;
    columns.push_back(
        number_column(counter.name, &NightRecord::counts, counter.field, ranged(range)));
  }
  columns.push_back(
      number_column("call_days", &NightRecord::counts, &CallTally::call_days, ranged(kCount)));
  columns.push_back(number_column("minutes_used", &NightRecord::counts, &CallTally::minutes_used));
  columns.push_back(
      {"log_bytes", true, [](const NightRecord& r) { return number(r.log_bytes); },
       [](std::string_view text, NightRecord& r) { return read_unsigned(text, r.log_bytes); }});
  columns.push_back(text_column("log_digest", &NightRecord::log_digest, is_digest));
  columns.push_back(
      {"last_call_day", true, [](const NightRecord& r) { return number(r.last_call_day); },
       [](std::string_view text, NightRecord& r) { return read_number(text, r.last_call_day); }});
  columns.push_back(
      number_column("in_call", &NightRecord::call, &CallState::in_call, ranged({0, 1, true})));
  columns.push_back(
      number_column("logon_hour", &NightRecord::call, &CallState::logon_hour, ranged(kLogField)));
  columns.push_back(number_column("logon_minute", &NightRecord::call, &CallState::logon_minute,
                                  ranged(kLogField)));
  columns.push_back(number_column("logoff_hour", &NightRecord::call, &CallState::logoff_hour,
                                  ranged({-9, 123, false})));
  columns.push_back(number_column("logoff_minute", &NightRecord::call, &CallState::logoff_minute,
                                  ranged(kLogField)));
  // 0 until a call line held "called at", which counts in columns 1 to 75 only.
  columns.push_back(number_column("called_at_column", &NightRecord::call,
                                  &CallState::called_at_column, ranged({0, 75, true})));
  columns.push_back(
      {"fractional_minutes", true,
       [](const NightRecord& r) { return std::string(r.call.fractional_minutes ? "1" : "0"); },
       [](std::string_view text, NightRecord& r) {
         if (text != "0" && text != "1") return false;
         r.call.fractional_minutes = text == "1";
         return true;
       },
       ranged({0, 1, true})});
  columns.push_back(month_column("from_month", &ScanPeriod::from_month_text));
  columns.push_back(
      number_column("from_day", &NightRecord::period, &ScanPeriod::from_day, ranged(kLogField)));
  columns.push_back(
      number_column("from_year", &NightRecord::period, &ScanPeriod::from_year, ranged(kLogField)));
  columns.push_back(month_column("to_month", &ScanPeriod::to_month_text));
  columns.push_back(
      number_column("to_day", &NightRecord::period, &ScanPeriod::to_day, ranged(kLogField)));
  columns.push_back(
      number_column("to_year", &NightRecord::period, &ScanPeriod::to_year, ranged(kLogField)));
  // The columns after the first format's.
  columns.push_back(text_column("totals_digest", &NightRecord::totals_digest, is_digest_or_empty));
  columns.push_back(
      text_column("first_call_date", &NightRecord::first_call_date, is_date_or_empty));
  // The calls by hour: all of them empty (a record written before them) or none
  // (HistoryReader::next holds a record to that); the first tells which.
  for (std::size_t hour = 0; hour <= kHoursOfDay; ++hour) {
    static const std::vector<std::string> kNames = [] {
      std::vector<std::string> names;
      for (std::size_t h = 0; h <= kHoursOfDay; ++h) names.push_back(calls_by_hour_column(h));
      return names;
    }();
    columns.push_back({kNames[hour], true,
                       [hour](const NightRecord& r) {
                         return r.hours_known ? number(r.counts.calls_by_hour[hour])
                                              : std::string();
                       },
                       [hour](std::string_view text, NightRecord& r) {
                         if (hour == 0) r.hours_known = !text.empty();
                         r.counts.calls_by_hour[hour] = 0;
                         return text.empty() || read_number(text, r.counts.calls_by_hour[hour]);
                       },
                       ranged(kCount)});
  }
  return columns;
}

const std::vector<Column>& columns() {
  static const std::vector<Column> kColumns = make_columns();
  return kColumns;
}

/// The column of the calls in the first hour of the day; the others follow it.
std::size_t first_hour_column() {
  static const std::size_t kFirst = [] {
    const std::vector<Column>& all = columns();
    std::size_t k = 0;
    while (all[k].name != "calls_hour_00") ++k;
    return k;
  }();
  return kFirst;
}

/// "" when the calls by hour of a record just read are what a run writes: all of them, or
/// none (a record written before them); else why not. `texts` holds the record's fields.
std::string hours_problem(const std::vector<std::string_view>& texts) {
  const std::size_t first = first_hour_column();
  std::size_t empty = 0;
  for (std::size_t k = first; k <= first + kHoursOfDay; ++k) {
    empty += k >= texts.size() || texts[k].empty();
  }
  return empty == 0 || empty == kHoursOfDay + 1
             ? ""
             : "calls by hour in some of their columns and not in the others";
}

std::string range_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

/// "" when the scan could have written `text` in the column of `limit`, else the words
/// of what it writes there.
std::string beyond_limit(const ColumnLimit& limit, std::string_view text) {
  switch (limit.kind) {
    case ColumnLimit::none:
      return "";
    case ColumnLimit::month:
      return text.size() <= kMonthLength ? "" : "at most 2 characters";
    case ColumnLimit::number: {
      // An empty field is none of the scan's values; the column's reading decides on it.
      if (text.empty()) return "";
      double value = 0;
      const ColumnRange& range = limit.range;
      if (read_number(text, value) && value >= range.least && value <= range.most &&
          (!range.whole || value == std::floor(value))) {
        return "";
      }
      return std::string(range.whole ? "a whole number" : "a number") + " from " +
             range_text(range.least) + " to " + range_text(range.most);
    }
  }
  return "";
}

/// A field as RFC 4180 writes it: in double quotes (doubled inside) when it holds one, a
/// comma or a line end. A byte outside printable ASCII becomes '?': the file is ASCII.
std::string csv_field(std::string_view text) {
  std::string field;
  bool quote = false;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 126) c = '?';
    if (c == '"' || c == ',') quote = true;
    field += c;
    if (c == '"') field += '"';
  }
  return quote ? "\"" + field + "\"" : field;
}

std::string csv_row(const std::vector<std::string>& fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row += ',';
    row += csv_field(fields[i]);
  }
  return row + "\r\n";
}

/// Reads the RFC 4180 row at `at` of `bytes` into `fields` (views into `bytes`, or into
/// `unquoted` for a quoted field) and moves `at` past its CR LF. Returns "" or why the row
/// does not parse.
std::string split_row(std::string_view bytes, std::size_t& at,
                      std::vector<std::string_view>& fields, std::deque<std::string>& unquoted) {
  fields.clear();
  unquoted.clear();
  for (;;) {
    if (at < bytes.size() && bytes[at] == '"') {
      ++at;
      std::string& field = unquoted.emplace_back();
      for (;;) {
        if (at >= bytes.size()) return "a quoted field is not closed";
        const char c = bytes[at++];
        if (c == '"') {
          if (at < bytes.size() && bytes[at] == '"') {
            field += '"';
            ++at;
            continue;
          }
          break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte > 126) return "a byte that is no printable ASCII";
        field += c;
      }
      fields.push_back(field);
    } else {
      const std::size_t begin = at;
      while (at < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte == ',' || byte == '\r' || byte == '\n') break;
        if (byte < 32 || byte > 126 || byte == '"') {
          return "a byte that is no printable ASCII, or a stray double quote";
        }
        ++at;
      }
      fields.push_back(bytes.substr(begin, at - begin));
    }
    if (at < bytes.size() && bytes[at] == ',') {
      ++at;
      continue;
    }
    if (bytes.compare(at, 2, "\r\n") == 0) {
      at += 2;
      return "";
    }
    return at >= bytes.size() ? "the last line has no CR LF at its end"
                              : "a line that does not end in CR LF";
  }
}

}  // namespace

std::vector<std::string_view> history_columns() {
  std::vector<std::string_view> names;
  for (const Column& column : columns()) names.push_back(column.name);
  return names;
}

std::vector<HistoryField> record_fields(const NightRecord& night) {
  std::vector<HistoryField> fields;
  fields.reserve(columns().size());
  for (const Column& column : columns()) {
    fields.push_back({column.name, column.write(night), column.is_number});
  }
  return fields;
}

std::string history_header_row() {
  std::vector<std::string> names;
  for (const Column& column : columns()) names.emplace_back(column.name);
  return csv_row(names);
}

std::string history_record_row(const NightRecord& night) {
  std::vector<std::string> fields;
  for (const Column& column : columns()) fields.push_back(column.write(night));
  return csv_row(fields);
}

namespace {

/// How much of the file one read takes.
constexpr std::size_t kHistoryReadSize = std::size_t{1} << 16;

}  // namespace

HistoryReader::HistoryReader(ByteSource& source, std::string* copy) : source_(source), copy_(copy) {
  fields_.reserve(columns().size() + 1);
  // The rest of a row and one read: the buffer grows no further unless a row is very long.
  buffer_.reserve(2 * kHistoryReadSize);
}

bool HistoryReader::next_row(std::string_view& row) {
  for (std::size_t looked = begin_;;) {
    const std::size_t lf = buffer_.find('\n', looked);
    const std::size_t stop = lf != std::string::npos ? lf + 1 : buffer_.size();
    // The LF counts to the row: a row may be up to kLongestHistoryRow bytes in all.
    if (stop - begin_ > kLongestHistoryRow) {
      problem_ = "line " + std::to_string(line_ + 1) + ": longer than " +
                 std::to_string(kLongestHistoryRow) + " bytes";
      return false;
    }
    if (lf != std::string::npos || end_) {
      if (stop == begin_) return false;
      row = std::string_view(buffer_).substr(begin_, stop - begin_);
      begin_ = stop;
      return true;
    }
    // The row so far goes to the front; the buffer holds one row and one read at most.
    buffer_.erase(0, begin_);
    begin_ = 0;
    looked = buffer_.size();
    buffer_.resize(looked + kHistoryReadSize);
    const std::size_t got = source_.read(buffer_.data() + looked, kHistoryReadSize);
    buffer_.resize(looked + got);
    read_ += got;
    if (copy_) copy_->append(buffer_, looked, got);
    end_ = got == 0;
  }
}

bool HistoryReader::next(NightRecord& night) {
  const std::vector<Column>& all = columns();
  std::string_view row;
  while (problem_.empty() && next_row(row)) {
    const std::size_t line = ++line_;
    const auto where = [line] { return "line " + std::to_string(line) + ": "; };
    std::size_t at = 0;
    // The row reaches just past its LF, which is as far as the row's reading ever looks.
    if (std::string problem = split_row(row, at, fields_, unquoted_); !problem.empty()) {
      problem_ = where() + problem;
      return false;
    }
    if (line == 1) {
      // Today's columns, or a leading part of them written by an earlier version.
      bool header = fields_.size() >= kFirstFormatColumns && fields_.size() <= all.size();
      for (std::size_t k = 0; header && k < fields_.size(); ++k) {
        header = fields_[k] == all[k].name;
      }
      if (!header) {
        problem_ = where() + "not the header row of this program's columns";
        return false;
      }
      named_ = fields_.size();
      continue;
    }
    if (fields_.size() != named_) {
      problem_ =
          where() + std::to_string(fields_.size()) + " fields, not " + std::to_string(named_);
      return false;
    }
    for (std::size_t k = 0; k < all.size(); ++k) {
      // A column the header does not name is empty in every record.
      const std::string_view text = k < named_ ? fields_[k] : std::string_view();
      if (!all[k].read(text, night)) {
        problem_ = where() + "\"" + std::string(text) + "\" is no " + std::string(all[k].name);
        return false;
      }
      if (std::string holds = beyond_limit(all[k].limit, text); !holds.empty()) {
        problem_ = where() + std::string(all[k].name) + " is \"" + std::string(text) +
                   "\", which no run writes (" + holds + ")";
        return false;
      }
    }
    if (std::string problem = hours_problem(fields_); !problem.empty()) {
      problem_ = where() + problem;
      return false;
    }
    return true;
  }
  return false;
}

std::optional<FileBytes> open_history(FileSystem& fs, const std::string& data_dir) {
  const std::string path = data_dir + kHistoryFileName;
  const PathInfo entry = fs.inspect_entry(path);
  // A link whose target is missing is an entry too: it turns the history on.
  if (!entry.exists) return std::nullopt;
  // Only a link leads elsewhere than its entry.
  const PathInfo info = entry.is_link ? fs.inspect(path) : entry;
  if (!info.exists) throw RunError(ErrorKind::path_not_found, FileCall::none, path);
  if (!info.is_regular) throw RunError(ErrorKind::access_denied, FileCall::none, path);
  return FileBytes(fs, fs.open_read(path), path);
}

History load_history(FileSystem& fs, const std::string& data_dir, std::string* problem,
                     bool last_only) {
  History history;
  // Closed on the way out of a failure as well.
  std::optional<FileBytes> file = open_history(fs, data_dir);
  if (!file) return history;
  history.on = true;
  // The bytes are kept for the commit, which writes them again before the night's record;
  // they are read as they are parsed, so that a file that does not parse is read only as
  // far as the row that fails.
  if (const std::optional<std::uint64_t> size = file->size(); size && *size < (1u << 30)) {
    history.bytes.reserve(static_cast<std::size_t>(*size));
  }
  HistoryReader reader(*file, &history.bytes);
  for (NightRecord night; reader.next(night); ++history.night_count) {
    if (!last_only) {
      history.nights.push_back(night);
      continue;
    }
    if (history.nights.empty()) history.nights.emplace_back();
    // The texts of the one record kept keep their memory from night to night.
    std::swap(history.nights.back(), night);
  }
  if (std::string why = reader.problem(); !why.empty()) {
    // Told by the line where it goes wrong.
    RunError error = RunError(ErrorKind::file_failure, FileCall::none, file->name())
                         .because("does not parse: " + why);
    if (problem) *problem = std::move(why);
    throw error;
  }
  file->close();
  return history;
}

std::string history_in_current_columns(const History& history) {
  const std::string_view old = history.bytes;
  if (old.empty()) return history_header_row();
  // No field holds a CR or an LF, quoted or not, and no column's name a comma or a quote:
  // every CR LF ends a row, and the header's commas count its columns.
  const std::size_t header_end = old.find("\r\n");
  const std::size_t named =
      static_cast<std::size_t>(std::count(old.begin(), old.begin() + header_end, ',')) + 1;
  if (named == columns().size()) return history.bytes;
  // A row is kept as it was written (its numbers' forms, its quotes), the empty fields
  // put after it.
  const std::string missing(columns().size() - named, ',');
  std::string bytes = history_header_row();
  bytes.reserve(old.size() + history.nights.size() * missing.size() + bytes.size());
  for (std::size_t at = header_end + 2; at < old.size();) {
    const std::size_t end = old.find("\r\n", at);
    bytes.append(old.substr(at, end - at));
    bytes += missing;
    bytes += "\r\n";
    at = end + 2;
  }
  return bytes;
}

std::string with_last_totals_digest(std::string bytes, std::string_view digest) {
  const std::vector<Column>& all = columns();
  std::size_t column = 0;
  while (all[column].name != "totals_digest") ++column;
  // The last row begins after the CR LF before the one that ends the file.
  std::size_t at = bytes.rfind("\r\n", bytes.size() - 3) + 2;
  bool quoted = false;
  for (std::size_t k = 0; k < column; ++at) {
    if (bytes[at] == '"') quoted = !quoted;
    if (bytes[at] == ',' && !quoted) ++k;
  }
  std::size_t end = at;
  for (quoted = false; bytes[end] != '\r' && (quoted || bytes[end] != ','); ++end) {
    if (bytes[end] == '"') quoted = !quoted;
  }
  bytes.replace(at, end - at, digest);
  return bytes;
}

void save_history(FileReplacements& files, const std::string& data_dir, const History& history,
                  const NightRecord& night) {
  const std::string row = history_record_row(night);
  files.prepare(data_dir + kHistoryFileName, [&](TextWriter& writer) {
    write_text(writer, history_in_current_columns(history));
    write_text(writer, row);
  });
}

std::string iso_local_time(const LocalTime& time) {
  // The second the tick ends in: a time of day in whole ticks falls up to a tick short of
  // the time it was read from.
  long long seconds = static_cast<long long>(
      std::floor(static_cast<double>(time.ticks_since_midnight + 1) * kTickSeconds));
  if (seconds > 86399) seconds = 86399;
  if (seconds < 0) seconds = 0;
  const int offset = time.utc_offset_seconds;
  const int offset_minutes = (offset < 0 ? -offset : offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02lld:%02lld:%02lld%c%02d:%02d",
                time.year % 10000, time.month % 100, time.day % 100, seconds / 3600,
                seconds / 60 % 60, seconds % 60, offset < 0 ? '-' : '+', offset_minutes / 60 % 100,
                offset_minutes % 60);
  return text;
}

std::string night_date(const NightRecord& night) { return night.run_time.substr(0, 10); }

std::string call_date(std::string_view month_text, float day, float year,
                      std::string_view run_date) {
  // Two digits, the first of them may be a blank.
  if (month_text.size() != 2 || !(digit(month_text[0]) || month_text[0] == ' ') ||
      !digit(month_text[1]) || !is_date(run_date)) {
    return "";
  }
  const int month = digits_value(month_text.substr(month_text[0] == ' ' ? 1 : 0));
  if (month < 1 || month > 12 || !(day >= 1 && day <= 31) || !(year >= 0 && year <= 99) ||
      day != std::floor(day) || year != std::floor(year)) {
    return "";
  }
  const int run_year = digits_value(run_date.substr(0, 4));
  // Dates compare as YYYYMMDD numbers.
  const int run_key = run_year * 10000 + digits_value(run_date.substr(5, 2)) * 100 +
                      digits_value(run_date.substr(8, 2));
  const int in_year = month * 100 + static_cast<int>(day);
  // The latest year of these two digits whose date is not after the run's.
  int full = run_year - (run_year % 100) + static_cast<int>(year);
  if (full * 10000 + in_year > run_key) full -= 100;
  // More than 50 years before: the date lies after the run's, in the next century.
  if (full * 10000 + in_year < run_key - 500000) full += 100;
  if (full < 0 || full > 9999 || static_cast<int>(day) > days_in_month(full, month)) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", full, month, static_cast<int>(day));
  return text;
}

std::string first_call_date(const ScanPeriod& period, std::string_view run_date) {
  if (!period.first_call_known) return "";
  return call_date(period.first_month_text, period.first_day, period.first_year, run_date);
}

std::string shown_night_date(const NightRecord& night) {
  return night.first_call_date.empty() ? night_date(night) + "*" : night.first_call_date;
}

std::string calls_by_hour_column(std::size_t hour) {
  if (hour >= kHoursOfDay) return "calls_no_hour";
  return "calls_hour_" + std::string{static_cast<char>('0' + hour / 10)} +
         static_cast<char>('0' + hour % 10);
}

double night_calls(const NightRecord& night) {
  const CallTally& t = night.counts;
  return static_cast<double>(t.calls_1200) + t.calls_300 + t.calls_2400 + t.local_logons;
}

double night_messages(const NightRecord& night) {
  const CallTally& t = night.counts;
  return static_cast<double>(t.messages_pvt) + t.messages_public + t.comments;
}

}  // namespace kestro
