#pragma once

#include <functional>
#include <string>
#include <vector>

#include "textio/file_system.h"
#include "textio/text_writer.h"

namespace kestro {

/// The temporary file that stands in for `target` (a path with its links already followed)
/// while its new version is written: beside it in its directory, under a name no operator
/// gives a file of their own, so that a leftover of a killed run is known as ours by its
/// name alone. "data/KESTRO.DAT" gives "data/.KESTRO.DAT.kestro-partial".
std::string temporary_path(const std::string& target);

/// The file a temporary path stands in for ("data/.KESTRO.DAT.kestro-partial" gives
/// "data/KESTRO.DAT"); any other path is given back as it is.
std::string replaced_path(const std::string& path);

/// New versions of one or more files that take the old ones' place together: each is first
/// written and synced in full under its temporary name while every old file stays as it
/// was; only then are they renamed into place, one after another in the order they were
/// prepared, and their directories synced. So a failure before the first rename leaves
/// every file as it was, and a crash at any moment leaves each file old or new, never a
/// part of one, and never a later file new beside an earlier one still old.
///
/// A symbolic link is followed (its target is replaced, the link stays), the old file's
/// permission bits (and, run by the administrator, its owner) are kept, and a file this
/// process may not write is not replaced (access denied, as writing it would be), nor is
/// anything but a regular file (a device, a FIFO).
/// Replacement needs a directory this process may write: the temporary file and the
/// rename are made there.
class FileReplacements {
 public:
  explicit FileReplacements(FileSystem& fs) : fs_(fs) {}
  /// Removes the temporary files of every version not put in place. Never throws: it
  /// runs while a failure is on its way to the run's handler.
  ~FileReplacements();
  FileReplacements(const FileReplacements&) = delete;
  FileReplacements& operator=(const FileReplacements&) = delete;

  /// Writes the new version of the file at `path` with `write_contents` to its temporary
  /// file (removing a leftover of that name first) and makes it durable. The file itself is
  /// not touched. On failure the temporary file is removed and the RunError goes on.
  void prepare(const std::string& path, const std::function<void(TextWriter&)>& write_contents);

  /// Renames the next prepared version over its file, in the order they were prepared. A
  /// directory is synced once, after the last rename made in it: before the rename of the
  /// next version when that one is in another directory, or right after the last rename.
  /// So a failure up to this version's rename leaves every earlier version in place and
  /// this one and every later one not; a failed sync after the last rename leaves them all
  /// in place, though perhaps not yet on the disk for good.
  void put_next_in_place();

 private:
  struct Version {
    std::string temporary;
    std::string target;
    /// The directory of `target` as a prefix, and what is there. Both are found when the
    /// version is prepared: putting it in place needs no memory.
    std::string directory_name;
    PathInfo directory;
    bool in_place = false;
  };
  bool same_directory(const Version& a, const Version& b) const;

  FileSystem& fs_;
  std::vector<Version> versions_;
  std::size_t next_ = 0;
};

/// Replaces the one file at `path` with what `write_contents` writes: prepared and put in
/// place at once (see FileReplacements).
void replace_file(FileSystem& fs, const std::string& path,
                  const std::function<void(TextWriter&)>& write_contents);

}  // namespace kestro
