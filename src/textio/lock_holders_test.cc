/*
 * Feeds literal texts to flock_holders, flock_through_descriptor and parent_pid and compares what
 * they return, so no test reads the host's own lock table or process files. Except for the test of
 * number bases, each test walks an array of cases, with the case's label or text put in the trace
 * so that a failure names its row. The cases share no state, and their order does not matter.
 */
#include "textio/lock_holders.h"

#include <gtest/gtest.h>

#include <string>

namespace kestro {
namespace {

/// The table as the host writes it, around the lines that matter to a case.
constexpr const char* kOtherLocks =
    "1: POSIX  ADVISORY  WRITE 812 fe:00:5317555 0 EOF\n"
    "2: OFDLCK ADVISORY  READ  -1 fe:00:5317555 0 99\n"
    "3: LEASE  ACTIVE    READ  900 fe:00:5317555 0 EOF\n"
    "4: FLOCK  ADVISORY  WRITE 700 fe:00:531755 0 EOF\n"
    "5: FLOCK  ADVISORY  WRITE 701 fe:01:5317555 0 EOF\n"
    "6: FLOCK  ADVISORY  WRITE 702 fd:00:5317555 0 EOF\n";

// Each case's lines are appended to kOtherLocks. Its three flocks each miss the wanted file by one
// field: inode 531755, minor 01 or major fd. A comparison that skipped a field would therefore add
// a holder to every case, even "nobody".
TEST(FlockHolders, OnlyHoldersOfAFlockOnThatVeryFileCount) {
  const LockedFile board{0xfe, 0x00, 5317555};
  struct Case {
    const char* what;
    std::string lines;
    // Compared as a whole vector, so the holders must also come in the order of their lines in the
    // table.
    std::vector<std::pair<long, bool>> holders;  // pid, exclusive
  };
  // A waiter is dropped because its second word is "->" and not "FLOCK", however many blanks stand
  // before it. Among the malformed lines, "fe:00" has no second colon, "5317555x" is not a number
  // to its end, and "UNLCK" is neither READ nor WRITE.
  const Case cases[] = {
      {"an exclusive holder",
       "7: FLOCK  ADVISORY  WRITE 4321 fe:00:5317555 0 EOF\n",
       {{4321, true}}},
      {"shared holders",
       "7: FLOCK  ADVISORY  READ  40 fe:00:5317555 0 EOF\n"
       "8: FLOCK  ADVISORY  READ  41 fe:00:5317555 0 EOF\n",
       {{40, false}, {41, false}}},
      {"a waiter holds nothing",
       "7: FLOCK  ADVISORY  WRITE 4321 fe:00:5317555 0 EOF\n"
       "7: -> FLOCK  ADVISORY  WRITE 99 fe:00:5317555 0 EOF\n"
       "7:  -> FLOCK  ADVISORY  READ  98 fe:00:5317555 0 EOF\n",
       {{4321, true}}},
      {"a holder of another pid namespace",
       "7: FLOCK  ADVISORY  WRITE 0 fe:00:5317555 0 EOF\n",
       {{0, true}}},
      {"nobody", "", {}},
      {"lines not in the form",
       "FLOCK ADVISORY WRITE 5 fe:00:5317555 0 EOF\n"
       "7: FLOCK  ADVISORY  WRITE five fe:00:5317555 0 EOF\n"
       "8: FLOCK  ADVISORY  WRITE 6 fe:00 0 EOF\n"
       "9: FLOCK  ADVISORY  WRITE 7 fe:00:5317555x 0 EOF\n"
       "10: FLOCK  ADVISORY  UNLCK 8 fe:00:5317555 0 EOF\n"
       "11: FLOCK\n",
       {}},
      {"the last line without its line end",
       "7: FLOCK  ADVISORY  READ  12 fe:00:5317555 0 EOF",
       {{12, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<long, bool>> found;
    // The joined text is a temporary that may be gone before the first pass of the loop; the
    // holders are plain values and keep no view into it.
    for (const FlockHolder& h : flock_holders(kOtherLocks + c.lines, board)) {
      found.emplace_back(h.pid, h.exclusive);
    }
    EXPECT_EQ(found, c.holders);
  }
}

TEST(FlockHolders, DeviceNumbersAreHexadecimalAndTheInodeDecimal) {
  const std::string table = "1: FLOCK  ADVISORY  WRITE 77 103:1f:4096 0 EOF\n";
  EXPECT_EQ(flock_holders(table, {0x103, 0x1f, 4096}).size(), 1u);
  // 31 equals 0x1f, so the minor and the inode still match here; the major alone, 103 against
  // 0x103 (259), rules the lock out.
  EXPECT_TRUE(flock_holders(table, {103, 31, 4096}).empty());
  // 0x4096 is 16534, which the inode would be if it were read as hexadecimal.
  EXPECT_TRUE(flock_holders(table, {0x103, 0x1f, 0x4096}).empty());
}

// A lock field counts only when "lock:" is the very start of its line, which is why "flock:" and "
// lock:" give none. The rest is read like a line of the table, the tab being skipped as a blank,
// so a field without the "1:" is dropped. No case passes a file to match.
TEST(FlockThroughDescriptor, IsTheFlockOfTheLockFieldsOfTheDescription) {
  // As the host describes a directory's descriptor, around the lock fields of a case.
  constexpr const char* kFields = "pos:\t0\nflags:\t0100000\nmnt_id:\t32\nino:\t247066\n";
  struct Case {
    const char* what;
    const char* lines;
    FlockHold hold;
  };
  const Case cases[] = {
      {"exclusive", "lock:\t1: FLOCK  ADVISORY  WRITE 4905 fe:00:247066 0 EOF\n",
       FlockHold::exclusive},
      {"shared", "lock:\t1: FLOCK  ADVISORY  READ 25861 fe:00:247066 0 EOF\n", FlockHold::shared},
      {"taken by a process of another pid namespace",
       "lock:\t1: FLOCK  ADVISORY  WRITE -1 fe:00:247066 0 EOF", FlockHold::exclusive},
      {"no lock field", "", FlockHold::none},
      {"record locks and leases",
       "lock:\t1: POSIX  ADVISORY  WRITE 812 fe:00:247066 0 EOF\n"
       "lock:\t2: OFDLCK ADVISORY  READ  -1 fe:00:247066 0 99\n"
       "lock:\t3: LEASE  ACTIVE    READ  900 fe:00:247066 0 EOF\n",
       FlockHold::none},
      {"a record lock beside the flock",
       "lock:\t1: POSIX  ADVISORY  WRITE 812 fe:00:247066 0 EOF\n"
       "lock:\t2: FLOCK  ADVISORY  READ 812 fe:00:247066 0 EOF\n",
       FlockHold::shared},
      {"a flock line outside a lock field",
       "1: FLOCK  ADVISORY  WRITE 4905 fe:00:247066 0 EOF\n"
       "flock:\t1: FLOCK  ADVISORY  WRITE 4905 fe:00:247066 0 EOF\n"
       " lock:\t1: FLOCK  ADVISORY  WRITE 4905 fe:00:247066 0 EOF\n",
       FlockHold::none},
      {"lock fields not in the form",
       "lock:\t1: FLOCK  ADVISORY  UNLCK 4905 fe:00:247066 0 EOF\n"
       "lock:\t1: FLOCK  ADVISORY  WRITE 4905 fe:00 0 EOF\n"
       "lock:\tFLOCK  ADVISORY  WRITE 4905 fe:00:247066 0 EOF\n"
       "lock:\n",
       FlockHold::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(flock_through_descriptor(std::string(kFields) + c.lines), c.hold);
  }
}

TEST(ParentPid, IsTheFieldAfterTheStatePastTheLastParenthesis) {
  struct Case {
    const char* stat;
    // A parent of 0 is a real answer, as for process 1 below, and must stay distinct from nullopt.
    std::optional<long> parent;
  };
  // In "12 (a) b) (c) S 1 12 12" the last ")" follows the c, which leaves "S 1 12 12" and so the
  // parent 1. The failing rows have too few words after the name, no parenthesis at all, or a word
  // that is no number.
  const Case cases[] = {
      {"9766 (cat) R 9764 9760 27444 0 -1 4194304", 9764},
      {"12 (a) b) (c) S 1 12 12", 1},
      {"1 (systemd) S 0 1 1 0", 0},
      {"5 (two words) Z 4", 4},
      {"5 (kestro) S", std::nullopt},
      {"5 kestro S 4", std::nullopt},
      {"5 (kestro) S four", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stat);
    EXPECT_EQ(parent_pid(c.stat), c.parent);
  }
}

}  // namespace
}  // namespace kestro
