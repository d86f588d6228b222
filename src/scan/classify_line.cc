#include "scan/classify_line.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "scan/call_timing.h"

namespace kestro {

namespace {

/// Column 9 is index 8: columns 1-8 are the line's prefix.
constexpr std::size_t kEventIndex = 8;

/// The events recognised by their text from column 9, in the order of their tests. The
/// first seven settle a line before anything at its end is looked at.
enum class Event : unsigned char {
  none,
  sysop_paged,
  bulletin,
  ansi_color,
  changed_password,
  new_user,
  public_message,
  inactive_log_off,
  downloaded,
  uploaded,
  external_transfer,
  batch_transfer,
  message_deleted,
  second_password,
  password_failure,
  private_message,
  bbs_listing_added,
  changed_phone,
  door,
  comment,
};
constexpr std::size_t kEventCount = 20;

constexpr std::size_t index_of(Event event) { return static_cast<std::size_t>(event); }

struct Keyword {
  Event event;
  std::string_view text;
  float CallTally::*counter;
};

constexpr Keyword kKeywords[] = {
    {Event::sysop_paged, "Requested CHAT", &CallTally::sysop_paged},
    {Event::bulletin, "Bulletin", &CallTally::bltns_read},
    {Event::ansi_color, "ANSI Color", &CallTally::ansi_color},
    {Event::changed_password, "Changed password at", &CallTally::change_password},
    {Event::new_user, "NEW USER ADDED", &CallTally::new_users},
    {Event::public_message, "Public message", &CallTally::messages_public},
    {Event::inactive_log_off, "No activity log off", &CallTally::inactive_log_off},
    {Event::downloaded, "Downloaded", &CallTally::downloaded_files},
    {Event::uploaded, "Uploaded", &CallTally::uploaded_files},
    {Event::external_transfer, "External file transfer", &CallTally::external_trans},
    {Event::batch_transfer, "Batch transfer invoked", &CallTally::batch_file_trans},
    {Event::message_deleted, "Message deleted", &CallTally::messages_deleted},
    {Event::second_password, "Second password", &CallTally::invalid_2nd_pswd},
    {Event::password_failure, "Password failure", &CallTally::invalid_password},
    {Event::private_message, "Private message", &CallTally::messages_pvt},
    {Event::bbs_listing_added, "Added entry to BBS listing", &CallTally::bbs_listing_added},
    {Event::changed_phone, "Changed phone number", &CallTally::change_phone},
    {Event::door, "Executed Door", &CallTally::door_use},
    {Event::comment, "Comment left for Sysop", &CallTally::comments},
};
static_assert(std::size(kKeywords) + 1 == kEventCount);

constexpr std::size_t kShortestKeyword = 8;
constexpr std::size_t kLongestKeyword = 26;

template <typename T>
constexpr std::array<T, kEventCount> by_event(T Keyword::*field) {
  std::array<T, kEventCount> table{};
  for (const Keyword& keyword : kKeywords) table[index_of(keyword.event)] = keyword.*field;
  return table;
}
constexpr std::array<std::string_view, kEventCount> kTexts = by_event(&Keyword::text);
constexpr std::array<float CallTally::*, kEventCount> kCounters = by_event(&Keyword::counter);

// Finding the column-9 keyword. The characters in columns 9 and 11 (5 bits of each) tell
// every keyword from every other but for the two that begin "Changed p", which part at
// column 18; so one look into a table names the only keyword a line can hold, and one
// comparison settles whether it does.

constexpr std::size_t candidate_slot(unsigned char column9, unsigned char column11) {
  return (std::size_t{column9} & 31) << 5 | (std::size_t{column11} & 31);
}
constexpr std::size_t kTwinIndex = kEventIndex + 9;

constexpr std::array<Event, 1024> kCandidates = [] {
  std::array<Event, 1024> table{};
  for (const Keyword& keyword : kKeywords) {
    const std::size_t size = keyword.text.size();
    if (size < kShortestKeyword || size > kLongestKeyword) throw "a keyword of unforeseen size";
    const std::size_t slot = candidate_slot(static_cast<unsigned char>(keyword.text[0]),
                                            static_cast<unsigned char>(keyword.text[2]));
    if (keyword.event == Event::changed_phone) {
      if (table[slot] != Event::changed_password) throw "the twin keywords must share a slot";
      continue;
    }
    if (table[slot] != Event::none) throw "two column-9 keywords share a slot";
    table[slot] = keyword.event;
  }
  return table;
}();

inline Event candidate_event(const char* line) {
  const Event candidate =
      kCandidates[candidate_slot(static_cast<unsigned char>(line[kEventIndex]),
                                 static_cast<unsigned char>(line[kEventIndex + 2]))];
  return candidate == Event::changed_password && line[kTwinIndex] == 'h' ? Event::changed_phone
                                                                         : candidate;
}

/// Whether `keyword` stands in full at `index`.
inline bool holds_at(std::string_view line, std::size_t index, std::string_view keyword) {
  return line.size() >= index + keyword.size() &&
         std::memcmp(line.data() + index, keyword.data(), keyword.size()) == 0;
}

inline bool ends_with(std::string_view line, std::string_view keyword) {
  return line.size() >= keyword.size() && std::memcmp(line.data() + line.size() - keyword.size(),
                                                      keyword.data(), keyword.size()) == 0;
}

// Most lines are looked at by whole words of eight characters: the same few loads and
// comparisons whichever keyword a line holds, with no branch on which one it is (that is
// as hard to guess as it is cheap to find out, and a wrong guess costs as much as all the
// rest of the line's work). A line of kWordLine characters or more holds every character
// that is loaded from it: the furthest back from its end is 22 characters back (the
// denial test), the furthest from its start is column 18, and a keyword's words are
// loaded only from a line long enough to hold the keyword.

constexpr std::size_t kWordLine = 22;
static_assert(kWordLine > kTwinIndex);

/// Eight characters from `at`, as one word.
inline std::uint64_t word_at(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

/// The word `word_at` gives for the eight characters of `text` from `at`.
constexpr std::uint64_t word_of(std::string_view text, std::size_t at = 0) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(text[at + i]));
    word |= byte << (std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i));
  }
  return word;
}

/// A keyword as four words that overlap, the last one ending with the keyword, and the
/// line length it needs.
struct alignas(64) KeywordWords {
  std::array<std::uint64_t, 4> word{};
  std::array<std::uint8_t, 4> at{};
  std::uint8_t line_length = kEventIndex + kShortestKeyword;
};
static_assert(sizeof(KeywordWords) == 64);

constexpr std::array<KeywordWords, kEventCount> kKeywordWords = [] {
  std::array<KeywordWords, kEventCount> table{};
  for (const Keyword& keyword : kKeywords) {
    KeywordWords& words = table[index_of(keyword.event)];
    const std::size_t size = keyword.text.size();
    words.line_length = static_cast<std::uint8_t>(kEventIndex + size);
    for (std::size_t k = 0; k < 4; ++k) {
      words.at[k] = static_cast<std::uint8_t>(std::min(8 * k, size - 8));
      words.word[k] = word_of(keyword.text, words.at[k]);
    }
  }
  return table;
}();

/// Zeros, compared in place of a line too short for its candidate keyword: they match no
/// keyword.
alignas(64) constexpr char kNothing[64] = {};

/// The column-9 event of a line of kWordLine characters or more.
inline Event column9_event_by_words(const char* line, std::size_t length) {
  const Event candidate = candidate_event(line);
  const KeywordWords& keyword = kKeywordWords[index_of(candidate)];
  const char* text = length >= keyword.line_length ? line + kEventIndex : kNothing;
  const std::uint64_t differ = (word_at(text + keyword.at[0]) ^ keyword.word[0]) |
                               (word_at(text + keyword.at[1]) ^ keyword.word[1]) |
                               (word_at(text + keyword.at[2]) ^ keyword.word[2]) |
                               (word_at(text + keyword.at[3]) ^ keyword.word[3]);
  return differ == 0 ? candidate : Event::none;
}

/// The column-9 event of any line. No keyword is the start of another, so a line holds
/// at most one of them.
Event column9_event(std::string_view line) {
  if (line.size() < kEventIndex + kShortestKeyword) return Event::none;
  const Event candidate =
      line.size() > kTwinIndex
          ? candidate_event(line.data())
          : kCandidates[candidate_slot(static_cast<unsigned char>(line[kEventIndex]),
                                       static_cast<unsigned char>(line[kEventIndex + 2]))];
  return candidate != Event::none && holds_at(line, kEventIndex, kTexts[index_of(candidate)])
             ? candidate
             : Event::none;
}

inline void count_event(Event event, CallTally& tally) {
  if (event == Event::none) return;
  tally.*kCounters[index_of(event)] += 1;
  // `door_use` counts doors run less phone-number changes, so it may go below 0.
  if (event == Event::changed_phone) tally.door_use -= 1;
}

/// The counter of the speed whose first digits are these, given that the line ends with
/// "00 baud.". Worked out without a branch: the three speeds come in no order.
constexpr float CallTally::*kSpeeds[] = {nullptr, &CallTally::calls_2400, &CallTally::calls_1200,
                                         &CallTally::calls_300};

inline float CallTally::*speed_counter(char thousands, char hundreds) {
  const int speed = ((thousands == '2') & (hundreds == '4')) +
                    2 * ((thousands == '1') & (hundreds == '2')) + 3 * (hundreds == '3');
  return kSpeeds[speed];
}

// The line-end tests by words, on a line of kWordLine characters or more. The first word
// of each is the part that no other line of a log shares: nearly every line is turned
// away by those four words alone.

constexpr std::uint64_t kSpeedEnd = word_of("00 baud.");
constexpr std::uint64_t kLocalLogonEnd = word_of("L LOG ON");
constexpr std::uint64_t kLocalLogonStart = word_of("LOCAL LOG ON", 0);
constexpr std::uint64_t kLogoffStart = word_of("logged off at", 0);
constexpr std::uint64_t kLogoffEnd = word_of("logged off at", 5);
constexpr std::uint64_t kDenialStart = word_of("denied access at", 0);
constexpr std::uint64_t kDenialEnd = word_of("denied access at", 8);

/// The tests on the end of a line, each made when it is asked for: by words on a line of
/// kWordLine characters or more, by characters on a shorter one.
class LineEnd {
 public:
  explicit LineEnd(std::string_view line) : line_(line), in_words_(line.size() >= kWordLine) {}

  /// The counter of the connect speed the line ends with ("2400 baud.", "1200 baud." or
  /// "300 baud."), or none.
  float CallTally::*speed() const {
    if (in_words_) {
      return word_at(end() - 8) == kSpeedEnd ? speed_counter(end()[-10], end()[-9]) : nullptr;
    }
    const std::size_t length = line_.size();
    if (!ends_with(line_, "00 baud.") || length < 9) return nullptr;
    return speed_counter(length >= 10 ? line_[length - 10] : '\0', line_[length - 9]);
  }
  /// Ends with "LOCAL LOG ON".
  bool local_logon() const {
    if (in_words_) {
      return word_at(end() - 8) == kLocalLogonEnd && word_at(end() - 12) == kLocalLogonStart;
    }
    return ends_with(line_, "LOCAL LOG ON");
  }
  /// Longer than 19 characters, and ends with "logged off at" and six more characters.
  bool logoff() const {
    if (in_words_) {
      return word_at(end() - 19) == kLogoffStart && word_at(end() - 14) == kLogoffEnd;
    }
    return line_.size() > 19 && holds_at(line_, line_.size() - 19, "logged off at");
  }
  /// The last 22 characters, or the whole line when shorter, begin with "denied access at".
  bool denial() const {
    if (in_words_) {
      return word_at(end() - 22) == kDenialStart && word_at(end() - 14) == kDenialEnd;
    }
    const std::size_t length = line_.size();
    return length >= 16 && holds_at(line_, length >= 22 ? length - 22 : 0, "denied access at");
  }

 private:
  const char* end() const { return line_.data() + line_.size(); }

  std::string_view line_;
  bool in_words_;
};

/// A call line or a local log-on line: a call is in progress from here on.
inline void start_call(std::string_view line, CallTally& tally, CallState& call, ScanPeriod& period,
                       float& last_call_day) {
  // `in_call` first: the start time and date are the last thing done with the line.
  call.in_call = 1;
  read_call_start(line, call, tally, period, last_call_day);
}

/// Every test of a line in its order: for the lines whose end may matter and for lines
/// too short to be looked at in words. (It takes no more than the line and the run's
/// records, so that the common way through `classify_line` saves and restores nothing.)
[[gnu::noinline]] void classify_in_order(std::string_view log_line, CallTally& tally,
                                         CallState& call, ScanPeriod& period,
                                         float& last_call_day) {
  // Here most lines hold a caller's name in column 9, for which no keyword is a candidate.
  const bool in_words = log_line.size() >= kWordLine;
  const Event event = !in_words ? column9_event(log_line)
                      : candidate_event(log_line.data()) == Event::none
                          ? Event::none
                          : column9_event_by_words(log_line.data(), log_line.size());
  const LineEnd end(log_line);
  if (event != Event::none && event <= Event::inactive_log_off) {
    count_event(event, tally);
    return;
  }

  if (float CallTally::*speed = end.speed()) {
    tally.*speed += 1;
    start_call(log_line, tally, call, period, last_call_day);
    return;
  }
  if (end.local_logon()) {
    tally.local_logons += 1;
    // The end-relative time first, so that a "called at" in the line overrides it.
    read_local_logon_time(log_line, call);
    start_call(log_line, tally, call, period, last_call_day);
    return;
  }

  // A log-off line is counted on: its event text may still be a transfer or a deletion.
  if (end.logoff()) {
    call.in_call = 0;
    read_logoff_time(log_line, call);
    add_call_minutes(call, tally);
  }

  switch (event) {
    case Event::downloaded:
    case Event::uploaded:
    case Event::message_deleted:
      count_event(event, tally);
      break;
    case Event::external_transfer:
    case Event::batch_transfer:
    case Event::second_password:
    case Event::password_failure:
      count_event(event, tally);
      return;
    default:
      break;
  }

  // The first denial after a call line ends that call; any other denial is a caller
  // trying names while no call is in progress.
  if (end.denial()) {
    if (call.in_call == 1) {
      tally.denied_access += 1;
      call.in_call = 0;
    } else {
      tally.bad_name_used += 1;
    }
    return;
  }

  if (event >= Event::private_message) count_event(event, tally);
}

}  // namespace

void classify_line(std::string_view log_line, CallTally& tally, CallState& call, ScanPeriod& period,
                   float& last_call_day) {
  const std::size_t length = log_line.size();
  if (length >= kWordLine) {
    // The four words are all compared, with one branch on the outcome.
    const char* end = log_line.data() + length;
    const std::uint64_t last8 = word_at(end - 8);
    const int may_matter = int{last8 == kSpeedEnd} | int{last8 == kLocalLogonEnd} |
                           int{word_at(end - 19) == kLogoffStart} |
                           int{word_at(end - 22) == kDenialStart};
    if (may_matter == 0) {
      // Nothing at the end of the line: its column-9 event, if any, is all that counts,
      // whichever row it comes in.
      count_event(column9_event_by_words(log_line.data(), length), tally);
      return;
    }
  }
  classify_in_order(log_line, tally, call, period, last_call_day);
}

}  // namespace kestro
