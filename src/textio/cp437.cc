/*
 * Converts code page 437 bytes to UTF-8 in one shared loop. Bytes from 128 up go through a table
 * in both forms; the display form also escapes control characters, quotes and backslashes.
 */
#include "textio/cp437.h"

#include <cstdio>

namespace kestro {

namespace {

// Bytes 128 to 255 of code page 437, each as its UTF-8 character.
constexpr const char* kHighHalf[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ", "Æ",
    "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ",
    "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕",
    "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦",
    "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐",
    "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩", "≡", "±",
    "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};

/// The bytes as UTF-8; `escaped`, as cp437_display shows them.
std::string as_utf8(std::string_view bytes, bool escaped) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    // char may be signed, which would make the high bytes negative and break the comparisons and
    // the table index.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 128) {
      text += kHighHalf[byte - 128];
    } else if (escaped && (byte < 32 || byte == 127)) {
      // Room for the backslash, the x, two hex digits and the terminating zero: byte 27 becomes
      // \x1b.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      text += escape;
    } else {
      // Doubling a real backslash keeps it distinct from the start of an escape.
      if (escaped && (c == '"' || c == '\\')) text += '\\';
      text += c;
    }
  }
  return text;
}

}  // namespace

std::string cp437_display(std::string_view bytes) { return as_utf8(bytes, true); }

std::string cp437_to_utf8(std::string_view bytes) { return as_utf8(bytes, false); }

}  // namespace kestro
