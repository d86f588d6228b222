#include "textio/diagnostics.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

TEST(DiagnosticLine, PrefixesTheProgramAndEndsTheLine) {
  EXPECT_EQ(diagnostic_line("reading KESTRO.CFG: no such file (status 4)"),
            "kestro: reading KESTRO.CFG: no such file (status 4)\n");
}

TEST(DiagnosticLine, ShowsEveryControlByteAsItsCode) {
  // A terminal's title and screen clear, a line end and DEL stay text on one line.
  EXPECT_EQ(diagnostic_line(std::string("a\x1b]0;X\a\x1b[2J\r\nb\x7f", 15)),
            "kestro: a\\x1b]0;X\\x07\\x1b[2J\\x0d\\x0ab\\x7f\n");
  EXPECT_EQ(diagnostic_line(std::string_view("n\0ul", 4)), "kestro: n\\x00ul\n");
}

TEST(DiagnosticLine, LeavesOtherBytesAsTheyAre) {
  // UTF-8 from the shell, and text already shown with its own escapes.
  EXPECT_EQ(diagnostic_line("Caf\xc3\xa9 \\x1b"), "kestro: Caf\xc3\xa9 \\x1b\n");
}

}  // namespace
}  // namespace kestro
