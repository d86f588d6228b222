#include "textio/file_replacement.h"

#include <string_view>

#include "textio/run_error.h"

namespace kestro {

namespace {

/// Ends the name of every temporary file: "." + the file's name + this.
constexpr std::string_view kSuffix = ".kestro-partial";

}  // namespace

std::string temporary_path(const std::string& target) {
  const std::string directory = directory_of(target);
  return directory + "." + target.substr(directory.size()) + std::string(kSuffix);
}

std::string replaced_path(const std::string& path) {
  const std::string directory = directory_of(path);
  const std::string_view name = std::string_view(path).substr(directory.size());
  if (name.size() <= kSuffix.size() + 1 || name.front() != '.' || !name.ends_with(kSuffix)) {
    return path;
  }
  return directory + std::string(name.substr(1, name.size() - 1 - kSuffix.size()));
}

FileReplacements::~FileReplacements() {
  for (const Version& version : versions_) {
    if (version.in_place) continue;
    // A temporary file that cannot be removed now is removed by the board's next run.
    try {
      fs_.remove(version.temporary);
    } catch (...) {
    }
  }
}

void FileReplacements::prepare(const std::string& path,
                               const std::function<void(TextWriter&)>& write_contents) {
  // A link stays a link: its target is what gets replaced.
  const std::string target = fs_.resolve_links(path);
  PathInfo old_file = fs_.inspect(target);
  if (old_file.exists) {
    // Only a file of bytes is the board's to replace: a device or a FIFO put (or linked) in
    // its place stays as it is. Writing in place would be refused for a file this process
    // may not write, so the replacement is refused too.
    if (!old_file.is_regular || !fs_.can_write(target)) throw RunError(ErrorKind::access_denied);
  }
  Version version{temporary_path(target), target, directory_of(target), {}};
  version.directory = fs_.inspect(version.directory_name);

  // Room to keep account of the temporary file is made before it exists.
  versions_.reserve(versions_.size() + 1);

  // Only one run works on a board at a time (the run holds the board's lock), so a file of
  // this name can only be left by a run that was killed: it goes first.
  fs_.remove(version.temporary);
  const FileHandle file = fs_.create_new(version.temporary, old_file.exists ? &old_file : nullptr);
  try {
    TextWriter writer(fs_, file);
    write_contents(writer);
    writer.sync();
    writer.close();
  } catch (...) {
    // The writer has closed the file on its way out.
    try {
      fs_.remove(version.temporary);
    } catch (...) {
    }
    throw;
  }
  versions_.push_back(std::move(version));
}

bool FileReplacements::same_directory(const Version& a, const Version& b) const {
  if (a.directory_name == b.directory_name) return true;
  return a.directory.exists && b.directory.exists && a.directory.device == b.directory.device &&
         a.directory.inode == b.directory.inode;
}

void FileReplacements::put_next_in_place() {
  if (next_ >= versions_.size()) throw RunError(ErrorKind::illegal_function_call);
  Version& version = versions_[next_];
  // The renames made so far in another directory are made durable before this one, so that
  // a later file never becomes new on the disk while an earlier one can still come back old.
  if (next_ > 0 && !same_directory(versions_[next_ - 1], version)) {
    fs_.sync_directory(versions_[next_ - 1].directory_name);
  }
  fs_.rename(version.temporary, version.target);
  version.in_place = true;
  // After the last rename, one sync makes it durable with any before it in the same directory.
  if (++next_ == versions_.size()) fs_.sync_directory(version.directory_name);
}

void replace_file(FileSystem& fs, const std::string& path,
                  const std::function<void(TextWriter&)>& write_contents) {
  FileReplacements replacement(fs);
  replacement.prepare(path, write_contents);
  replacement.put_next_in_place();
}

}  // namespace kestro
