#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commit/file_replacement.h"
#include "files/file_system.h"
#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/scan_period.h"
#include "textio/byte_source.h"
#include "textio/clock.h"
#include "textio/program_settings.h"

namespace kestro {

/// The history's name, joined to `data_dir` with nothing between. The history is kept
/// only where a directory entry of this name exists.
inline constexpr const char* kHistoryFileName = "KESTRO.HIS";

/// One night's record: what one completed run counted (its own figures, not the sums),
/// how much of the log it had counted and the scan's state where it stopped.
struct NightRecord {
  /// When the run was made: local time with its offset, "2026-12-30T05:00:00+01:00".
  std::string run_time;
  /// The log's start date as its first line gives it ("06-14-89").
  std::string log_start;
  CallTally counts;
  /// The log's size in bytes, and the digest of those bytes (LogDigest).
  std::uint64_t log_bytes = 0;
  std::string log_digest;
  /// The scan's state at the end of those bytes.
  float last_call_day = 0;
  CallState call;
  ScanPeriod period;
  /// The digest of the KESTRO.DAT this night left (totals_digest); empty in a record
  /// written before the history had the column.
  std::string totals_digest;
  /// The date of the first call the night counted, "2026-12-14" (first_call_date); empty
  /// when it counted none with a readable date, and in a record written before the
  /// history had the column.
  std::string first_call_date;
  /// Whether `counts.calls_by_hour` holds the night's calls by hour (calls_hour_00 to
  /// calls_hour_23, calls_no_hour): false for a record written before the history had
  /// them, whose columns are empty and whose hours are not known.
  bool hours_known = false;
};

/// A field of a record as the views show it: numbers are written so that they read back
/// exactly (no exponent, as few digits as that takes).
struct HistoryField {
  std::string_view name;
  std::string text;
  bool is_number = false;
};

/// The columns, in file order. Columns are never reordered; a new one goes at the end.
std::vector<std::string_view> history_columns();

/// How many columns the history's first format had: a header must name at least these.
/// A header that names them and then a leading part of the later columns is a history
/// written by an earlier version; its records read the columns it lacks as empty.
inline constexpr std::size_t kFirstFormatColumns = 45;

/// The record's fields in column order.
std::vector<HistoryField> record_fields(const NightRecord& night);

/// The header row and a record's row as the file holds them: RFC 4180, CR LF ended.
std::string history_header_row();
std::string history_record_row(const NightRecord& night);

/// A history's records read front to back from `source`, one at a time, through a buffer
/// of a bounded size: the header row first, then each record parsed and held to what the
/// scan can write in each column. A row longer than kLongestHistoryRow does not parse.
class HistoryReader {
 public:
  /// With `copy`, every byte read from `source` is appended to it as well.
  explicit HistoryReader(ByteSource& source, std::string* copy = nullptr);
  /// Reads the next record into `night` (whose texts keep their memory). False at the end
  /// of the file, or at a row that does not parse: then problem() says why.
  bool next(NightRecord& night);
  /// "" or why the file does not parse ("line 3: 44 fields, not 45").
  const std::string& problem() const { return problem_; }
  /// The bytes read from the source so far.
  std::uint64_t bytes_read() const { return read_; }

 private:
  /// The next row, up to its LF (or the end of the file) at the front of the buffer;
  /// false at the end or when no LF comes within kLongestHistoryRow bytes.
  bool next_row(std::string_view& row);

  ByteSource& source_;
  std::string* copy_;
  std::string buffer_;
  std::size_t begin_ = 0;
  bool end_ = false;
  std::uint64_t read_ = 0;
  std::size_t line_ = 0;
  /// The columns the header names.
  std::size_t named_ = 0;
  std::vector<std::string_view> fields_;
  std::deque<std::string> unquoted_;
  std::string problem_;
};

/// What the data directory holds of the history.
struct History {
  /// An entry named KESTRO.HIS is there (a link to nothing included).
  bool on = false;
  /// The file's bytes as read, and its nights in file order (or the last one alone).
  std::string bytes;
  std::vector<NightRecord> nights;
  /// How many nights the file holds.
  std::size_t night_count = 0;
};

/// Opens the history of `data_dir` for reading, failing as load_history does; nullopt when
/// the history is off.
std::optional<FileBytes> open_history(FileSystem& fs, const std::string& data_dir);

/// Reads the history of `data_dir`. No entry: a history that is off. An entry that is no
/// regular file fails with access_denied, a link to nothing with path_not_found (the
/// history is elsewhere, not none), a file that cannot be read with the read's failure,
/// one that does not parse with file_failure (its reason in `problem`, when given).
/// With `last_only`, every record is read and checked but `nights` holds the last alone.
History load_history(FileSystem& fs, const std::string& data_dir, std::string* problem = nullptr,
                     bool last_only = false);

/// The bytes of a history that parses, under today's header row: those read, when the
/// header already is today's; else today's header and each record as it was, byte for
/// byte, with one empty field for each column it lacks. An empty file gives the header
/// row alone.
std::string history_in_current_columns(const History& history);

/// `bytes`, a history under today's header that holds a record, with the last record's
/// totals_digest set to `digest` and every other byte as it was.
std::string with_last_totals_digest(std::string bytes, std::string_view digest);

/// Prepares the history with `night` appended (history_in_current_columns), to be put in
/// place with the other files of `files`.
void save_history(FileReplacements& files, const std::string& data_dir, const History& history,
                  const NightRecord& night);

/// The run's time as a record holds it.
std::string iso_local_time(const LocalTime& time);

/// The run's date, the first ten characters of its run time ("2026-12-30").
std::string night_date(const NightRecord& night);

/// A call line's date ("12-14-26": month, day and two-digit year as the scan read them)
/// as "2026-12-14", the century chosen so that the date falls within the 50 years up to
/// `run_date` ("2027-01-05"), or failing that (a date after the run's) within the 50
/// years after it. The month is two digits, the first of them may be a blank. Empty when
/// the fields are no date (a month or day out of range, a day or year that is no whole
/// number, the 30th of February).
std::string call_date(std::string_view month_text, float day, float year,
                      std::string_view run_date);

/// The first call's date of a scan's period for the night run on `run_date`; empty when
/// the scan read no call line or its date is none.
std::string first_call_date(const ScanPeriod& period, std::string_view run_date);

/// The date the views give a night: that of its first call, or where the record has
/// none (a night without a call, a record written before the column), the run's date
/// followed by "*".
std::string shown_night_date(const NightRecord& night);
/// The name of the history's column of the calls in hour `hour` of the day (0 to 23,
/// "calls_hour_07"), or of those whose line gives no readable hour (kNoHour,
/// "calls_no_hour").
std::string calls_by_hour_column(std::size_t hour);

/// Calls and messages of a night, as the reports add them up.
double night_calls(const NightRecord& night);
double night_messages(const NightRecord& night);

}  // namespace kestro
