/*
 * Runs the plain and the ANSI report writer on the same sample evening, against an in-memory file
 * system made afresh for each layout. A write that must be refused comes first and has to leave
 * the old report whole; a permitted write to the same path then has to replace it with what the
 * layout's own line builder returns.
 */
#include "report/report_lines.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "files/run_error.h"
#include "report/ansi_report.h"
#include "report/banner_text.h"
#include "report/plain_report.h"
#include "report/report_inputs_for_tests.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

TEST(ReportFiles, EachLayoutWritesItsLinesToTheFileUnlessItIsARefusedOne) {
  using Writer =
      void (*)(FileSystem&, const std::string&, std::span<const RefusedFile>, const std::string&,
               const std::string&, const CallTally&, const ScanPeriod&, const ReportFigures&);
  using Lines =
      std::vector<std::string> (*)(const std::string&, const std::string&, const CallTally&,
                                   const ScanPeriod&, const ReportFigures&);
  const struct {
    const char* path;
    std::size_t old_size;  // an old report there, longer than the new one
    Writer write;
    Lines lines;
  } kLayouts[] = {
      {"REPORTS/DAILY.TXT", 5000, write_plain_report, plain_report_lines},
      {"DAILY.ANS", 9000, write_ansi_report, ansi_report_lines},
  };
  for (const auto& layout : kLayouts) {
    SCOPED_TRACE(layout.path);
    MemoryFileSystem fs;
    const std::string old(layout.old_size, 'x');
    fs.put(layout.path, old);
    fs.put("LOG", "the board's log");
    fs.put_link("LINK", layout.path);
    const ReportInputs in = evening_on_the_night_owl();
    // The order matters: the later write passes only the first entry, so the link to the report
    // must stay behind LOG.
    const std::vector<RefusedFile> refused = {refused_file(fs, "LOG"), refused_file(fs, "LINK")};
    // The report's file is one of the refused ones, by a link: it stays as it was.
    try {
      layout.write(fs, layout.path, refused, in.settings.bbs_name, kBannerText, in.tally, in.period,
                   in.figures());
      // Without this, a writer that returned normally would skip the catch block and its check of
      // the error kind.
      ADD_FAILURE() << "a refused file was written";
    } catch (const RunError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::access_denied);
    }
    EXPECT_EQ(fs.contents(layout.path), old);

    // A span of length 1 covers LOG alone, so the report's path is no longer among the refused
    // files.
    layout.write(fs, layout.path, {refused.data(), 1}, in.settings.bbs_name, kBannerText, in.tally,
                 in.period, in.figures());
    // The whole contents are compared, so a tail left from the 5000 or 9000 old bytes would fail
    // here.
    EXPECT_EQ(fs.contents(layout.path),
              as_file_bytes(layout.lines(in.settings.bbs_name, kBannerText, in.tally, in.period,
                                         in.figures())));
    EXPECT_EQ(fs.contents("LOG"), "the board's log");
    // Checked after both writes, so a file left open on the throwing path shows up too.
    EXPECT_EQ(fs.open_count(), 0);
  }
}

}  // namespace
}  // namespace kestro
