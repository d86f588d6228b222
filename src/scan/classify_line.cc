// The scan's classifier: the rows of scan/classifier_rules.h, compiled into the few
// loads and comparisons that decide nearly every line of a log. Every table here and in
// scan/line_keywords.h is worked out from those rows when the program is compiled;
// nothing restates a keyword, a counter or the order of the tests. The tests hold this
// classifier to a plain walk of the same rows (testing/plain_classifier.h) for every
// keyword and line end at every length, and a fuzz target does so for any line.
//
// A line is decided one of two ways:
// - Most lines end with nothing that a line-end, log-off or denial row could pass: a
//   word at each place such a row looks tells so at once. Such a line counts its
//   column-9 keyword, if any, and nothing else, whichever row the keyword comes in
//   (classify_read_line in classify_line.h, compiled into the loops that read a log).
// - Any other line walks the rows in their order, each row's test compiled on its own;
//   its column-9 keyword is looked up once for all the column-9 rows (here).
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

#include "scan/classifier_rules.h"
#include "scan/line_keywords.h"
#include "scan/line_words.h"
#include "scan/rule_steps.h"

namespace kestro {

namespace {

using namespace line_keywords;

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
    if (word.place == Place::line_end) may_pass |= int{word_at(end - word.back) == word.word};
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

}  // namespace

namespace line_keywords {

void classify_in_order(std::string_view log_line, CallTally& tally, CallState& call,
                       ScanPeriod& period, float& last_call_day) {
  // Here most lines hold a caller's name in column 9, for which no keyword is a candidate:
  // a look into the slots settles them without the comparison.
  const RuleIndex column9 = candidate(log_line) == kNoRule ? kNoRule : column9_rule(log_line);
  const RuleIndex line_end = line_end_rule(std::make_index_sequence<kRuleCount>(), log_line);
  walk_steps(std::make_index_sequence<kStepCount>(), column9, line_end, log_line, tally, call,
             period, last_call_day);
}

}  // namespace line_keywords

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
