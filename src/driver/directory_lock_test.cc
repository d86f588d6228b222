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
      return LockWait(clock_, &lines_).take(fs_, "data/");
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
  EXPECT_THROW(LockWait(clock_, nullptr).take(fs_, ""), RunError);
  EXPECT_THROW(LockWait(clock_, &lines_).take(fs_, ""), RunError);
  ASSERT_EQ(lines_.lines.size(), 1u);
  EXPECT_NE(lines_.lines[0].second.find(" lock on ./: "), std::string::npos);
}

/// A run's waits for several locks, one after the other on one LockWait: each lock is
/// held by another process until a time of its own, counted from the start of the run.
class RunLockWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.add_directory("data");
    clock_.set_after_sleep([this](double now) {
      for (const auto& [directory, until] : held_until_) {
        if (now - start_ >= until) fs_.set_lock_state(directory, LockState::taken);
      }
    });
  }
  void hold(const std::string& directory, double until) {
    fs_.set_lock_state(directory, LockState::busy);
    std::erase_if(held_until_, [&](const auto& held) { return held.first == directory; });
    held_until_.emplace_back(directory, until);
  }
  /// Takes the lock and gives it back at once; false when the run gave up.
  bool take(LockWait& wait, const std::string& directory) {
    try {
      fs_.unlock_directory(wait.take(fs_, directory));
      return true;
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::lock_held);
      return false;
    }
  }
  double now() { return clock_.seconds() - start_; }

  MemoryFileSystem fs_;
  FakeSteadyClock clock_;
  double start_ = clock_.seconds();
  TimedLines lines_{clock_, clock_.seconds()};
  std::vector<std::pair<std::string, double>> held_until_;
};

TEST_F(RunLockWaitTest, ARunWaitsAMinuteInAllForEveryLockItTakes) {
  struct Case {
    const char* what;
    double board_held;  // seconds the board's own directory is held
    double data_held;   // seconds the data directory is held (from the start too)
    bool gives_up;
    double ends;  // when the run has its locks, or gives up
  };
  const Case cases[] = {
      {"./ for 40 s, data/ for 100 s", 40, 100, true, kLockWaitSeconds},
      {"./ for 40 s, data/ for 55 s", 40, 55, false, 55},
      {"./ for 59 s, data/ for a long time", 59, 1e9, true, kLockWaitSeconds},
      {"./ free, data/ for a long time", 0, 1e9, true, kLockWaitSeconds},
      {"./ for 30 s, data/ for 20 s (free when asked for)", 30, 20, false, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    held_until_.clear();
    fs_.set_lock_state("", LockState::taken);
    fs_.set_lock_state("data/", LockState::taken);
    start_ = clock_.seconds();
    lines_.restart(start_);
    if (c.board_held > 0) hold("", c.board_held);
    hold("data/", c.data_held);
    LockWait wait(clock_, &lines_);
    ASSERT_TRUE(take(wait, ""));
    EXPECT_NEAR(now(), c.board_held, kLockLongestPause);
    EXPECT_EQ(take(wait, "data/"), !c.gives_up);
    EXPECT_NEAR(now(), c.ends, kLockLongestPause);
    EXPECT_LE(now(), kLockWaitSeconds) << "waited longer than a minute in all";
    EXPECT_NEAR(wait.waited(), now(), 1e-9);
    if (!c.gives_up) continue;
    ASSERT_FALSE(lines_.lines.empty());
    EXPECT_DOUBLE_EQ(lines_.lines.back().first, kLockWaitSeconds);
    // Where data/ alone was waited for, its lock was held all the run's wait.
    EXPECT_EQ(lines_.lines.back().second,
              c.board_held > 0
                  ? "kestro: gave up waiting for the lock on data/, held by another process, "
                    "after 60 seconds of waiting for the board's locks in all; nothing was "
                    "changed (status 75)\n"
                  : "kestro: gave up waiting for the lock on data/, held by another process for "
                    "60 seconds; nothing was changed (status 75)\n");
  }
}

TEST_F(RunLockWaitTest, EachDirectoryIsNamedOnceWithWhatIsLeftOfTheWait) {
  hold("", 40);
  hold("data/", 50);
  LockWait wait(clock_, &lines_);
  ASSERT_TRUE(take(wait, ""));
  ASSERT_TRUE(take(wait, "data/"));
  // The data directory taken again after it was given back: the run waits on it a second
  // time without a second notice, within what is left of its minute, and gives up there.
  hold("data/", 1e9);
  EXPECT_FALSE(take(wait, "data/"));
  EXPECT_DOUBLE_EQ(now(), kLockWaitSeconds);
  ASSERT_EQ(lines_.lines.size(), 3u);
  EXPECT_EQ(lines_.lines[0].second,
            "kestro: waiting for the lock on ./, held by another process (giving up after 60 "
            "seconds)\n");
  EXPECT_NEAR(lines_.lines[1].first, 40 + kLockNoticeSeconds, kLockLongestPause);
  EXPECT_EQ(lines_.lines[1].second,
            "kestro: waiting for the lock on data/, held by another process (giving up after 20 "
            "seconds)\n");
  EXPECT_EQ(lines_.lines[2].second,
            "kestro: gave up waiting for the lock on data/, held by another process, after 60 "
            "seconds of waiting for the board's locks in all; nothing was changed (status 75)\n");
}

}  // namespace
}  // namespace kestro
