/*
 * Compares the digest recorded with a history's last night against one computed from the
 * KESTRO.DAT on disk, and words the refusal when they differ. The check goes from the history
 * alone to the directory entry and then to the parsed numbers, which go back to the caller. A
 * second path reads the same file without a history and keeps its raw bytes beside the digest.
 */
#include "totals/history_totals.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "textio/byte_source.h"
#include "textio/cp437.h"
#include "textio/text_reader.h"
#include "totals/totals_file.h"

namespace kestro {

namespace {

/// What the operator may do, after the night the history last recorded.
std::string ways_out(const std::string& data_dir, const NightRecord& last, bool missing) {
  const std::string history = cp437_display(data_dir + kHistoryFileName);
  return " for its last night (" + last.run_time + "): put that night's KESTRO.DAT back, " +
         (missing ? "or " : "") + "move " + history + " aside to start a new history" +
         (missing ? "" : ", or run kestro --accept-totals to go on from this one");
}

}  // namespace

std::optional<StoredTotals> check_history_totals(FileSystem& fs, const std::string& data_dir,
                                                 const History& history) {
  if (history.nights.empty() || history.nights.back().totals_digest.empty()) return std::nullopt;
  const NightRecord& last = history.nights.back();
  const std::string path = data_dir + kTotalsFileName;
  const std::string named = "the one " + cp437_display(data_dir + kHistoryFileName) + " names";
  // Missing is no first run here: the history says which totals its nights went into.
  if (!check_totals_entry(fs, data_dir).exists) {
    throw TotalsMismatch(path, "no such file, where it should be " + named +
                                   ways_out(data_dir, last, /*missing=*/true));
  }
  TextReader reader = open_totals(fs, data_dir);
  StoredTotals stored = read_totals(reader);
  if (totals_digest(stored.prior, stored.period) != last.totals_digest) {
    throw TotalsMismatch(path, "not " + named + ways_out(data_dir, last, /*missing=*/false));
  }
  return stored;
}

PresentTotals read_present_totals(FileSystem& fs, const std::string& data_dir) {
  PresentTotals present;
  // The result is dropped because the call is here for what it throws, before the read opens a
  // device; a missing file fails in the read instead.
  check_totals_entry(fs, data_dir);
  present.bytes = read_file_bytes(fs, data_dir + kTotalsFileName);
  // Parsing the bytes just read, not a second open, makes both fields describe one state of the
  // file.
  MemoryBytes bytes(present.bytes);
  TextReader reader(bytes);
  present.digest = totals_digest_of(reader);
  return present;
}

}  // namespace kestro
