#include "scan/thread_team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kestro {
namespace {

struct Counted {
  std::atomic<int> runs{0};
  std::atomic<bool> apart{true};
  std::thread::id caller = std::this_thread::get_id();
};

void count_run(void* context) {
  auto& counted = *static_cast<Counted*>(context);
  if (std::this_thread::get_id() == counted.caller) counted.apart = false;
  ++counted.runs;
}

// Every helper started runs its work once, on a thread of its own, and the team waits for
// all of them; a team takes no more helpers than it was made for, and a team of none
// takes none.
TEST(ThreadTeam, RunsEachHelperOnceAndWaitsForAll) {
  for (unsigned helpers : {0u, 1u, 3u, 20u}) {
    Counted counted;
    unsigned started = 0;
    {
      ThreadTeam team(helpers);
      while (started < helpers + 2 && team.start(&count_run, &counted)) ++started;
    }
    EXPECT_EQ(started, helpers);
    EXPECT_EQ(counted.runs.load(), static_cast<int>(helpers)) << helpers << " helpers";
    EXPECT_TRUE(counted.apart.load());
  }
}

}  // namespace
}  // namespace kestro
