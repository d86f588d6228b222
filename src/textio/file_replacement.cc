#include "textio/file_replacement.h"

#include "textio/run_error.h"

namespace kestro {

void replace_file(FileSystem& fs, const std::string& path,
                  const std::function<void(TextWriter&)>& write_contents) {
  // A link stays a link: its target is what gets replaced.
  const std::string target = fs.resolve_links(path);
  const std::string directory = directory_of(target);
  PathInfo old_file = fs.inspect(target);
  if (old_file.exists) {
    // Writing in place would be refused for these, so the replacement is refused too.
    if (old_file.is_directory || !fs.can_write(target)) throw RunError(ErrorKind::access_denied);
  }

  // Only one run works on a board at a time (the run holds the board's lock), so a
  // leftover temporary file can only be from a run that was killed: it goes first.
  const std::string temporary = target + ".new";
  fs.remove(temporary);
  TextWriter writer(fs, fs.create_new(temporary, old_file.exists ? &old_file : nullptr));
  try {
    write_contents(writer);
    writer.sync();
    writer.close();
    fs.rename(temporary, target);
  } catch (...) {
    try {
      writer.close();
    } catch (...) {
    }
    try {
      fs.remove(temporary);
    } catch (...) {
    }
    throw;
  }
  fs.sync_directory(directory);
}

}  // namespace kestro
