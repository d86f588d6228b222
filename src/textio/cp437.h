#pragma once

#include <string>
#include <string_view>

namespace kestro {

/// The text of code page 437 bytes as UTF-8, for showing a board's file on a terminal of
/// today: letters and box drawing as their characters ('\x82' -> "é", '\xcd' -> "═"),
/// control bytes (below 32, and 127) as "\xNN", a quote and a backslash after a
/// backslash, so that the result can stand between double quotes on one line.
std::string cp437_display(std::string_view bytes);

/// The text of code page 437 bytes as UTF-8, every byte as its character, the bytes below
/// 128 as they are (control bytes too: the caller decides what becomes of them).
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace kestro
