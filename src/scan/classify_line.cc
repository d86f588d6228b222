// The scan's classifier: the rows of scan/classifier_rules.h, compiled into the few
// loads and comparisons that decide nearly every line of a log. Every table below is
// worked out from those rows when the program is compiled; nothing here restates a
// keyword, a counter or the order of the tests. The tests hold this classifier to a plain walk of
// the same rows (testing/plain_classifier.h) for every keyword and line end at every length, and a
// fuzz target does so for any line.
//
// A line is decided one of two ways:
// - Most lines end with nothing that a line-end, log-off or denial row could pass: a
//   word at each place such a row looks tells so at once. Such a line counts its
//   column-9 keyword, if any, and nothing else, whichever row the keyword comes in.
// - Any other line walks the rows in their order, each row's test compiled on its own;
//   its column-9 keyword is looked up once for all the column-9 rows.
//
// Lines of any length are looked at the same way, with no branch on their length: the
// words are loaded from the room the reader keeps around every line (a shorter line is
// given such room first), and every outcome is settled by the line's own characters.

#include "scan/classify_line.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scan/classifier_rules.h"
#include "scan/line_words.h"
#include "scan/rule_steps.h"
#include "textio/text_reader.h"

namespace kestro {

namespace {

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

constexpr std::array<Slot, 1024> kSlots = [] {
  std::array<Slot, 1024> slots{};
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    const ClassifierRule& rule = kClassifierRules[i];
    if (rule.place != Place::column9) continue;
    const std::string_view keyword = rule.keyword;
    if (keyword.size() < kShortestKeyword || keyword.size() > kLongestKeyword) {
      throw "a column-9 keyword of 8 to 32 characters";
    }
    Slot& slot = slots[slot_of(static_cast<unsigned char>(keyword[0]),
                               static_cast<unsigned char>(keyword[2]))];
    if (slot.first == kNoRule) {
      slot.first = static_cast<RuleIndex>(i);
      slot.second = slot.first;
      continue;
    }
    if (slot.second != slot.first) throw "three column-9 keywords share a slot";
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
  const bool second = (kEventIndex + slot.parting < line.size()) &
                      (line[kEventIndex + slot.parting] == slot.second_char);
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

constexpr EndWord end_word_of(const ClassifierRule& rule) {
  if (rule.keyword.size() < 8) throw "a line-end, log-off or denial keyword of 8 or more";
  switch (rule.place) {
    case Place::line_end:
      return {rule.place, 8, word_of(rule.keyword, rule.keyword.size() - 8)};
    case Place::log_off:
      return {rule.place, kLogoffBack, word_of(rule.keyword)};
    case Place::denial:
      if (rule.keyword.size() > kDenialBack) throw "a denial keyword of 22 or fewer";
      return {rule.place, kDenialBack, word_of(rule.keyword)};
    case Place::column9:
      break;
  }
  throw "a column-9 rule looks at no line end";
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

// ---- The rows in order ------------------------------------------------------------------

/// A keyword of 8 or more characters as the words that cover it, overlapping, the last
/// one ending with it.
template <std::size_t Size>
struct Words {
  std::array<std::uint64_t, (Size + 7) / 8> word{};
  std::array<std::size_t, (Size + 7) / 8> at{};
};

template <std::size_t I>
constexpr auto kRowWords = [] {
  constexpr std::string_view keyword = kClassifierRules[I].keyword;
  Words<keyword.size()> words;
  for (std::size_t k = 0; k < words.word.size(); ++k) {
    words.at[k] = std::min(8 * k, keyword.size() - 8);
    words.word[k] = word_of(keyword, words.at[k]);
  }
  return words;
}();

/// Whether the keyword of row I stands in full from `text`, which holds it all.
template <std::size_t I>
inline bool holds_keyword(const char* text) {
  std::uint64_t differ = 0;
  for (std::size_t k = 0; k < kRowWords<I>.word.size(); ++k) {
    differ |= word_at(text + kRowWords<I>.at[k]) ^ kRowWords<I>.word[k];
  }
  return differ == 0;
}

/// Whether the line passes the test of a row that looks at its end.
template <std::size_t I>
inline bool passes_end(std::string_view line) {
  constexpr ClassifierRule rule = kClassifierRules[I];
  constexpr std::size_t size = rule.keyword.size();
  const std::size_t length = line.size();
  if constexpr (rule.place == Place::line_end) {
    return length >= size && holds_keyword<I>(line.data() + length - size);
  } else if constexpr (rule.place == Place::log_off) {
    static_assert(size <= kLogoffBack);
    return length > kLogoffBack && holds_keyword<I>(line.data() + length - kLogoffBack);
  } else {
    static_assert(rule.place == Place::denial);
    const std::size_t index = length >= kDenialBack ? length - kDenialBack : 0;
    return length >= index + size && holds_keyword<I>(line.data() + index);
  }
}

/// Row I of the walk, tested on its own: whether the later rows still test the line.
template <std::size_t I>
inline bool walk_row(std::string_view line, CallTally& tally, CallState& call, ScanPeriod& period,
                     float& last_call_day) {
  constexpr ClassifierRule rule = kClassifierRules[I];
  if (!passes_end<I>(line) || !call_is_as_asked(rule.when, call)) return true;
  take_rule(rule, line, tally, call, period, last_call_day);
  return rule.then == Then::go_on;
}

// So a line passes at most one line-end row, as it does at most one column-9 row.
static_assert(keywords_apart(Place::line_end,
                             [](std::string_view b, std::string_view a) { return b.ends_with(a); }),
              "no line-end keyword may be the end of another (nor stand in two rows)");

/// Whether the last eight characters of a line of eight or more are those of a line-end
/// keyword: only then may the line pass a line-end row.
inline bool may_pass_line_end(const char* end) {
  int may_pass = 0;
  for (const EndWord& word : kEndWords) {
    if (word.back == 8) may_pass |= int{word_at(end - 8) == word.word};
  }
  return may_pass != 0;
}

/// The one line-end row the line passes, or kNoRule: all are tested, with no branch on
/// which one holds (the speeds of a board's calls come in no order).
template <std::size_t... I>
inline RuleIndex line_end_rule(std::index_sequence<I...>, std::string_view line) {
  RuleIndex rule = kNoRule;
  // Every line-end keyword has eight characters or more (end_word_of sees to it).
  if (line.size() < 8 || !may_pass_line_end(line.data() + line.size())) return rule;
  const auto test = [&]<std::size_t R>() {
    if constexpr (kClassifierRules[R].place == Place::line_end) {
      rule = passes_end<R>(line) ? static_cast<RuleIndex>(R) : rule;
    }
  };
  (test.template operator()<I>(), ...);
  return rule;
}

/// A step of the walk: a run of rows of one place of which a line passes at most one
/// (column 9 or the line end), found once for the whole run; or a single row.
struct Step {
  std::size_t first;
  std::size_t last;  // one past the run's last row
  bool run;
};

constexpr bool runs_in_one_step(Place place) {
  return place == Place::column9 || place == Place::line_end;
}

constexpr std::pair<std::array<Step, kRuleCount>, std::size_t> steps_of_the_rules() {
  std::array<Step, kRuleCount> steps{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < kRuleCount;) {
    const Place place = kClassifierRules[i].place;
    std::size_t last = i + 1;
    if (runs_in_one_step(place)) {
      while (last < kRuleCount && kClassifierRules[last].place == place) ++last;
    }
    steps[count++] = {i, last, runs_in_one_step(place)};
    i = last;
  }
  return {steps, count};
}
constexpr std::size_t kStepCount = steps_of_the_rules().second;
constexpr std::array<Step, kRuleCount> kSteps = steps_of_the_rules().first;

/// Step S of the walk: whether the later steps still test the line.
template <std::size_t S>
inline bool walk_step(RuleIndex column9, RuleIndex line_end, std::string_view line,
                      CallTally& tally, CallState& call, ScanPeriod& period, float& last_call_day) {
  constexpr Step step = kSteps[S];
  if constexpr (step.run) {
    const RuleIndex rule =
        kClassifierRules[step.first].place == Place::column9 ? column9 : line_end;
    if (rule < step.first || rule >= step.last) return true;
    const ClassifierRule& row = kClassifierRules[rule];
    if (!call_is_as_asked(row.when, call)) return true;
    take_rule(row, line, tally, call, period, last_call_day);
    return row.then == Then::go_on;
  } else {
    return walk_row<step.first>(line, tally, call, period, last_call_day);
  }
}

template <std::size_t... S>
inline void walk_steps(std::index_sequence<S...>, RuleIndex column9, RuleIndex line_end,
                       std::string_view line, CallTally& tally, CallState& call, ScanPeriod& period,
                       float& last_call_day) {
  // Step after step, until a row that holds says stop.
  static_cast<void>(
      (walk_step<S>(column9, line_end, line, tally, call, period, last_call_day) && ...));
}

/// Every row in its order, for the lines whose end may matter. (It takes no more than the
/// line and the run's records, so that the common way through `classify_read_line` saves
/// and restores nothing.)
[[gnu::noinline]] void classify_in_order(std::string_view log_line, CallTally& tally,
                                         CallState& call, ScanPeriod& period,
                                         float& last_call_day) {
  // Here most lines hold a caller's name in column 9, for which no keyword is a candidate.
  const RuleIndex column9 = candidate(log_line) == kNoRule ? kNoRule : column9_rule(log_line);
  const RuleIndex line_end = line_end_rule(std::make_index_sequence<kRuleCount>(), log_line);
  walk_steps(std::make_index_sequence<kStepCount>(), column9, line_end, log_line, tally, call,
             period, last_call_day);
}

}  // namespace

void classify_read_line(std::string_view log_line, CallTally& tally, CallState& call,
                        ScanPeriod& period, float& last_call_day) {
  const char* start = log_line.data();
  if (!end_may_matter(std::make_index_sequence<kEndWords.size()>(), start,
                      start + log_line.size())) {
    // No row that looks at the end can hold: at most the line's column-9 row does. A row
    // that only counts is taken here, with no call made (so this way saves and restores
    // nothing); one that looks at the call or moves it walks the rows.
    const RuleIndex rule = column9_rule(log_line);
    if (rule == kNoRule) return;
    const OnlyCounts& row = kOnlyCounts[rule];
    if (row.counts) {
      tally.*row.raised += 1;
      if (row.lowered != nullptr) tally.*row.lowered -= 1;
      return;
    }
  }
  classify_in_order(log_line, tally, call, period, last_call_day);
}

void classify_line(std::string_view log_line, CallTally& tally, CallState& call, ScanPeriod& period,
                   float& last_call_day) {
  // A line long enough is looked at only within itself; a shorter one is given the room.
  if (log_line.size() >= kSelfContainedLine) {
    classify_read_line(log_line, tally, call, period, last_call_day);
    return;
  }
  char room[kLineRoomBefore + kSelfContainedLine + kLineRoomAfter] = {};
  char* line = room + kLineRoomBefore;
  std::copy(log_line.begin(), log_line.end(), line);
  classify_read_line(std::string_view(line, log_line.size()), tally, call, period, last_call_day);
}

}  // namespace kestro
