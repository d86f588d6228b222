#pragma once

// Builders of a board's files for tests, so that each test states only the fields it is
// about and the layout of each file is written down once, here, apart from the program's
// own readers and writers (a test that built its input with the program's writer could
// not catch a fault in it).

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "scan/call_tally.h"

namespace kestro {

/// The ten fields of a board's KESTRO.CFG. The defaults are those of the example board in
/// example/KESTRO.CFG. A number field holds its text: it is written as the program writes
/// a number (a space, or the minus sign, before it and one space after), so a test can
/// also give a text that is no plain number (" 1E39 " reads as too large a number).
struct ConfigFields {
  std::string bbs_name = "Kestrel's Nest BBS";
  std::string data_dir = "data/";
  std::string log_name = "ACTIVITY.LOG";
  std::string hours_per_day = "24";
  std::string daily_report_path = "reports/DAILY.TXT";
  std::string todate_report_path = "reports/TODATE.TXT";
  std::string daily_ansi_report_path = "reports/DAILY.ANS";
  std::string todate_ansi_report_path = "reports/TODATE.ANS";
  std::string cfg_field9 = "0";
  std::string last_call_day = "0";
};

/// The bytes of KESTRO.CFG as the program writes it: the ten fields one a line, in file
/// order, each line ended by CR LF.
std::string config_file_bytes(const ConfigFields& fields);

/// What a board's KESTRO.DAT holds: every counter of the tally, the period start and the
/// two values the file carries for itself.
struct TotalsFields {
  CallTally tally;
  float from_day = 0;
  float from_year = 0;
  std::string spare_text;
  float spare_total = 0;
};

/// A board's totals after its first run: the log started on day 5 of year 91; three local
/// log-ons, ten calls at 2400 baud, 372 minutes of use, one change of call day, nothing
/// else.
TotalsFields first_run_totals();

/// The names of KESTRO.DAT's 31 fields in file order: fields 1 to 14 make line 1, 15 to
/// 22 line 2, and 23 (spare_text) to 31 line 3.
extern const std::array<const char*, 31> kTotalsFieldNames;

/// The bytes of KESTRO.DAT as the program writes it: three lines, each number as " n "
/// (or "-n ") with a "," between two fields, each line ended by CR LF. The tests' counts
/// are whole numbers, and only those are written here; any other value throws
/// std::invalid_argument.
std::string totals_file_bytes(const TotalsFields& fields);

/// The fields of a KESTRO.DAT's bytes in file order, each with its blanks trimmed,
/// wherever its commas and line ends fall. A field that begins with a double quote runs to
/// the next one, commas and line ends included, and keeps its quotes.
std::vector<std::string> totals_fields(std::string_view bytes);

/// The text of the named field (see kTotalsFieldNames), blanks trimmed; "<no field ...>"
/// when the bytes hold fewer fields or the name is none of them.
std::string totals_field(std::string_view bytes, std::string_view name);

/// The lines of a file split at its CR LF line ends; a last line without CR LF is kept
/// as it is, so a missing line end shows up as a difference.
std::vector<std::string> dos_lines(std::string_view bytes);

/// The one line of a report that holds `label` (a report line's label such as
/// "2400 baud calls:", or a title's text), without its CR LF. When no line or more than
/// one holds it, a text that says so, which no report line equals.
std::string report_line(std::string_view report, std::string_view label);

/// The label of a report line, for a test's messages: the words it starts with (its text
/// from the first letter or digit to the first run of two spaces, colour and cursor
/// sequences left out), or "(no words)" for a rule or the ANSI report's last line.
std::string report_line_label(std::string_view line);

/// Where the lines of a report differ from those it should have, "" when they do not.
/// With as many lines as wanted, each line that differs; otherwise the first one, as every
/// line after an added or a lost one differs: its number and label (and the label wanted
/// there, when another), both texts and both counts of lines.
std::string report_differences(const std::vector<std::string>& want,
                               const std::vector<std::string>& got);

/// A short night of a board's activity log: the header line (the period starts on 14 June
/// 91) and two visits on the 14th, at 2400 and at 1200 baud, with a bulletin read and a
/// private message left.
extern const char* const kTwoVisitsLog;

}  // namespace kestro
