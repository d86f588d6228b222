// Memory that runs out in the middle of a scan in chunks, on whichever thread asks for it
// next: the scan must end with std::bad_alloc on the calling thread, which the run turns
// into the status of its step, and never abort the program. Every allocation of this test
// binary can be made to fail (testing/allocation_limit.h).

#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <string>

#include "scan/parallel_scan.h"
#include "testing/allocation_limit.h"
#include "testing/log_lines.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

TEST(ParallelScanMemory, RunningOutOfMemoryAtAnyAllocationThrowsAndNeverAborts) {
  constexpr char kLogPath[] = "BBS/ACTIVITY.LOG";
  std::string log = "Test board activity log -      started on    06-14-91\r\n";
  for (int visit = 0; visit < 300; ++visit) {
    log += test::call_line("07:42", "06-14-91") + "\r\n" + test::event_line("Bulletin 1 read") +
           "\r\n" + test::logoff_line("07:58") + "\r\n";
  }
  MemoryFileSystem fs;
  fs.put(kLogPath, log);
  ParallelScanSettings settings;
  settings.threads = 4;
  settings.piece_size = 1024;

  // Allocation n fails, for n from the first on, until a scan needs fewer than n.
  int ran_out = 0;
  bool completed = false;
  for (long n = 0; n < 100000 && !completed; ++n) {
    CallTally tally;
    ScanPeriod period;
    CallState call;
    ParallelScanResult result;
    bool threw = false;
    try {
      const AllocationLimit limit(n);
      result = scan_log_in_parallel(fs, kLogPath, 0, tally, period, call, settings);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    if (threw) {
      ++ran_out;
      EXPECT_EQ(fs.open_count(), 0) << "the log is left open when allocation " << n << " fails";
    } else {
      completed = true;
      EXPECT_EQ(result.route, ScanRoute::chunked);
      EXPECT_EQ(tally.calls_2400, 300);
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(ran_out, 1);
  std::printf("the scan ran out of memory at %d allocations, then completed\n", ran_out);
}

}  // namespace
}  // namespace kestro
