/*
 * Draws field contents, numbers and separators from one seeded engine, and checks by way of the
 * real reader whether a text survives being stored. Each draw advances the engine, so adding or
 * reordering draws changes every value that follows for the same seed. typed_field builds on text
 * and single, while text_is_storable tries a text bare and then quoted through
 * text_field_reads_back.
 */
#include "testing/random_fields.h"

#include <bit>
#include <cmath>

#include "files/run_error.h"
#include "testing/memory_file_system.h"
#include "textio/number_text.h"
#include "textio/text_reader.h"

namespace kestro {

namespace {

constexpr std::string_view kLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.\\/:'-_";
constexpr std::string_view kInner = " \t\"";
constexpr std::string_view kFieldEnds = ",\r\n ";

}  // namespace

std::string RandomFields::text() {
  std::size_t length;
  // A quarter of the texts have 0 to 3 characters, a quarter 0 to 39, and half lie near the field
  // limit.
  switch (below(4)) {
    case 0:
      length = below(4);
      break;
    case 1:
      length = below(40);
      break;
    default:
      // At the limit: 252 to 256 characters, now and then up to 260.
      length = below(8) == 0 ? 250 + below(11) : 252 + below(5);
      break;
  }
  // Each flavour adds to the one before: 0 is letters only, 1 adds blanks, tabs and quotes, 2 adds
  // the field ends, 3 adds arbitrary bytes.
  const std::size_t flavour = below(4);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    char c = kLetters[below(kLetters.size())];
    // One draw decides all three replacements, so at most one applies to a character. Short texts
    // get each kind one time in 3; longer ones one in 24, about ten of each in 254 characters.
    const std::size_t odd = below(length < 8 ? 3 : 24);
    if (flavour >= 1 && odd == 0) c = kInner[below(kInner.size())];
    if (flavour >= 2 && odd == 1) c = kFieldEnds[below(kFieldEnds.size())];
    if (flavour == 3 && odd == 2) c = below(4) == 0 ? kCtrlZ : static_cast<char>(below(256));
    text += c;
  }
  // A blank or a quote is most telling at the front.
  if (flavour >= 2 && !text.empty() && below(4) == 0) text[0] = below(2) ? ' ' : '"';
  return text;
}

std::string RandomFields::plain_text() {
  std::string text;
  const std::size_t length = below(30);
  for (std::size_t i = 0; i < length; ++i) {
    text +=
        i > 0 && below(6) == 0 ? kInner[below(kInner.size())] : kLetters[below(kLetters.size())];
  }
  return text;
}

float RandomFields::single() {
  // Gives 0 to 99999, and one time in 8 the same draw less 50000, so that negative numbers occur.
  if (below(2) == 0) return static_cast<float>(below(100000)) - (below(8) == 0 ? 50000.0f : 0.0f);
  for (;;) {
    // The low 32 bits of the draw become the float's bits. Patterns with all exponent bits set are
    // infinities or NaN, 1 in 256, and are drawn again.
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(engine_()));
    if (std::isfinite(value)) return value;
  }
}

double RandomFields::minutes() {
  // Shifting a 64-bit draw right by 11 leaves 53 bits, as many as a double's significand holds, so
  // the conversion is exact.
  if (below(2) == 0) return static_cast<double>(engine_() >> 11);
  // Eighths below 2 to the 40: at most 13 digits before the point and 3 after it.
  return static_cast<double>(engine_() >> 24) / 8;
}

std::string RandomFields::typed_field() {
  static constexpr std::string_view kNumbers[] = {
      "0",    "24",    "-3",    "7.5",      ".5",
      "1E3",  "2D1",   "&HFF",  "&HFFFF",   "12abc",
      "1E39", "-1E39", "1D309", "99999999", "1.401298464324817E-045",
      "abc",  ""};
  std::string field;
  if (below(3) == 0) field.append(below(3), ' ');
  switch (below(4)) {
    case 0:
      field += kNumbers[below(std::size(kNumbers))];
      break;
    case 1:
      field += number_text(single());
      break;
    case 2:
      field += in_quotes(text());
      break;
    default:
      field += text();
      break;
  }
  if (below(4) == 0) field.append(below(3), below(2) ? ' ' : '\t');
  return field;
}

std::string RandomFields::typed_separator() {
  // The CR LF pair is listed twice to be drawn twice as often as each of the others.
  static constexpr std::string_view kSeparators[] = {",",      "\r\n", "\r\n", " , ",
                                                     "\r\n\n", "\n",   "\r"};
  return std::string(kSeparators[below(std::size(kSeparators))]);
}

// Quotes inside the text are copied unchanged, neither doubled nor escaped; whether such a form
// still reads back is for text_field_reads_back to find out.
std::string in_quotes(std::string_view text) {
  std::string form = "\"";
  form += text;
  form += '"';
  return form;
}

bool text_field_reads_back(std::string_view form, std::string_view text) {
  static constexpr std::string_view kBefore[] = {"", "BEFORE\r\n", "BEFORE,"};
  static constexpr std::string_view kAfter[] = {",AFTER\r\n", "\r\nAFTER\r\n"};
  // Three beginnings and two endings make six files, each in a fresh file system; one failure
  // settles the answer.
  for (std::string_view before : kBefore) {
    for (std::string_view after : kAfter) {
      MemoryFileSystem fs;
      fs.put("F", std::string(before) + std::string(form) + std::string(after));
      try {
        TextReader reader = open_for_reading(fs, "F");
        if (!before.empty() && read_text_field(reader) != "BEFORE") return false;
        if (read_text_field(reader) != text) return false;
        // Shows that the reader consumed the field and its separator exactly: a form that swallows
        // the separator or leaves a piece behind spoils this field.
        if (read_text_field(reader) != "AFTER") return false;
      } catch (const RunError&) {
        return false;
      }
    }
  }
  return true;
}

bool text_is_storable(std::string_view text) {
  return text_field_reads_back(text, text) || text_field_reads_back(in_quotes(text), text);
}

}  // namespace kestro
