#include "report/report_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/ansi_report.h"
#include "report/banner_text.h"
#include "report/plain_report.h"
#include "report/report_inputs_for_tests.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

TEST(ReportFiles, EachLayoutWritesItsLinesToTheFile) {
  using Writer = void (*)(FileSystem&, const std::string&, const std::string&, const std::string&,
                          const CallTally&, const ScanPeriod&, const ReportFigures&);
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
    fs.put(layout.path, std::string(layout.old_size, 'x'));
    const ReportInputs in = evening_on_the_night_owl();
    layout.write(fs, layout.path, in.settings.bbs_name, kBannerText, in.tally, in.period,
                 in.figures());
    EXPECT_EQ(fs.contents(layout.path),
              as_file_bytes(layout.lines(in.settings.bbs_name, kBannerText, in.tally, in.period,
                                         in.figures())));
    EXPECT_EQ(fs.open_count(), 0);
  }
}

}  // namespace
}  // namespace kestro
