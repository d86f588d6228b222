// The scan's classifier against the plain walk of the same rules: both are fed the same
// lines from the same records, and after every line they must have left every record
// alike. The scan's classifier also reads each line where it lies among the others, with
// a reader's room around the whole input, as the scan reads the lines of a log. The first byte
// picks the records a scan may be in when the lines come (a call in progress or not, the last call
// day); the rest is lines, each ended by a line feed and cut to the 255 characters a log line
// holds.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "scan/classify_line.h"
#include "testing/plain_classifier.h"
#include "textio/text_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestro;
  using namespace kestro::fuzz;
  constexpr std::size_t kLongestLine = 255;
  // The input with a reader's room before and after it: every line below is a view into
  // it, beside the bytes of the lines around it.
  std::vector<std::uint8_t> memory(kLineRoomBefore + size + kLineRoomAfter);
  std::copy(data, data + size, memory.begin() + kLineRoomBefore);
  FuzzInput input(memory.data() + kLineRoomBefore, size);
  const std::uint8_t start = input.byte();
  test::ScanRecords scan;
  scan.call.in_call = (start & 1) != 0 ? 1 : 0;
  scan.last_call_day = static_cast<float>(start >> 1 & 31);
  // A period end already taken from an earlier call line, or none yet.
  if ((start & 64) != 0) scan.period.to_month_text = "06";
  test::ScanRecords plain = scan;
  test::ScanRecords in_place = scan;
  while (!input.empty()) {
    const std::string_view line = input.until("\n").substr(0, kLongestLine);
    classify_line(line, scan.tally, scan.call, scan.period, scan.last_call_day);
    classify_read_line(line, in_place.tally, in_place.call, in_place.period,
                       in_place.last_call_day);
    test::plain_classify_line(line, plain.tally, plain.call, plain.period, plain.last_call_day);
    for (const test::ScanRecords* records : {&scan, &in_place}) {
      if (!test::alike(*records, plain)) {
        std::fprintf(stderr, "scan%s:  %s\nplain: %s\n", records == &scan ? "" : " in place",
                     test::describe(*records).c_str(), test::describe(plain).c_str());
        finding("the scan's classifier and the plain one part on this line", line);
      }
    }
  }
  return 0;
}
