// The scan's classifier against the plain walk of the same rules: both are fed the same
// lines from the same records, and after every line they must have left every record
// alike. The first byte picks the records a scan may be in when the lines come (a call
// in progress or not, the last call day); the rest is lines, each ended by a line feed
// and cut to the 255 characters a log line holds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "fuzz_support.h"
#include "scan/classify_line.h"
#include "testing/plain_classifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestro;
  using namespace kestro::fuzz;
  constexpr std::size_t kLongestLine = 255;
  ByteSource input(data, size);
  const std::uint8_t start = input.byte();
  test::ScanRecords scan;
  scan.call.in_call = (start & 1) != 0 ? 1 : 0;
  scan.last_call_day = static_cast<float>(start >> 1 & 31);
  // A period end already taken from an earlier call line, or none yet.
  if ((start & 64) != 0) scan.period.to_month_text = "06";
  test::ScanRecords plain = scan;
  while (!input.empty()) {
    const std::string_view line = input.until("\n").substr(0, kLongestLine);
    classify_line(line, scan.tally, scan.call, scan.period, scan.last_call_day);
    test::plain_classify_line(line, plain.tally, plain.call, plain.period, plain.last_call_day);
    if (!test::alike(scan, plain)) {
      std::fprintf(stderr, "scan:  %s\nplain: %s\n", test::describe(scan).c_str(),
                   test::describe(plain).c_str());
      finding("the scan's classifier and the plain one part on this line", line);
    }
  }
  return 0;
}
