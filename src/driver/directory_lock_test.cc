#include "driver/directory_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/fixed_clock.h"
#include "testing/memory_file_system.h"
#include "textio/run_error.h"

namespace kestro {
namespace {

/// Every line with the time, in seconds of waiting, at which it was written.
class TimedLines : public Diagnostics {
 public:
  TimedLines(SteadyClock& clock, double start) : clock_(clock), start_(start) {}
  void write(std::string_view message) override {
    lines.emplace_back(clock_.seconds() - start_, diagnostic_line(message));
  }
  /// Forgets every line, and counts from `start` on.
  void restart(double start) {
    start_ = start;
    lines.clear();
  }
  std::vector<std::pair<double, std::string>> lines;

 private:
  SteadyClock& clock_;
  double start_;
};

class DirectoryLockTest : public ::testing::Test {
 protected:
  void SetUp() override { fs_.add_directory("data"); }

  /// Waits for the lock on data/; the lock, or nullopt when the wait gave up with
  /// lock_held.
  std::optional<FileHandle> wait() {
    try {
      return wait_for_directory_lock(fs_, clock_, &lines_, "data/");
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::lock_held);
      return std::nullopt;
    }
  }
  /// The other process gives the lock back once `seconds` of waiting have gone by.
  void free_after(double seconds) {
    clock_.set_after_sleep([this, seconds, start = clock_.seconds()](double now) {
      EXPECT_LE(now - last_, kLockLongestPause + 1e-9) << "a pause too long";
      last_ = now;
      if (now - start >= seconds) fs_.set_lock_state("data/", LockState::taken);
    });
  }

  MemoryFileSystem fs_;
  FakeSteadyClock clock_;
  TimedLines lines_{clock_, clock_.seconds()};
  double last_ = clock_.seconds();
};

TEST_F(DirectoryLockTest, AFreeLockIsTakenAtOnceAndSilently) {
  const std::optional<FileHandle> lock = wait();
  ASSERT_TRUE(lock.has_value());
  EXPECT_NE(*lock, kNoLock);
  EXPECT_EQ(clock_.sleeps(), 0);
  EXPECT_TRUE(lines_.lines.empty());
  fs_.unlock_directory(*lock);
}

TEST_F(DirectoryLockTest, ABusyLockIsWaitedForWithOneNoticeAfterASecond) {
  struct Case {
    double freed_after;
    bool noticed;
  };
  // Given back before the notice, just after it, long after it, and at the very end.
  for (const Case c : {Case{0.5, false}, Case{1.2, true}, Case{30, true}, Case{60, true}}) {
    SCOPED_TRACE("freed after " + std::to_string(c.freed_after) + " s");
    SetUp();
    const double start = clock_.seconds();
    lines_.restart(start);
    last_ = start;
    fs_.set_lock_state("data/", LockState::busy);
    free_after(c.freed_after);
    const std::optional<FileHandle> lock = wait();
    ASSERT_TRUE(lock.has_value()) << "gave up";
    fs_.unlock_directory(*lock);
    const double waited = clock_.seconds() - start;
    EXPECT_GE(waited, c.freed_after);
    EXPECT_LE(waited, c.freed_after + kLockLongestPause);
    if (!c.noticed) {
      EXPECT_TRUE(lines_.lines.empty());
      continue;
    }
    ASSERT_EQ(lines_.lines.size(), 1u);
    EXPECT_GE(lines_.lines[0].first, kLockNoticeSeconds);
    EXPECT_LE(lines_.lines[0].first, kLockNoticeSeconds + kLockLongestPause);
    EXPECT_EQ(lines_.lines[0].second,
              "kestro: waiting for the lock on data/, held by another process (giving up "
              "after 60 seconds)\n");
  }
}

TEST_F(DirectoryLockTest, ALockHeldAllTheWaitIsGivenUpAtTheLimit) {
  fs_.set_lock_state("data/", LockState::busy);
  free_after(1e9);
  int tries = 0;
  fs_.set_while_waiting([&](const std::string&) { ++tries; });
  EXPECT_FALSE(wait().has_value());
  ASSERT_EQ(lines_.lines.size(), 2u);
  EXPECT_DOUBLE_EQ(lines_.lines[1].first, kLockWaitSeconds);
  EXPECT_EQ(lines_.lines[1].second,
            "kestro: gave up waiting for the lock on data/, held by another process for 60 "
            "seconds; nothing was changed (status 75)\n");
  // Tried again and again, the last time at the limit itself.
  EXPECT_EQ(tries, clock_.sleeps() + 1);
  EXPECT_GE(tries, static_cast<int>(kLockWaitSeconds / kLockLongestPause));
  EXPECT_EQ(fs_.open_count(), 0);
}

TEST_F(DirectoryLockTest, WhatTheWrapperHoldsSharedIsGivenUpAtOnce) {
  fs_.set_lock_state("data/", LockState::shared_by_ancestor);
  EXPECT_FALSE(wait().has_value());
  EXPECT_EQ(clock_.sleeps(), 0);
  ASSERT_EQ(lines_.lines.size(), 1u);
  EXPECT_EQ(lines_.lines[0].second,
            "kestro: cannot take the lock on data/: a process this one runs under holds it "
            "shared; hold it exclusively around the run, or not at all; nothing was changed "
            "(status 75)\n");
}

TEST_F(DirectoryLockTest, TheCurrentDirectoryIsNamedAsSuch) {
  fs_.set_lock_state("", LockState::shared_by_ancestor);
  EXPECT_THROW(wait_for_directory_lock(fs_, clock_, nullptr, ""), RunError);
  EXPECT_THROW(wait_for_directory_lock(fs_, clock_, &lines_, ""), RunError);
  ASSERT_EQ(lines_.lines.size(), 1u);
  EXPECT_NE(lines_.lines[0].second.find(" lock on ./: "), std::string::npos);
}

}  // namespace
}  // namespace kestro
