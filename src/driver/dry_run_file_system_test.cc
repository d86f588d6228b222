#include "driver/dry_run_file_system.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commit/file_replacement.h"
#include "driver/file_failure_words.h"
#include "testing/memory_file_system.h"
#include "textio/text_reader.h"
#include "textio/text_writer.h"

namespace kestro {
namespace {

/// One file replaced on its own, through the commit a run makes of its files.
void replace_alone(FileSystem& fs, const std::string& path,
                   const std::function<void(TextWriter&)>& write_contents) {
  FileReplacements files(fs);
  files.prepare(path, write_contents);
  files.commit();
}

std::map<std::string, std::string> files_of(const MemoryFileSystem& fs) {
  std::map<std::string, std::string> files;
  for (const std::string& path : fs.file_paths()) files[path] = fs.contents(path);
  return files;
}

// Reads one text field, not the raw bytes: "the log\r\n" comes back as "the log".
std::string read_all(FileSystem& fs, const std::string& path) {
  TextReader reader = open_for_reading(fs, path);
  std::string text = read_text_field(reader);
  close_file(reader);
  return text;
}

class DryRunFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    real_.put("data/LOG", "the log\r\n");
    real_.put("KEPT", "old\r\n");
    real_.add_directory("reports");
    before_ = files_of(real_);
  }

  // Must stay declared before dry_, which holds a reference to it.
  MemoryFileSystem real_;
  std::map<std::string, std::string> before_;
  DryRunFileSystem dry_{real_};
};

TEST_F(DryRunFileSystemTest, ReadsForRealAndKeepsWritesInMemory) {
  EXPECT_EQ(read_all(dry_, "data/LOG"), "the log");

  TextWriter report(dry_, dry_.open_write("reports/DAILY", {}));
  write_text(report, "new report");
  report.close();
  // Read back from memory, where the real file system has nothing.
  EXPECT_EQ(read_all(dry_, "reports/DAILY"), "new report");
  EXPECT_FALSE(real_.exists("reports/DAILY"));

  ASSERT_EQ(dry_.written().size(), 1u);
  EXPECT_EQ(dry_.written()[0].path, "reports/DAILY");
  EXPECT_EQ(dry_.written()[0].size, 10u);
  EXPECT_EQ(files_of(real_), before_);
  EXPECT_EQ(real_.open_count(), 0);
}

TEST_F(DryRunFileSystemTest, AReplacementCountsOnceUnderTheNameItReplaces) {
  // A leftover temporary file of a killed run is in the way of nothing: the run would
  // remove it first, and the check removes nothing.
  real_.put(temporary_path("KEPT"), "leftover");
  before_ = files_of(real_);
  replace_alone(dry_, "KEPT", [](TextWriter& writer) { write_text(writer, "new contents"); });
  ASSERT_EQ(dry_.written().size(), 1u);
  EXPECT_EQ(dry_.written()[0].path, "KEPT");
  EXPECT_EQ(dry_.written()[0].size, 12u);
  EXPECT_EQ(read_all(dry_, "KEPT"), "new contents");
  EXPECT_EQ(files_of(real_), before_);
}

TEST_F(DryRunFileSystemTest, ARealFileRenamedOrRemovedIsSeenWhereItWentAndStaysWhereItWas) {
  // What the rollback of an unfinished commit does, gone through by a check: the copy of
  // the old file renamed over the new one, a file that was not there before removed.
  real_.put("NEW", "new\r\n");
  real_.put(".KEPT.copy", "the copy\r\n");
  before_ = files_of(real_);
  dry_.rename(".KEPT.copy", "KEPT");
  dry_.remove("NEW");
  dry_.remove("NOTHING");
  EXPECT_EQ(read_all(dry_, "KEPT"), "the copy");
  EXPECT_FALSE(dry_.inspect(".KEPT.copy").exists);
  EXPECT_FALSE(dry_.inspect("NEW").exists);
  EXPECT_THROW(dry_.open_read(".KEPT.copy"), RunError);
  EXPECT_THROW(dry_.open_read("NEW"), RunError);
  // The current directory, whose name is empty, is still there.
  EXPECT_TRUE(dry_.inspect("").exists);
  // Written again during the check, a removed name holds what was written.
  TextWriter again(dry_, dry_.create_new("NEW", nullptr));
  write_text(again, "made again");
  again.close();
  EXPECT_EQ(read_all(dry_, "NEW"), "made again");
  EXPECT_EQ(files_of(real_), before_);
  EXPECT_EQ(real_.open_count(), 0);
}

TEST_F(DryRunFileSystemTest, AFailedReadCarriesItsPathAndItsWords) {
  try {
    dry_.open_read("data/NONE");
    ADD_FAILURE() << "opened";
  } catch (const RunError& error) {
    EXPECT_EQ(error.call(), FileCall::open_read);
    const FailureWords words = failure_words(real_, error);
    EXPECT_EQ(words.path, "data/NONE");
    EXPECT_EQ(words.reason, "no such file");
  }
}

TEST_F(DryRunFileSystemTest, WritesAreRefusedWhereARunWouldFail) {
  real_.add_directory("reports/DIR");
  real_.put("reports/LOCKED", "x");
  real_.set_read_only("reports/LOCKED");
  real_.add_directory("shut");
  real_.set_read_only("shut/");
  before_ = files_of(real_);
  struct Case {
    const char* path;
    ErrorKind kind;
    const char* reason;
  } cases[] = {
      {"none/DAILY", ErrorKind::path_not_found, "no such directory none/"},
      {"shut/DAILY", ErrorKind::access_denied,
       "permission denied: the directory shut/ may not be written"},
      {"reports/DIR", ErrorKind::access_denied, "is a directory"},
      {"reports/LOCKED", ErrorKind::access_denied, "permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      dry_.open_write(c.path, {});
      ADD_FAILURE() << "opened for writing";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(failure_words(real_, error).path, c.path);
      EXPECT_EQ(failure_words(real_, error).reason, c.reason);
    }
  }
  EXPECT_EQ(files_of(real_), before_);
  EXPECT_TRUE(dry_.written().empty());
}

TEST_F(DryRunFileSystemTest, AFifoIsADoubtNamedOnce) {
  // What a reader of the FIFO does is told only by opening it, which would disturb it.
  real_.put_special("reports/PIPE", MemoryFileSystem::Special::fifo);
  before_ = files_of(real_);
  dry_.close(dry_.open_write("reports/PIPE", {}));
  dry_.close(dry_.open_write("reports/PIPE", {}));
  EXPECT_EQ(dry_.doubts(),
            std::vector<std::string>{
                "reports/PIPE: a FIFO: a run writes it only while something reads it"});
  EXPECT_EQ(files_of(real_), before_);
}

TEST_F(DryRunFileSystemTest, AWritePastTheLimitOnAFileSizeFailsAsTheRunsWould) {
  real_.set_file_size_limit(8);
  real_.put_special("reports/NULL", MemoryFileSystem::Special::device);
  before_ = files_of(real_);
  // Up to the limit itself a file is written; a device knows no such limit.
  const FileHandle full = dry_.open_write("reports/FULL", {});
  dry_.write(full, "12345678", 8);
  dry_.close(full);
  const FileHandle device = dry_.open_write("reports/NULL", {});
  dry_.write(device, "123456789", 9);
  dry_.close(device);

  const FileHandle report = dry_.open_write("reports/DAILY", {});
  dry_.write(report, "1234", 4);
  try {
    dry_.write(report, "56789", 5);
    ADD_FAILURE() << "written past the limit";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::disk_full);
    EXPECT_EQ(failure_words(real_, error).path, "reports/DAILY");
    EXPECT_EQ(failure_words(real_, error).reason, file_size_limit_reason(8));
  }
  dry_.close(report);
  // The file the run fails on is none it would write.
  std::vector<std::string> written;
  for (const DryRunFileSystem::Written& file : dry_.written()) written.push_back(file.path);
  EXPECT_EQ(written, (std::vector<std::string>{"reports/FULL", "reports/NULL"}));

  // The new version of a replaced file is held to the limit as well.
  real_.set_file_size_limit(3);
  DryRunFileSystem replacing(real_);
  try {
    replace_alone(replacing, "KEPT",
                  [](TextWriter& writer) { write_text(writer, "new contents"); });
    ADD_FAILURE() << "replaced past the limit";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::disk_full);
    EXPECT_EQ(failure_words(real_, error).path, temporary_path("KEPT"));
    EXPECT_EQ(failure_words(real_, error).reason, file_size_limit_reason(3));
  }
  EXPECT_EQ(files_of(real_), before_);
}

TEST_F(DryRunFileSystemTest, WhatARunWritesIsWeighedAgainstTheRoomLeft) {
  // Blocks of 100 bytes: the reports, the new KEPT beside the old, its copy and the journal
  // of its commit take a block each at least.
  real_.put("reports/OLD", std::string(150, 'o'));
  const auto run = [](DryRunFileSystem& dry) {
    TextWriter daily(dry, dry.open_write("reports/DAILY", {}));
    write_text(daily, std::string(150, 'd'));  // 2 blocks
    daily.close();
    // Written in place over a file of 2 blocks: 1 more.
    TextWriter old(dry, dry.open_write("reports/OLD", {}));
    write_text(old, std::string(250, 'n'));
    old.close();
    FileReplacements files(dry);
    files.prepare("KEPT", [](TextWriter& writer) { write_text(writer, "new"); });
    files.commit();
  };
  struct Case {
    std::uint64_t free;
    bool doubt;
  } cases[] = {{0, true}, {499, true}, {100000, false}};
  std::uint64_t needed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    real_.set_free_space("", FreeSpace{c.free, 100, false});
    real_.set_free_space("reports/", FreeSpace{c.free, 100, false});
    DryRunFileSystem dry(real_);
    run(dry);
    dry.weigh_free_space();
    ASSERT_EQ(dry.doubts().size(), c.doubt ? 1u : 0u);
    if (!c.doubt) continue;
    const std::string& doubt = dry.doubts()[0];
    EXPECT_EQ(doubt.rfind("reports/: the file system it is on (with ./) has " +
                              std::to_string(c.free) + " bytes free, and a run would write ",
                          0),
              0u)
        << doubt;
    const std::size_t at = doubt.find("would write ") + 12;
    needed = std::stoull(doubt.substr(at));
    EXPECT_NE(doubt.find("it may not fit"), std::string::npos) << doubt;
  }
  // 3 blocks of reports, then the new KEPT, the copy of the old and the journal: 1 each at
  // least (the journal names the files, so it may take more).
  EXPECT_GE(needed, 600u);
  EXPECT_LE(needed, 700u);

  // Where the room cannot be told, nothing is said.
  MemoryFileSystem elsewhere;
  DryRunFileSystem blind(elsewhere);
  TextWriter report(blind, blind.open_write("DAILY", {}));
  write_text(report, "x");
  report.close();
  blind.weigh_free_space();
  EXPECT_TRUE(blind.doubts().empty());
}

/// A memory file system whose entries can also stand in a directory with the sticky bit,
/// belong to another user, be directories where a file is expected, or have names too long:
/// what the host tells of an entry, set by the test for each path.
class EntriesFileSystem : public MemoryFileSystem {
 public:
  void set_entry(const std::string& path, PathInfo info) { entries_[path] = info; }
  PathInfo inspect(const std::string& path) override {
    auto entry = entries_.find(path);
    if (entry == entries_.end()) return MemoryFileSystem::inspect(path);
    // As the host's: the attributes and the mount only from inspect_fully.
    PathInfo plain = entry->second;
    plain.append_only = plain.immutable = false;
    plain.mount = 0;
    return plain;
  }
  PathInfo inspect_fully(const std::string& path) override {
    auto entry = entries_.find(path);
    return entry != entries_.end() ? entry->second : MemoryFileSystem::inspect_fully(path);
  }
  PathInfo inspect_entry(const std::string& path) override {
    auto entry = entries_.find(path);
    return entry != entries_.end() ? entry->second : MemoryFileSystem::inspect_entry(path);
  }

 private:
  std::map<std::string, PathInfo> entries_;
};

PathInfo entry(bool ours, bool is_directory = false, unsigned mode = 0644) {
  PathInfo info;
  info.exists = true;
  info.is_directory = is_directory;
  info.is_regular = !is_directory;
  info.mode = mode;
  info.ours = ours;
  return info;
}

PathInfo sticky_directory(bool ours) { return entry(ours, true, 01777); }

/// A file bind-mounted over one of the directory's, which is on mount 1.
PathInfo mounted() {
  PathInfo info = entry(true);
  info.mount = 7;
  return info;
}

PathInfo too_long() {
  PathInfo info;
  info.name_too_long = true;
  return info;
}

struct Refusal {
  ErrorKind kind;
  std::string path;
  std::string reason;
  bool as_named;
};

/// What a call refuses with, or nullopt when it passes.
template <typename Call>
std::optional<Refusal> refusal(FileSystem& real, Call&& call) {
  try {
    call();
  } catch (const RunError& error) {
    const FailureWords words = failure_words(real, error);
    return Refusal{error.kind(), words.path, words.reason, words.as_named};
  }
  return std::nullopt;
}

constexpr const char* kSticky =
    "belongs to another user, in data/ with the sticky bit, where only the owner of a file, "
    "the directory's owner or the administrator may remove it or put another file in its place";

TEST(DryRunEntries, RemovalsAndRenamesFailWhereTheHostWould) {
  const std::string temporary = "data/.KESTRO.DAT.kestro-partial";
  struct Case {
    const char* name;
    std::map<std::string, PathInfo> entries;
    // Removes the temporary, makes it anew and renames it over data/KESTRO.DAT, as a save.
    std::optional<Refusal> expected;
  } cases[] = {
      {"nothing in the way", {}, std::nullopt},
      {"a leftover file of our own", {{temporary, entry(true)}}, std::nullopt},
      {"a directory at the temporary's name",
       {{temporary, entry(true, true, 0755)}},
       Refusal{ErrorKind::access_denied, temporary,
               "is a directory, which a run never removes: remove it, and the run can go on",
               true}},
      {"another user's leftover in a sticky directory",
       {{"data/", sticky_directory(false)}, {temporary, entry(false)}},
       Refusal{ErrorKind::access_denied, temporary, kSticky, true}},
      {"another user's leftover in a sticky directory of our own",
       {{"data/", sticky_directory(true)}, {temporary, entry(false)}},
       std::nullopt},
      {"another user's KESTRO.DAT in a sticky directory",
       {{"data/", sticky_directory(false)}, {"data/KESTRO.DAT", entry(false)}},
       Refusal{ErrorKind::access_denied, "data/KESTRO.DAT", kSticky, true}},
      {"our own KESTRO.DAT in a sticky directory",
       {{"data/", sticky_directory(false)}, {"data/KESTRO.DAT", entry(true)}},
       std::nullopt},
      {"KESTRO.DAT a mount point of its own",
       {{"data/KESTRO.DAT", mounted()}},
       Refusal{ErrorKind::file_failure, "data/KESTRO.DAT", kOwnMountReason, false}},
      {"a temporary's name too long",
       {{temporary, too_long()}},
       Refusal{ErrorKind::path_not_found, temporary,
               "too long for the file system (a name of more than it takes, or a path as a "
               "whole): data/KESTRO.DAT is replaced by a new file written beside it under this "
               "name, 16 characters longer than its own; a shorter name or path for it mends "
               "that",
               true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntriesFileSystem real;
    real.put("data/KESTRO.DAT", "old");
    for (const auto& [path, info] : c.entries) real.set_entry(path, info);
    DryRunFileSystem dry(real);
    const std::optional<Refusal> got = refusal(real, [&] {
      dry.remove(temporary);
      const FileHandle file = dry.create_new(temporary, nullptr);
      dry.write(file, "new", 3);
      dry.close(file);
      dry.rename(temporary, "data/KESTRO.DAT");
    });
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? got->reason : "passed");
    if (got) {
      EXPECT_EQ(got->kind, c.expected->kind);
      EXPECT_EQ(got->path, c.expected->path);
      EXPECT_EQ(got->reason, c.expected->reason);
      EXPECT_EQ(got->as_named, c.expected->as_named);
    } else {
      ASSERT_EQ(dry.written().size(), 1u);
      EXPECT_EQ(dry.written()[0].path, "data/KESTRO.DAT");
    }
    EXPECT_EQ(real.contents("data/KESTRO.DAT"), "old");
  }
}

TEST(DryRunEntries, ACreationNeedsItsNameFree) {
  // Only the run's own removal clears the way: a new file is never made over an old one.
  EntriesFileSystem real;
  real.put("data/.X.kestro-partial", "leftover");
  DryRunFileSystem dry(real);
  const std::optional<Refusal> got =
      refusal(real, [&] { dry.create_new("data/.X.kestro-partial", nullptr); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, ErrorKind::file_failure);
  EXPECT_EQ(got->reason, "is in the way");
  dry.remove("data/.X.kestro-partial");
  EXPECT_NO_THROW(dry.close(dry.create_new("data/.X.kestro-partial", nullptr)));
  EXPECT_EQ(real.contents("data/.X.kestro-partial"), "leftover");
}

TEST(DryRunEntries, ARealFileRenamedAwayIsGone) {
  // A file of the board set aside under another name, as an old version kept during a
  // commit: the rename needs the file, and after it the old name is free.
  EntriesFileSystem real;
  real.put("data/KESTRO.DAT", "old");
  DryRunFileSystem dry(real);
  EXPECT_NO_THROW(dry.rename("data/KESTRO.DAT", "data/.KESTRO.DAT.kestro-old"));
  const std::optional<Refusal> again =
      refusal(real, [&] { dry.rename("data/KESTRO.DAT", "data/.KESTRO.DAT.kestro-old"); });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, ErrorKind::file_not_found);
  EXPECT_EQ(again->path, "data/KESTRO.DAT");
  EXPECT_NO_THROW(dry.close(dry.create_new("data/KESTRO.DAT", nullptr)));

  real.set_entry("data/", sticky_directory(false));
  real.set_entry("data/OTHERS", entry(false));
  const std::optional<Refusal> sticky =
      refusal(real, [&] { dry.rename("data/OTHERS", "data/.OTHERS.kestro-old"); });
  ASSERT_TRUE(sticky);
  EXPECT_EQ(sticky->reason, kSticky);
  EXPECT_EQ(real.contents("data/KESTRO.DAT"), "old");
}

TEST(DryRunEntries, AReportLinkIsCheckedWhereItPointsAndADeviceIsADoubt) {
  EntriesFileSystem real;
  real.add_directory("reports");
  real.add_directory("open");
  real.add_directory("shut");
  real.set_read_only("shut/");
  real.set_read_only("reports/");
  real.put_link("reports/MISSING", "../nowhere/DAILY");
  real.put_link("reports/SHUT", "../shut/DAILY");
  real.put_link("reports/OPEN", "../open/DAILY");
  real.set_entry("reports/LONG", too_long());
  PathInfo device = entry(true);
  device.is_regular = false;
  device.is_device = true;
  real.set_entry("reports/FULL", device);
  device.is_null_device = true;
  real.set_entry("reports/NULL", device);
  DryRunFileSystem dry(real);

  struct Case {
    const char* path;
    std::optional<Refusal> expected;
  } cases[] = {
      {"reports/MISSING",
       Refusal{ErrorKind::path_not_found, "reports/MISSING",
               "a link to nowhere/DAILY, in a directory that does not exist: nowhere/", false}},
      {"reports/SHUT",
       Refusal{ErrorKind::access_denied, "reports/SHUT",
               "a link to shut/DAILY, in a directory that may not be written: shut/", false}},
      // The link's own directory may not be written; where it points may.
      {"reports/OPEN", std::nullopt},
      {"reports/LONG", Refusal{ErrorKind::path_not_found, "reports/LONG",
                               "too long for the file system (a name of more than it takes, or a "
                               "path as a whole)",
                               false}},
      {"reports/NULL", std::nullopt},
      {"reports/FULL", std::nullopt},
      {"reports/FULL", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<Refusal> got =
        refusal(real, [&] { dry.close(dry.open_write(c.path, {})); });
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? got->reason : "passed");
    if (got) {
      EXPECT_EQ(got->kind, c.expected->kind);
      EXPECT_EQ(got->path, c.expected->path);
      EXPECT_EQ(got->reason, c.expected->reason);
    }
  }
  // The device that may refuse is named once, however often it is written.
  EXPECT_EQ(dry.doubts(),
            std::vector<std::string>{"reports/FULL: a device, not a file: whether it takes the "
                                     "report is known only by writing to it"});
}

TEST(DryRunEntries, ASocketAtAReportIsRefusedAsTheRunRefusesIt) {
  EntriesFileSystem real;
  real.add_directory("reports");
  PathInfo socket;
  socket.exists = true;
  socket.mode = 0755;
  socket.ours = true;
  real.set_entry("reports/SOCKET", socket);
  DryRunFileSystem dry(real);
  const std::optional<Refusal> got = refusal(real, [&] { dry.open_write("reports/SOCKET", {}); });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->kind, ErrorKind::file_failure);
  EXPECT_EQ(got->path, "reports/SOCKET");
  EXPECT_EQ(got->reason, "not a regular file");
  EXPECT_TRUE(dry.doubts().empty());
}

}  // namespace
}  // namespace kestro
