#pragma once

#include <functional>
#include <string>

#include "textio/file_system.h"
#include "textio/text_writer.h"

namespace kestro {

/// Replaces the file at `path` with what `write_contents` writes, so that a failure or a
/// crash at any moment leaves either the old file or the new one, never a part of one.
/// The new bytes go to a temporary file in the same directory, which is synced and
/// renamed over the old file; then the directory is synced. A symbolic link is followed
/// (its target is replaced), the old file's permission bits (and, run by the administrator, its
/// owner) are kept, and a file this process may not write is not replaced (access denied, as
/// writing it would be). On failure the temporary file is removed and the RunError goes on.
void replace_file(FileSystem& fs, const std::string& path,
                  const std::function<void(TextWriter&)>& write_contents);

}  // namespace kestro
