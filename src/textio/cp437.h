#pragma once

#include <string>
#include <string_view>

namespace kestro {

/// The text of code page 437 bytes as UTF-8, for showing a board's file on a terminal of
/// today: letters and box drawing as their characters ('\x82' -> "é", '\xcd' -> "═"),
/// control bytes (below 32, and 127) as "\xNN", a quote and a backslash after a
/// backslash, so that the result can stand between double quotes on one line.
std::string cp437_display(std::string_view bytes);

}  // namespace kestro
