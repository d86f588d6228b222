/*
 * Runs the history check and the whole-file read against an in-memory file system, so devices,
 * links and short files need no real disk. A table drives the check: each row builds its own file
 * system and history, and the way the call ends, by returning or by the type it throws, picks the
 * expectations. Expected digests come from the production reader, not from literals.
 */
#include "totals/history_totals.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/board_builders.h"
#include "testing/memory_file_system.h"
#include "textio/text_reader.h"
#include "totals/totals_file.h"

namespace kestro {
namespace {

const std::string kTotals = totals_file_bytes(first_run_totals());

std::string digest_of(const std::string& bytes) {
  MemoryFileSystem fs;
  fs.put("KESTRO.DAT", bytes);
  TextReader reader = open_totals(fs, "");
  return totals_digest_of(reader);
}

NightRecord night_naming(const std::string& digest) {
  NightRecord night;
  night.run_time = "2026-12-30T05:00:00+01:00";
  night.totals_digest = digest;
  return night;
}

TEST(HistoryTotals, KestroDatIsHeldToTheLastRecordOnly) {
  const std::string present = digest_of(kTotals);
  // Default fields stand in for another night; the rows need this digest to differ from `present`.
  const std::string other = digest_of(totals_file_bytes(TotalsFields{}));
  enum Outcome { passes, not_the_one, missing, access_denied, path_not_found, short_file };
  const struct {
    const char* name;
    // Order decides the outcome: with the same file, {other, present} passes and {present, other}
    // is refused, since the last entry alone is compared.
    std::vector<std::string> named;  // the records' totals_digest, oldest first
    void (*make)(MemoryFileSystem&);
    Outcome outcome;
  } cases[] = {
      {"no record, no totals", {}, [](MemoryFileSystem&) {}, passes},
      {"the one named",
       {other, present},
       [](MemoryFileSystem& fs) { fs.put("d/KESTRO.DAT", kTotals); },
       passes},
      {"a record written before the column",
       {other, ""},
       [](MemoryFileSystem& fs) { fs.put("d/KESTRO.DAT", kTotals); },
       passes},
      {"before the column, no totals", {""}, [](MemoryFileSystem&) {}, passes},
      {"another night's",
       {present, other},
       [](MemoryFileSystem& fs) { fs.put("d/KESTRO.DAT", kTotals); },
       not_the_one},
      {"none beside a record that names one", {present}, [](MemoryFileSystem&) {}, missing},
      {"a FIFO",
       {present},
       [](MemoryFileSystem& fs) {
         fs.put_special("d/KESTRO.DAT", MemoryFileSystem::Special::fifo);
       },
       access_denied},
      {"a link to nothing",
       {present},
       [](MemoryFileSystem& fs) { fs.put_link("d/KESTRO.DAT", "GONE"); },
       path_not_found},
      {"a file cut short",
       {present},
       [](MemoryFileSystem& fs) { fs.put("d/KESTRO.DAT", kTotals.substr(0, 40)); },
       short_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    fs.add_directory("d/");
    c.make(fs);
    History history;
    history.on = true;
    for (const std::string& digest : c.named) history.nights.push_back(night_naming(digest));
    try {
      check_history_totals(fs, "d/", history);
      // Reached only when nothing was thrown, so a row that expects a refusal fails here.
      EXPECT_EQ(c.outcome, passes);
    } catch (const TotalsMismatch& mismatch) {
      // This handler has to stand before the RunError one: TotalsMismatch derives from RunError
      // and would otherwise be caught there, leaving its path and wording untested.
      EXPECT_EQ(mismatch.path(), "d/KESTRO.DAT");
      const std::string night =
          " for its last night (2026-12-30T05:00:00+01:00): put that "
          "night's KESTRO.DAT back, ";
      if (c.outcome == not_the_one) {
        EXPECT_EQ(mismatch.reason(),
                  "not the one d/KESTRO.HIS names" + night +
                      "move d/KESTRO.HIS aside to start a new history, or run kestro "
                      "--accept-totals to go on from this one");
      } else {
        // There is no KESTRO.DAT to accept.
        EXPECT_EQ(c.outcome, missing);
        EXPECT_EQ(mismatch.reason(), "no such file, where it should be the one d/KESTRO.HIS names" +
                                         night +
                                         "or move d/KESTRO.HIS aside to start a new history");
      }
    } catch (const RunError& error) {
      // The last arm takes the outcomes that expect no plain RunError; a file_not_found in the
      // "missing" row, for one, fails the comparison and prints its text.
      const ErrorKind expected = c.outcome == access_denied    ? ErrorKind::access_denied
                                 : c.outcome == path_not_found ? ErrorKind::path_not_found
                                 : c.outcome == short_file     ? ErrorKind::read_past_end
                                                               : ErrorKind::illegal_function_call;
      EXPECT_EQ(error.kind(), expected) << error.what();
    }
    // Checked after every row, thrown or not: a reader abandoned by an exception must still have
    // closed its file.
    EXPECT_EQ(fs.open_count(), 0);
  }
}

// --accept-totals puts KESTRO.DAT back through the commit as it is: its bytes are kept,
// layout and all, while its digest is that of its numbers.
TEST(HistoryTotals, ThePresentTotalsAreTheirBytesAndTheDigestOfTheirNumbers) {
  std::string by_hand = kTotals;
  // Each pass shortens the text by one byte, so the loop ends once no CR LF pair is left.
  for (std::size_t at; (at = by_hand.find("\r\n")) != std::string::npos;) {
    by_hand.replace(at, 2, "\n");
  }
  // Three bytes replace three: the number keeps its value and loses the blanks around it. Were " 3
  // " absent, find would return npos and replace would throw std::out_of_range, so the edit cannot
  // be skipped silently.
  by_hand.replace(by_hand.find(" 3 "), 3, "3.0");
  MemoryFileSystem fs;
  fs.put("d/KESTRO.DAT", by_hand);
  const PresentTotals present = read_present_totals(fs, "d/");
  EXPECT_EQ(present.bytes, by_hand);
  // The digest is compared with that of the unedited text, while the bytes above are compared with
  // the edited one.
  EXPECT_EQ(present.digest, digest_of(kTotals));
  EXPECT_EQ(fs.open_count(), 0);
}

}  // namespace
}  // namespace kestro
