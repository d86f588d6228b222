#include "driver/dry_run_file_system.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testing/memory_file_system.h"
#include "textio/file_replacement.h"
#include "textio/text_reader.h"
#include "textio/text_writer.h"

namespace kestro {
namespace {

std::map<std::string, std::string> files_of(const MemoryFileSystem& fs) {
  std::map<std::string, std::string> files;
  for (const std::string& path : fs.file_paths()) files[path] = fs.contents(path);
  return files;
}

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

  MemoryFileSystem real_;
  std::map<std::string, std::string> before_;
  DryRunFileSystem dry_{real_};
};

TEST_F(DryRunFileSystemTest, ReadsForRealAndKeepsWritesInMemory) {
  EXPECT_EQ(read_all(dry_, "data/LOG"), "the log");

  TextWriter report(dry_, dry_.open_write("reports/DAILY"));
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
  replace_file(dry_, "KEPT", [](TextWriter& writer) { write_text(writer, "new contents"); });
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

TEST_F(DryRunFileSystemTest, AFailureIsKeptInWordsUntilAFileIsNextReadOrWritten) {
  EXPECT_THROW(dry_.open_read("data/NONE"), RunError);
  EXPECT_TRUE(dry_.failure().happened);
  EXPECT_EQ(dry_.failure().path, "data/NONE");
  EXPECT_EQ(dry_.failure().reason, "no such file");
  // Giving the failure up (closing what is open, removing a temporary file) keeps it.
  dry_.remove("reports/ANY");
  EXPECT_TRUE(dry_.failure().happened);
  // A later read that works means the failure was recovered from.
  EXPECT_EQ(read_all(dry_, "data/LOG"), "the log");
  EXPECT_FALSE(dry_.failure().happened);
}

TEST_F(DryRunFileSystemTest, WritesAreRefusedWhereARunWouldFail) {
  real_.add_directory("reports/DIR");
  real_.put("reports/LOCKED", "x");
  real_.set_read_only("reports/LOCKED");
  real_.put_special("reports/PIPE", MemoryFileSystem::Special::fifo);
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
      {"reports/PIPE", ErrorKind::file_failure,
       "not a regular file but a FIFO, which a run writes only while something reads it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      dry_.open_write(c.path);
      ADD_FAILURE() << "opened for writing";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(dry_.failure().path, c.path);
      EXPECT_EQ(dry_.failure().reason, c.reason);
    }
  }
  EXPECT_EQ(files_of(real_), before_);
  EXPECT_TRUE(dry_.written().empty());
}

}  // namespace
}  // namespace kestro
