#pragma once

#include <string>

#include "driver/board_config.h"
#include "textio/file_system.h"

namespace kestro {

/// Whether two paths name one file: the same file when both exist (links followed, so a
/// link and its target are one), otherwise the same path once "." and ".." are taken out.
bool same_file(FileSystem& fs, const std::string& first, const std::string& second);

/// What writing a report at `report_path` would destroy of the board's own files: the
/// activity log it has just counted, its running totals or its settings. Gives the reason
/// a run must not write there ("would overwrite the activity log"), or "" when the path
/// names none of them.
std::string report_overwrites(FileSystem& fs, const BoardConfig& config,
                              const std::string& report_path);

}  // namespace kestro
