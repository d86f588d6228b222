/*
 * Builds the operator's line in one pass, byte by byte.
 */
#include "textio/diagnostics.h"

#include <cstdio>

namespace kestro {

std::string diagnostic_line(std::string_view message) {
  std::string line = "kestro: ";
  line.reserve(line.size() + message.size() + 1);
  for (const char c : message) {
    // Where char is signed, 0xc3 would be negative and so escaped as below 32.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      line += escape;
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

}  // namespace kestro
