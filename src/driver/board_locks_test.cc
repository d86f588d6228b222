#include "driver/board_locks.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/run_error.h"
#include "testing/fixed_clock.h"
#include "testing/memory_file_system.h"

namespace kestro {
namespace {

constexpr const char* kDataLock = "data/.KESTRO.DAT.kestro-lock";
constexpr const char* kBoardLock = ".KESTRO.CFG.kestro-lock";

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

class LockWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { fs_.add_directory("data"); }

  /// Waits for the lock of data/KESTRO.DAT; the lock, or nullopt when the wait gave up
  /// with lock_held.
  std::optional<FileHandle> wait() {
    try {
      return LockWait(clock_, &lines_).take(fs_, kDataLock, LockAccess::exclusive).lock;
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
      if (now - start >= seconds) fs_.set_lock_state(kDataLock, LockState::taken);
    });
  }

  MemoryFileSystem fs_;
  FakeSteadyClock clock_;
  TimedLines lines_{clock_, clock_.seconds()};
  double last_ = clock_.seconds();
};

TEST_F(LockWaitTest, AFreeLockIsTakenAtOnceAndSilently) {
  const std::optional<FileHandle> lock = wait();
  ASSERT_TRUE(lock.has_value());
  EXPECT_NE(*lock, kNoLock);
  EXPECT_EQ(clock_.sleeps(), 0);
  EXPECT_TRUE(lines_.lines.empty());
  fs_.unlock_file(*lock);
}

TEST_F(LockWaitTest, ABusyLockIsWaitedForWithOneNoticeAfterASecond) {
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
    fs_.set_lock_state(kDataLock, LockState::busy);
    free_after(c.freed_after);
    const std::optional<FileHandle> lock = wait();
    ASSERT_TRUE(lock.has_value()) << "gave up";
    fs_.unlock_file(*lock);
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
              "kestro: waiting for the lock on data/.KESTRO.DAT.kestro-lock, held by another "
              "process (giving up after 60 seconds)\n");
  }
}

TEST_F(LockWaitTest, ALockHeldAllTheWaitIsGivenUpAtTheLimit) {
  fs_.set_lock_state(kDataLock, LockState::busy);
  free_after(1e9);
  int tries = 0;
  fs_.set_while_waiting([&](const std::string&) { ++tries; });
  EXPECT_FALSE(wait().has_value());
  ASSERT_EQ(lines_.lines.size(), 2u);
  EXPECT_DOUBLE_EQ(lines_.lines[1].first, kLockWaitSeconds);
  EXPECT_EQ(lines_.lines[1].second,
            "kestro: gave up waiting for the lock on data/.KESTRO.DAT.kestro-lock, held by "
            "another process for 60 seconds; nothing was changed (status 75)\n");
  // Tried again and again, the last time at the limit itself.
  EXPECT_EQ(tries, clock_.sleeps() + 1);
  EXPECT_GE(tries, static_cast<int>(kLockWaitSeconds / kLockLongestPause));
  EXPECT_EQ(fs_.open_count(), 0);
}

TEST_F(LockWaitTest, ALockOfAFileTheNameNoLongerLeadsToIsTakenAgain) {
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
  };
  const Case cases[] = {
      {"removed", [this] { fs_.remove(kDataLock); }},
      {"replaced",
       [this] {
         fs_.remove(kDataLock);
         fs_.put(kDataLock, "another file");
       }},
      {"replaced by a link", [this] { fs_.put_link(kDataLock, "KESTRO.DAT"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs_.remove(kDataLock);
    int locks = 0;
    fs_.set_after_lock([&](const std::string&) {
      if (++locks == 1) c.meanwhile();
    });
    const bool link = c.what == std::string("replaced by a link");
    if (link) {
      // A link is never followed to a lock file: the next try fails, holding nothing.
      EXPECT_THROW(LockWait(clock_, &lines_).take(fs_, kDataLock, LockAccess::exclusive), RunError);
      EXPECT_EQ(fs_.open_count(), 0);
      fs_.remove(kDataLock);
      continue;
    }
    const std::optional<FileHandle> lock = wait();
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(locks, 2);
    // The first lock was given back; the one kept holds what the name leads to.
    EXPECT_EQ(fs_.open_count(), 1);
    EXPECT_TRUE(fs_.holds_lock(kDataLock));
    fs_.unlock_file(*lock);
  }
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
      fs_.unlock_file(wait.take(fs_, directory, LockAccess::exclusive).lock);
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
    fs_.set_lock_state(kBoardLock, LockState::taken);
    fs_.set_lock_state(kDataLock, LockState::taken);
    start_ = clock_.seconds();
    lines_.restart(start_);
    if (c.board_held > 0) hold(kBoardLock, c.board_held);
    hold(kDataLock, c.data_held);
    LockWait wait(clock_, &lines_);
    ASSERT_TRUE(take(wait, kBoardLock));
    EXPECT_NEAR(now(), c.board_held, kLockLongestPause);
    EXPECT_EQ(take(wait, kDataLock), !c.gives_up);
    EXPECT_NEAR(now(), c.ends, kLockLongestPause);
    EXPECT_LE(now(), kLockWaitSeconds) << "waited longer than a minute in all";
    EXPECT_NEAR(wait.waited(), now(), 1e-9);
    if (!c.gives_up) continue;
    ASSERT_FALSE(lines_.lines.empty());
    EXPECT_DOUBLE_EQ(lines_.lines.back().first, kLockWaitSeconds);
    // Where data/ alone was waited for, its lock was held all the run's wait.
    EXPECT_EQ(lines_.lines.back().second,
              c.board_held > 0
                  ? "kestro: gave up waiting for the lock on data/.KESTRO.DAT.kestro-lock, held "
                    "by another process, after 60 seconds of waiting for the board's locks in all; "
                    "nothing was "
                    "changed (status 75)\n"
                  : "kestro: gave up waiting for the lock on data/.KESTRO.DAT.kestro-lock, held "
                    "by another process for 60 seconds; nothing was changed (status 75)\n");
  }
}

TEST_F(RunLockWaitTest, EachLockFileIsNamedOnceWithWhatIsLeftOfTheWait) {
  hold(kBoardLock, 40);
  hold(kDataLock, 50);
  LockWait wait(clock_, &lines_);
  ASSERT_TRUE(take(wait, kBoardLock));
  ASSERT_TRUE(take(wait, kDataLock));
  // The data lock taken again after it was given back: the run waits on it a second
  // time without a second notice, within what is left of its minute, and gives up there.
  hold(kDataLock, 1e9);
  EXPECT_FALSE(take(wait, kDataLock));
  EXPECT_DOUBLE_EQ(now(), kLockWaitSeconds);
  ASSERT_EQ(lines_.lines.size(), 3u);
  EXPECT_EQ(lines_.lines[0].second,
            "kestro: waiting for the lock on .KESTRO.CFG.kestro-lock, held by another process "
            "(giving up after 60 seconds)\n");
  EXPECT_NEAR(lines_.lines[1].first, 40 + kLockNoticeSeconds, kLockLongestPause);
  EXPECT_EQ(lines_.lines[1].second,
            "kestro: waiting for the lock on data/.KESTRO.DAT.kestro-lock, held by another "
            "process (giving up after 20 seconds)\n");
  EXPECT_EQ(lines_.lines[2].second,
            "kestro: gave up waiting for the lock on data/.KESTRO.DAT.kestro-lock, held by "
            "another process, after 60 seconds of waiting for the board's locks in all; nothing "
            "was changed (status 75)\n");
}

TEST(LockPath, ALockFileIsBesideItsFileUnderANameOfItsOwn) {
  EXPECT_EQ(lock_path("KESTRO.CFG"), ".KESTRO.CFG.kestro-lock");
  EXPECT_EQ(lock_path("data/KESTRO.DAT"), "data/.KESTRO.DAT.kestro-lock");
  EXPECT_EQ(lock_path("./KESTRO.DAT"), "./.KESTRO.DAT.kestro-lock");
  for (const char* path : {".KESTRO.CFG.kestro-lock", "data/.KESTRO.DAT.kestro-lock"}) {
    EXPECT_TRUE(is_lock_path(path)) << path;
  }
  for (const char* path : {"KESTRO.CFG", ".kestro-lock", "data/.kestro-lock", "x.kestro-lock",
                           ".KESTRO.CFG.kestro-lock/x"}) {
    EXPECT_FALSE(is_lock_path(path)) << path;
  }
}

class BoardLocksTest : public ::testing::Test {
 protected:
  void SetUp() override { fs_.add_directory("data"); }

  MemoryFileSystem fs_;
  FakeSteadyClock clock_;
};

TEST_F(BoardLocksTest, EachFileIsLockedOnceAndHeldUntilTheEnd) {
  {
    BoardLocks locks(fs_, clock_, nullptr);
    locks.lock("KESTRO.CFG");
    locks.lock("data/KESTRO.DAT");
    // Asked again (the recovery's KESTRO.DAT, then the settings'): no wait for itself.
    locks.lock("data/KESTRO.DAT");
    locks.lock("KESTRO.CFG");
    EXPECT_EQ(clock_.sleeps(), 0);
    EXPECT_EQ(fs_.open_count(), 2);
    EXPECT_TRUE(fs_.holds_lock(kBoardLock));
    EXPECT_TRUE(fs_.holds_lock(kDataLock));
    // A second run of the board waits, and a reader too.
    for (const LockAccess access : {LockAccess::exclusive, LockAccess::shared}) {
      EXPECT_EQ(fs_.lock_file(kBoardLock, access).state, LockState::busy);
    }
  }
  EXPECT_EQ(fs_.open_count(), 0);
  // The files stay; nothing else was made.
  EXPECT_EQ(fs_.lock_file_paths(), (std::vector<std::string>{kBoardLock, kDataLock}));
  EXPECT_TRUE(fs_.file_paths().empty());
}

TEST_F(BoardLocksTest, AReaderMakesNoLockFileAndSharesOneThatIsThere) {
  {
    BoardLocks reader(fs_, clock_, nullptr, LockAccess::shared);
    EXPECT_TRUE(reader.lock_to_read("KESTRO.CFG"));
    EXPECT_TRUE(fs_.lock_file_paths().empty());
  }
  BoardLocks run(fs_, clock_, nullptr);
  run.lock("KESTRO.CFG");
  {
    // Held by a run: the reader waits its minute, then gives up.
    BoardLocks reader(fs_, clock_, nullptr, LockAccess::shared);
    EXPECT_FALSE(reader.lock_to_read("KESTRO.CFG"));
  }
}

TEST_F(BoardLocksTest, AReaderGoesOnUnlockedWhereTheLockFileCannotBeLocked) {
  fs_.put_special(kBoardLock, MemoryFileSystem::Special::fifo);
  BoardLocks reader(fs_, clock_, nullptr, LockAccess::shared);
  EXPECT_TRUE(reader.lock_to_read("KESTRO.CFG"));
  BoardLocks run(fs_, clock_, nullptr);
  EXPECT_THROW(run.lock("KESTRO.CFG"), RunError);
}

}  // namespace
}  // namespace kestro
