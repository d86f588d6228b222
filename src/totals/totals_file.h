#pragma once

#include <string>
#include <string_view>

#include "commit/file_replacement.h"
#include "files/file_system.h"
#include "scan/call_tally.h"
#include "scan/scan_period.h"
#include "textio/text_reader.h"
#include "totals/prior_totals.h"

namespace kestro {

/// The totals file's name, joined to `data_dir` with nothing between.
inline constexpr const char* kTotalsFileName = "KESTRO.DAT";

/// Opens `data_dir` + "KESTRO.DAT" for reading. A missing file throws
/// RunError(file_not_found): on a board's first run there is none yet.
TextReader open_totals(FileSystem& fs, const std::string& data_dir);

/// Fails as opening the totals file would, without opening it, when `data_dir` +
/// "KESTRO.DAT" is there but is no regular file (a device, a FIFO, a directory: access
/// denied) or is a link whose target is missing (path not found: the totals are elsewhere,
/// not none). A missing file, or a regular one, passes: this is checked before anything of a
/// run is written, so that a board whose totals cannot be read is left as it was. `entry`,
/// where given, is the entry at that path as a look just found it (its link not followed):
/// one that is no link needs no look of its own. Returns what the path leads to, as
/// FileSystem::inspect tells it.
PathInfo check_totals_entry(FileSystem& fs, const std::string& data_dir,
                            const PathInfo* entry = nullptr);

/// The period start's month as the run that creates the totals file keeps it in the spare
/// text: two digits ("06") when the log's first line gives a month from 1 to 12 there
/// (one or two digits, blanks before them allowed), else the empty text.
std::string stored_start_month(std::string_view from_month_text);

/// Whether a spare text holds a stored start month, "01" to "12".
bool holds_start_month(std::string_view spare_text);

/// The 31 fields of a totals file as read: the counts, the day and year of the period
/// start stored there, and the spare text.
struct StoredTotals {
  PriorTotals prior;
  ScanPeriod period;
  std::string spare_text;
};

/// Reads the 31 fields of the opened totals file and closes it. Fails as load_totals does.
StoredTotals read_totals(TextReader& reader);

/// Takes totals read by read_totals in as load_totals does.
void take_totals(StoredTotals stored, PriorTotals& prior, ScanPeriod& period, TotalsExtras& extras);

/// Reads the 31 fields of the opened totals file and closes it: the counts into `prior`,
/// the stored period start into `period` (replacing this log's day and year, and its
/// month when the spare text holds one, holds_start_month) and the spare text into
/// `extras`. Everything is read before anything is stored, so a short file
/// changes nothing.
void load_totals(TextReader& reader, PriorTotals& prior, ScanPeriod& period, TotalsExtras& extras);

/// Adds every prior value into its field, each sum rounded to the field's type.
void merge_totals(const PriorTotals& prior, CallTally& tally, TotalsExtras& extras);

/// Prepares the counts as the new totals: written and synced beside the totals file, put in
/// place together with the other files of `files`. The spare text is stored so that it
/// reads back as it is (`write_text_field`); one no field can hold throws
/// RunError(unstorable_text) and nothing is prepared. Returns the totals_digest of the
/// file prepared: that of its numbers as they will be read back.
std::string save_totals(FileReplacements& files, const std::string& data_dir,
                        const CallTally& tally, const ScanPeriod& period,
                        const TotalsExtras& extras);

/// The digest of a totals file's 30 numbers as read, in file order (the spare text and
/// the file's layout take no part): each number as the 8 bytes of a double, big-endian
/// (a zero as +0), those 240 bytes digested as a log's are (LogDigest), 32 hexadecimal
/// digits.
std::string totals_digest(const PriorTotals& prior, const ScanPeriod& period);

/// The totals_digest of the opened totals file, which is read whole and closed. Fails as
/// load_totals does.
std::string totals_digest_of(TextReader& reader);

}  // namespace kestro
