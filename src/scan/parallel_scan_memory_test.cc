// Memory that runs out in the middle of a scan in chunks, on whichever thread asks for it
// next: the scan must end with std::bad_alloc on the calling thread, which the run turns
// into the status of its step, and never abort the program. Every allocation of this test
// binary goes through the counter below; it only counts while a test has set it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "scan/parallel_scan.h"
#include "scan/test_log_lines.h"
#include "testing/memory_file_system.h"

namespace {

/// Allocations still allowed; below zero, no limit. Once at zero, every allocation fails:
/// memory that ran out stays out.
std::atomic<long> allocations_left{-1};

void* allocate(std::size_t size) {
  long left = allocations_left.load();
  while (left >= 0) {
    if (left == 0) throw std::bad_alloc();
    if (allocations_left.compare_exchange_weak(left, left - 1)) break;
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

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
    allocations_left = n;
    try {
      result = scan_log_in_parallel(fs, kLogPath, 0, tally, period, call, settings);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    allocations_left = -1;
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
