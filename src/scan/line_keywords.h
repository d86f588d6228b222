#pragma once

// The tables of the scan's classifier, worked out from the rows of scan/classifier_rules.h
// when the program is compiled, and the one way through it that decides nearly every
// line of a log: see classify_line.h. Nothing here restates a keyword, a counter or the
// order of the tests.
//
// To add a keyword, add its row to kClassifierRules in scan/classifier_rules.h, in the
// place of its test in the order, and nothing here. The tables follow from the rows, and
// the build stops at a static_assert below, with the reason, when a keyword does not fit
// them: a column-9 keyword has 8 to 32 characters, is not the start of another, and
// shares its first and third characters (5 bits of each, its slot) with one other at
// most; a line-end or log-off keyword has 8 characters or more, a denial keyword 8 to 22.
// A row that asks for the call or ends it must also be settled by the scan in chunks
// (the check in scan/chunk_scan.cc). Then the tests hold the scan's classifier to a
// plain walk of the rows (src/testing/plain_classifier.cc) for every keyword at every
// line length: run kestro_scan_tests, and add a line of the new kind to
// scan/classify_line_test.cc.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scan/call_tally.h"
#include "scan/classifier_rules.h"
#include "scan/line_words.h"
#include "textio/text_reader.h"

namespace kestro::line_keywords {

constexpr std::size_t kRuleCount = kClassifierRules.size();
/// A rule's index, or kNoRule.
using RuleIndex = unsigned char;
constexpr RuleIndex kNoRule = kRuleCount;
static_assert(kRuleCount < 255);

/// Column 9 is index 8: columns 1-8 are the line's prefix.
constexpr std::size_t kEventIndex = 8;

/// The log-off and denial places, as characters back from the end of the line: where the
/// keyword begins, and (for the log-off) how long the line must be at least.
constexpr std::size_t kLogoffBack = 19;
constexpr std::size_t kDenialBack = 22;

// ---- Column-9 keywords ----------------------------------------------------------------

/// Whether no keyword of the rows of `place` overlaps another as `overlaps` (the start
/// of it, or the end) says; two rows of one keyword overlap too.
template <typename Overlaps>
constexpr bool keywords_apart(Place place, Overlaps overlaps) {
  for (const ClassifierRule& a : kClassifierRules) {
    for (const ClassifierRule& b : kClassifierRules) {
      if (&a == &b || a.place != place || b.place != place) continue;
      if (overlaps(b.keyword, a.keyword)) return false;
    }
  }
  return true;
}

// So a line holds at most one column-9 keyword: it is looked up once, and at most one
// column-9 row can hold.
static_assert(keywords_apart(Place::column9, [](std::string_view b,
                                                std::string_view a) { return b.starts_with(a); }),
              "no column-9 keyword may be the start of another (nor stand in two rows)");

/// The shortest and longest column-9 keyword: each is compared as the 32 characters from
/// column 9.
constexpr std::size_t kShortestKeyword = 8;
constexpr std::size_t kLongestKeyword = 32;

// The characters in columns 9 and 11 (5 bits of each) name a slot; a slot holds the
// keywords that agree there, at most two, and for two the index at which they part. So
// one look into the table names the only keyword a line can hold, and one comparison
// settles whether it does.

constexpr std::size_t slot_of(unsigned char column9, unsigned char column11) {
  return (std::size_t{column9} & 31) << 5 | (std::size_t{column11} & 31);
}

struct Slot {
  RuleIndex first = kNoRule;
  /// The candidate when the line holds `second_char` at `parting` (an index into the
  /// keyword): the keyword that shares the slot, or `first` again when none does.
  RuleIndex second = kNoRule;
  unsigned char parting = 0;
  char second_char = 0;
};

/// Whether every keyword of the rows of `place` has `shortest` to `longest` characters.
constexpr bool keywords_sized(Place place, std::size_t shortest, std::size_t longest) {
  for (const ClassifierRule& rule : kClassifierRules) {
    if (rule.place != place) continue;
    if (rule.keyword.size() < shortest || rule.keyword.size() > longest) return false;
  }
  return true;
}
static_assert(keywords_sized(Place::column9, kShortestKeyword, kLongestKeyword),
              "a column-9 keyword has 8 to 32 characters");

/// The most column-9 keywords that share one slot.
constexpr std::size_t most_keywords_in_a_slot() {
  std::array<std::size_t, 1024> in_slot{};
  std::size_t most = 0;
  for (const ClassifierRule& rule : kClassifierRules) {
    if (rule.place != Place::column9) continue;
    const std::size_t n = ++in_slot[slot_of(static_cast<unsigned char>(rule.keyword[0]),
                                            static_cast<unsigned char>(rule.keyword[2]))];
    most = std::max(most, n);
  }
  return most;
}
static_assert(most_keywords_in_a_slot() <= 2,
              "no three column-9 keywords may agree in their first and third characters (5 "
              "bits of each): a slot holds two");

constexpr std::array<Slot, 1024> kSlots = [] {
  std::array<Slot, 1024> slots{};
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    const ClassifierRule& rule = kClassifierRules[i];
    if (rule.place != Place::column9) continue;
    const std::string_view keyword = rule.keyword;
    Slot& slot = slots[slot_of(static_cast<unsigned char>(keyword[0]),
                               static_cast<unsigned char>(keyword[2]))];
    if (slot.first == kNoRule) {
      slot.first = static_cast<RuleIndex>(i);
      slot.second = slot.first;
      continue;
    }
    const std::string_view other = kClassifierRules[slot.first].keyword;
    std::size_t parting = 0;
    while (keyword[parting] == other[parting]) ++parting;
    slot.second = static_cast<RuleIndex>(i);
    slot.parting = static_cast<unsigned char>(parting);
    slot.second_char = keyword[parting];
  }
  return slots;
}();

/// The furthest index from a line's start that finding a candidate looks at.
constexpr std::size_t kFurthestCandidateIndex = [] {
  std::size_t furthest = kEventIndex + 2;
  for (const Slot& slot : kSlots) furthest = std::max(furthest, kEventIndex + slot.parting);
  return furthest;
}();

/// The only column-9 rule whose keyword a line with the reader's room around it may
/// hold. (It may come from bytes past a short line's end; the line is then too short to
/// hold it.)
inline RuleIndex candidate(std::string_view line) {
  const Slot& slot = kSlots[slot_of(static_cast<unsigned char>(line[kEventIndex]),
                                    static_cast<unsigned char>(line[kEventIndex + 2]))];
  // A line too short to reach the parting holds neither keyword in full. No branch: the
  // line holds the one or the other no better than a coin toss.
  const bool second = (int{kEventIndex + slot.parting < line.size()} &
                       int{line[kEventIndex + slot.parting] == slot.second_char}) != 0;
  return second ? slot.second : slot.first;
}

/// A column-9 keyword as the characters from column 9 of a line that holds it (zeros past
/// the keyword), which of them are compared, and the line length it needs. (The row of
/// kNoRule needs a line longer than any: no line holds it.)
struct alignas(64) KeywordText {
  std::array<char, kLongestKeyword> text{};
  std::uint32_t compared = 0;  // bit i for text[i]
  std::uint32_t line_length = ~std::uint32_t{0};
};
static_assert(sizeof(KeywordText) == 64);

constexpr std::array<KeywordText, kRuleCount + 1> kKeywordTexts = [] {
  std::array<KeywordText, kRuleCount + 1> table{};
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    const ClassifierRule& rule = kClassifierRules[i];
    if (rule.place != Place::column9) continue;
    KeywordText& keyword = table[i];
    const std::size_t size = rule.keyword.size();
    for (std::size_t k = 0; k < size; ++k) keyword.text[k] = rule.keyword[k];
    keyword.compared = size == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << size) - 1;
    keyword.line_length = static_cast<std::uint32_t>(kEventIndex + size);
  }
  return table;
}();

/// One bit for each of the kLongestKeyword characters from `text` that equals the one of
/// `keyword` at the same index, bit i for index i.
inline std::uint32_t equal_characters(const char* text, const KeywordText& keyword) {
  static_assert(kLongestKeyword == 32);
#if defined(__SSE2__)
  const auto sixteen = [&](int at) -> std::uint32_t {
    const __m128i line = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i word = _mm_load_si128(reinterpret_cast<const __m128i*>(keyword.text.data() + at));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(line, word)));
  };
  return sixteen(0) | sixteen(16) << 16;
#else
  std::uint32_t equal = 0;
  for (std::size_t i = 0; i < kLongestKeyword; ++i) {
    equal |= std::uint32_t{text[i] == keyword.text[i]} << i;
  }
  return equal;
#endif
}

// ---- Line ends --------------------------------------------------------------------------

/// A word that a line holds where a row that looks at its end looks first, whenever the
/// line may pass that row: `back` characters before its end, or for a denial in a line
/// shorter than that, at its start.
struct EndWord {
  Place place;
  std::size_t back;
  std::uint64_t word;
};

static_assert(keywords_sized(Place::line_end, 8, 255) && keywords_sized(Place::log_off, 8, 255),
              "a line-end or log-off keyword has 8 characters or more: its first word is "
              "compared at once");
static_assert(keywords_sized(Place::denial, 8, kDenialBack),
              "a denial keyword has 8 to 22 characters");

/// The end word of a row that looks at the line's end (not a column-9 row).
constexpr EndWord end_word_of(const ClassifierRule& rule) {
  switch (rule.place) {
    case Place::line_end:
      return {rule.place, 8, word_of(rule.keyword, rule.keyword.size() - 8)};
    case Place::log_off:
      return {rule.place, kLogoffBack, word_of(rule.keyword)};
    case Place::denial:
      return {rule.place, kDenialBack, word_of(rule.keyword)};
    case Place::column9:
      break;
  }
  return {rule.place, 0, 0};
}

/// The end words of all rows, each once, and how many there are.
constexpr std::pair<std::array<EndWord, kRuleCount>, std::size_t> end_words_of_the_rules() {
  std::array<EndWord, kRuleCount> words{};
  std::size_t count = 0;
  for (const ClassifierRule& rule : kClassifierRules) {
    if (rule.place == Place::column9) continue;
    const EndWord end = end_word_of(rule);
    bool known = false;
    for (std::size_t i = 0; i < count; ++i) {
      known = known || (words[i].place == end.place && words[i].back == end.back &&
                        words[i].word == end.word);
    }
    if (!known) words[count++] = end;
  }
  return {words, count};
}

constexpr std::array<EndWord, end_words_of_the_rules().second> kEndWords = [] {
  std::array<EndWord, end_words_of_the_rules().second> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = end_words_of_the_rules().first[i];
  return words;
}();

/// How far back from its end, and from its start, a line is looked at in words: a shorter
/// line is looked at in the room the reader keeps around it.
constexpr std::size_t kWordLine = [] {
  std::size_t length = kFurthestCandidateIndex + 1;
  for (const EndWord& end : kEndWords) length = std::max(length, end.back);
  return length;
}();
static_assert(kWordLine <= kLineRoomBefore && kEventIndex + kLongestKeyword <= kLineRoomAfter,
              "the reader's room around a line holds every word the classifier loads");

/// The length from which every character the classifier loads lies within the line.
constexpr std::size_t kSelfContainedLine = std::max(kWordLine, kEventIndex + kLongestKeyword);

/// Whether a line may pass a row that looks at its end. Every word is loaded and
/// compared, with one branch on the outcome; in a line shorter than a word's place the
/// word takes bytes from outside the line, which at worst sends the line the long way.
template <std::size_t... W>
inline bool end_may_matter(std::index_sequence<W...>, const char* start, const char* end) {
  const auto at = [&](const EndWord& word) {
    const char* from_end = end - word.back;
    return word.place == Place::denial && from_end < start ? start : from_end;
  };
  return (int{word_at(at(kEndWords[W])) == kEndWords[W].word} | ...) != 0;
}

// ---- Finding the column-9 rule ------------------------------------------------------------

/// The column-9 rule of a line with the reader's room around it, or kNoRule: its
/// candidate's characters are all compared at once, whichever keyword it is.
inline RuleIndex column9_rule(std::string_view line) {
  const RuleIndex rule = candidate(line);
  const KeywordText& keyword = kKeywordTexts[rule];
  const std::uint32_t equal = equal_characters(line.data() + kEventIndex, keyword);
  const bool held =
      ((equal & keyword.compared) == keyword.compared) & (line.size() >= keyword.line_length);
  return held ? rule : kNoRule;
}

// ---- What a row does --------------------------------------------------------------------

/// What a row does to the tally when, whatever the call, it only raises a counter (and
/// perhaps lowers one); `counts` is false for any other.
struct OnlyCounts {
  float CallTally::*raised = nullptr;
  float CallTally::*lowered = nullptr;
  bool counts = false;
};

constexpr std::array<OnlyCounts, kRuleCount> kOnlyCounts = [] {
  std::array<OnlyCounts, kRuleCount> only{};
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    const ClassifierRule& rule = kClassifierRules[i];
    only[i] = {
        rule.counter, rule.lowered,
        rule.when == WhenCall::any && rule.call == CallStep::none && rule.counter != nullptr};
  }
  return only;
}();

/// Whether every column-9 row only counts, as the rules have it today: the common way
/// through the classifier then need not ask.
constexpr bool kEveryColumn9RowOnlyCounts = [] {
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    if (kClassifierRules[i].place == Place::column9 && !kOnlyCounts[i].counts) return false;
  }
  return true;
}();

}  // namespace kestro::line_keywords
