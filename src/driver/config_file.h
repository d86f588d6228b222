#pragma once

#include "driver/board_config.h"
#include "textio/file_replacement.h"
#include "textio/file_system.h"

namespace kestro {

/// The settings file, always taken from the current directory.
inline constexpr const char* kConfigPath = "KESTRO.CFG";

/// Reads the ten fields of KESTRO.CFG.
BoardConfig load_config(FileSystem& fs);

/// Prepares the new KESTRO.CFG, one field per line: written and synced beside it, put in
/// place together with the other files of `files`.
void save_config(FileReplacements& files, const BoardConfig& config);

/// Rewrites KESTRO.CFG, one field per line, replacing the file as a whole.
void save_config(FileSystem& fs, const BoardConfig& config);

}  // namespace kestro
