#include "scan/classify_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/call_state.h"
#include "scan/call_tally.h"
#include "scan/classifier_rules.h"
#include "scan/scan_period.h"
#include "testing/log_lines.h"
#include "testing/plain_classifier.h"
#include "textio/text_reader.h"

namespace kestro {
namespace {

using test::denial_line;
using test::ending_with;
using test::event_line;
using test::line_with;
using test::local_logon_line;
using test::logoff_line;
using test::nonzero_fields;

/// The texts that would make a row hold if a line were looked at past its own ends: the
/// keywords of the rows that look at the end (with a log-off's or denial's time), which
/// the bytes before a line may complete, and the keywords that stand at a place from the
/// start (column 9, and a short denial's column 1), which the bytes after it may.
struct LineCompletions {
  std::vector<std::string> ends;
  std::vector<std::pair<std::size_t, std::string>> starts;

  LineCompletions() {
    for (const ClassifierRule& rule : kClassifierRules) {
      const std::string keyword(rule.keyword);
      if (rule.place == Place::column9) {
        starts.emplace_back(8, keyword);
        continue;
      }
      ends.push_back(keyword);
      ends.push_back(keyword + " 23:45");
      if (rule.place == Place::denial) starts.emplace_back(0, keyword);
    }
  }
};

/// A line as the reader hands it out, in the midst of room of its own (kLineRoomBefore
/// bytes before it, kLineRoomAfter after): the room is zeros, or else it completes a
/// keyword that the line holds only the end or the start of, so that a classifier that
/// counted what it loaded from outside the line would count the line.
class LineInRoom {
 public:
  LineInRoom(std::string_view line, bool completing) {
    std::fill(std::begin(memory_), std::end(memory_), '\0');
    char* at = memory_ + kLineRoomBefore;
    std::copy(line.begin(), line.end(), at);
    line_ = std::string_view(at, line.size());
    if (!completing) return;
    static const LineCompletions completions;
    for (const std::string& end : completions.ends) {
      if (line.size() < end.size() && std::string_view(end).ends_with(line)) {
        const std::size_t missing = end.size() - line.size();
        if (missing <= kLineRoomBefore) std::copy_n(end.begin(), missing, at - missing);
        break;
      }
    }
    for (const auto& [index, keyword] : completions.starts) {
      if (line.size() > index && line.size() < index + keyword.size() &&
          std::string_view(keyword).starts_with(line.substr(index))) {
        std::copy(keyword.begin() + static_cast<std::ptrdiff_t>(line.size() - index), keyword.end(),
                  at + line.size());
        break;
      }
    }
  }
  std::string_view line() const { return line_; }

 private:
  char memory_[kLineRoomBefore + kFieldLimit + kLineRoomAfter];
  std::string_view line_;
};

/// Runs lines through the scan's classifier from the state a run starts with, and
/// through the plain walk of the same rules beside it: after every line the two must have
/// left every record alike. The scan's classifier is run three ways: on the line as it is,
/// and on the line in a reader's room, of zeros and of completing bytes; all must agree.
struct Classified : test::ScanRecords {
  explicit Classified(const std::vector<std::string>& lines) {
    test::ScanRecords plain;
    test::ScanRecords in_zeros;
    test::ScanRecords in_completions;
    for (const std::string& line : lines) {
      classify_line(line, tally, call, period, last_call_day);
      const LineInRoom zeros(line, false);
      classify_read_line(zeros.line(), in_zeros.tally, in_zeros.call, in_zeros.period,
                         in_zeros.last_call_day);
      const LineInRoom completed(line, true);
      classify_read_line(completed.line(), in_completions.tally, in_completions.call,
                         in_completions.period, in_completions.last_call_day);
      test::plain_classify_line(line, plain.tally, plain.call, plain.period, plain.last_call_day);
      for (const auto& [how, scan] : {std::pair<const char*, const test::ScanRecords*>{"", this},
                                      {" (in a room of zeros)", &in_zeros},
                                      {" (in a completing room)", &in_completions}}) {
        if (!test::alike(*scan, plain)) {
          ADD_FAILURE() << "the scan's classifier" << how << " and the plain one part on \"" << line
                        << "\" of " << testing::PrintToString(lines)
                        << "\n  scan:  " << test::describe(*scan)
                        << "\n  plain: " << test::describe(plain);
          return;
        }
      }
    }
  }
};

struct LineCase {
  const char* what;
  std::string line;
  /// The tally's non-zero fields afterwards ("" when the line counts nowhere).
  const char* counted;
};

TEST(ClassifyLine, EachLineCountsWhereItsKeywordSays) {
  const LineCase cases[] = {
      // Every column-9 keyword on a line of its own.
      {"chat", event_line("Requested CHAT with the Sysop"), "sysop_paged=1"},
      {"bulletin", event_line("Bulletin #3 read"), "bltns_read=1"},
      {"ansi", event_line("ANSI Color selected"), "ansi_color=1"},
      {"password", event_line("Changed password at 14:05"), "change_password=1"},
      {"new user", event_line("NEW USER ADDED: Jane Doe"), "new_users=1"},
      {"public", event_line("Public message #12 to ALL"), "messages_public=1"},
      {"inactive", event_line("No activity log off"), "inactive_log_off=1"},
      {"download", event_line("Downloaded KESTRO.ZIP"), "downloaded_files=1"},
      {"upload", event_line("Uploaded GAMES.ARC"), "uploaded_files=1"},
      {"external", event_line("External file transfer"), "external_trans=1"},
      {"batch", event_line("Batch transfer invoked"), "batch_file_trans=1"},
      {"deleted", event_line("Message deleted #7"), "messages_deleted=1"},
      {"2nd password", event_line("Second password failure"), "invalid_2nd_pswd=1"},
      {"password failure", event_line("Password failure: ABC"), "invalid_password=1"},
      {"private", event_line("Private message #9 to Joe"), "messages_pvt=1"},
      {"bbs list", event_line("Added entry to BBS listing"), "bbs_listing_added=1"},
      {"phone", event_line("Changed phone number"), "change_phone=1 door_use=-1"},
      {"door", event_line("Executed Door #2"), "door_use=1"},
      {"comment", event_line("Comment left for Sysop"), "comments=1"},

      // Column 9 means column 9, the whole keyword, exactly as written.
      {"column 8", line_with({{8, "Bulletin #3 read"}}), ""},
      {"column 10", line_with({{10, "Bulletin #3 read"}}), ""},
      {"column 9 with nothing after", line_with({{9, "Bulletin"}}), "bltns_read=1"},
      {"keyword cut off by the line end", line_with({{9, "Bulleti"}}), ""},
      {"lower case", event_line("bulletin #3 read"), ""},
      {"mixed case", event_line("New User Added"), ""},
      {"shorter than 9", "(14:05)", ""},
      {"empty", "", ""},

      // Speeds and local log-ons by the last characters of the line alone.
      {"2400", event_line("Joe connected at 2400 baud."), "calls_2400=1 calls_no_hour=1"},
      {"1200", event_line("Joe connected at 1200 baud."), "calls_1200=1 calls_no_hour=1"},
      {"300", event_line("Joe connected at 300 baud."), "calls_300=1 calls_no_hour=1"},
      {"2400 then a blank", event_line("Joe connected at 2400 baud. "), ""},
      {"digit before 2400", event_line("Joe at 92400 baud."), "calls_2400=1 calls_no_hour=1"},
      {"2300 ends with 300", event_line("Joe at 2300 baud."), "calls_300=1 calls_no_hour=1"},
      {"only the keyword", "2400 baud.", "calls_2400=1 calls_no_hour=1"},
      {"400 is no speed", "400 baud.", ""},
      {"local log-on", local_logon_line("14:05"), "local_logons=1 calls_hour_14=1"},
      {"local log-on then a blank", local_logon_line("14:05") + " ", ""},

      // Log-off only on a line longer than 19: the time counts from 00:00 here.
      {"log-off in 20 characters", " logged off at 00:25", "minutes_used=25"},
      {"log-off in 19 characters", "logged off at 00:25", ""},
      {"log-off with a blank after", logoff_line("00:25") + " ", ""},

      // Denials: the last 22 characters, or the start of a shorter line.
      {"denial", denial_line(), "bad_name_used=1"},
      {"denial in 16 characters", "denied access at", "bad_name_used=1"},
      {"denial in 21 characters", "denied access at 14:0", "bad_name_used=1"},
      {"denial in 15 characters", "denied access a", ""},
      {"denial time one short", event_line("Joe denied access at 14:0"), ""},

      // The order decides when a line holds more than one event.
      {"bulletin ending in a speed", event_line("Bulletin at 2400 baud."), "bltns_read=1"},
      {"download ending in a speed", event_line("Downloaded at 2400 baud."),
       "calls_2400=1 calls_no_hour=1"},
      {"chat ending in a log-off", event_line("Requested CHAT, logged off at 00:25"),
       "sysop_paged=1"},
      {"upload ending in a log-off", event_line("Uploaded X.ZIP, logged off at 00:25"),
       "uploaded_files=1 minutes_used=25"},
      {"comment ending in a log-off", event_line("Comment left for Sysop logged off at 00:25"),
       "comments=1 minutes_used=25"},
      {"download ending in a denial", event_line("Downloaded X.ZIP denied access at 14:06"),
       "downloaded_files=1 bad_name_used=1"},
      {"deletion ending in a denial", event_line("Message deleted, denied access at 14:06"),
       "messages_deleted=1 bad_name_used=1"},
      {"external ending in a denial", event_line("External file transfer denied access at 14:06"),
       "external_trans=1"},
      {"2nd password ending in a denial", event_line("Second password denied access at 14:06"),
       "invalid_2nd_pswd=1"},
      {"private ending in a denial", event_line("Private message denied access at 14:06"),
       "bad_name_used=1"},
      {"phone ending in a denial", event_line("Changed phone number denied access at 14:06"),
       "bad_name_used=1"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nonzero_fields(Classified({c.line}).tally), c.counted) << '"' << c.line << '"';
  }
}

// Lines are looked at in two ways, by length: every keyword and every line end must
// count the same whether the line is as short as it can be, around the length where the
// ways part, or long.
TEST(ClassifyLine, KeywordsCountTheSameAtEveryLength) {
  struct KeywordCase {
    const char* keyword;
    const char* counted;
  } keywords[] = {
      {"Requested CHAT", "sysop_paged=1"},
      {"Bulletin", "bltns_read=1"},
      {"ANSI Color", "ansi_color=1"},
      {"Changed password at", "change_password=1"},
      {"NEW USER ADDED", "new_users=1"},
      {"Public message", "messages_public=1"},
      {"No activity log off", "inactive_log_off=1"},
      {"Downloaded", "downloaded_files=1"},
      {"Uploaded", "uploaded_files=1"},
      {"External file transfer", "external_trans=1"},
      {"Batch transfer invoked", "batch_file_trans=1"},
      {"Message deleted", "messages_deleted=1"},
      {"Second password", "invalid_2nd_pswd=1"},
      {"Password failure", "invalid_password=1"},
      {"Private message", "messages_pvt=1"},
      {"Added entry to BBS listing", "bbs_listing_added=1"},
      {"Changed phone number", "change_phone=1 door_use=-1"},
      {"Executed Door", "door_use=1"},
      {"Comment left for Sysop", "comments=1"},
  };
  for (const KeywordCase& c : keywords) {
    const std::string keyword = c.keyword;
    std::string cut = keyword;
    cut.back() = '_';  // the keyword but for its last character
    for (std::size_t length = 8 + keyword.size(); length <= 70; ++length) {
      SCOPED_TRACE(keyword + " in a line of " + std::to_string(length));
      const auto padded = [length](std::string line) {
        line.resize(length, 'x');
        return line;
      };
      EXPECT_EQ(nonzero_fields(Classified({padded(line_with({{9, keyword}}))}).tally), c.counted);
      EXPECT_EQ(nonzero_fields(Classified({padded(line_with({{9, cut}}))}).tally), "");
      // Shifted by one column it is no keyword.
      EXPECT_EQ(nonzero_fields(Classified({padded(line_with({{10, keyword}}))}).tally), "");
    }
    // Cut short by the line's end.
    EXPECT_EQ(
        nonzero_fields(Classified({line_with({{9, keyword.substr(0, keyword.size() - 1)}})}).tally),
        "");
  }
}

TEST(ClassifyLine, LineEndsCountTheSameAtEveryLength) {
  struct EndCase {
    const char* end;
    std::size_t shortest;  // the shortest line that counts
    const char* counted;
  } ends[] = {
      // Lines of blanks and the keyword: no call line gives an hour.
      {"2400 baud.", 10, "calls_2400=1 calls_no_hour=1"},
      {"1200 baud.", 10, "calls_1200=1 calls_no_hour=1"},
      {"300 baud.", 9, "calls_300=1 calls_no_hour=1"},
      {"LOCAL LOG ON", 12, "local_logons=1 calls_no_hour=1"},
      {"logged off at 00:25", 20, "minutes_used=25"},
      {"denied access at 14:06", 22, "bad_name_used=1"},
  };
  for (const EndCase& c : ends) {
    const std::string end = c.end;
    for (std::size_t length = end.size(); length <= 70; ++length) {
      SCOPED_TRACE(end + " ending a line of " + std::to_string(length));
      const std::string line = ending_with(end, length);
      EXPECT_EQ(nonzero_fields(Classified({line}).tally), length >= c.shortest ? c.counted : "");
      // One character more after it, and it ends the line no more.
      EXPECT_EQ(nonzero_fields(Classified({line + "x"}).tally), "");
    }
  }
  // A denial in the first 16 to 21 characters of a line of that length.
  for (std::size_t length = 16; length <= 21; ++length) {
    const std::string line = std::string("denied access at 14:06").substr(0, length);
    EXPECT_EQ(nonzero_fields(Classified({line}).tally), "bad_name_used=1") << line;
  }
}

TEST(ClassifyLine, KeywordAndLineEndTogetherAtEveryLength) {
  struct BothCase {
    const char* keyword;
    const char* end;
    const char* counted;
  } cases[] = {
      {"Bulletin", "2400 baud.", "bltns_read=1"},
      {"Downloaded", "1200 baud.", "calls_1200=1 calls_no_hour=1"},
      {"Uploaded", "logged off at 00:25", "uploaded_files=1 minutes_used=25"},
      {"Password failure", "logged off at 00:25", "invalid_password=1 minutes_used=25"},
      {"Message deleted", "denied access at 14:06", "messages_deleted=1 bad_name_used=1"},
      {"Second password", "denied access at 14:06", "invalid_2nd_pswd=1"},
      {"Executed Door", "denied access at 14:06", "bad_name_used=1"},
      {"Comment left for Sysop", "logged off at 00:25", "comments=1 minutes_used=25"},
  };
  for (const BothCase& c : cases) {
    const std::string keyword = c.keyword;
    const std::string end = c.end;
    for (std::size_t length = 8 + keyword.size() + end.size(); length <= 80; ++length) {
      SCOPED_TRACE(keyword + " and " + end + " in a line of " + std::to_string(length));
      const std::string line = line_with({{9, keyword}, {length - end.size() + 1, end}});
      ASSERT_EQ(line.size(), length);
      EXPECT_EQ(nonzero_fields(Classified({line}).tally), c.counted);
    }
  }
}

struct SequenceCase {
  const char* what;
  std::vector<std::string> lines;
  const char* counted;
  float in_call;
};

TEST(ClassifyLine, DenialsAndDoorsDependOnTheLinesBefore) {
  const std::string call = test::call_line("14:05", "06-14-89", "1200 baud.");
  const std::string door = event_line("Executed Door #1");
  const std::string phone = event_line("Changed phone number");
  const SequenceCase cases[] = {
      {"call", {call}, "calls_1200=1 call_days=1 calls_hour_14=1", 1},
      {"denial ends the call",
       {call, denial_line()},
       "calls_1200=1 denied_access=1 call_days=1 calls_hour_14=1",
       0},
      {"second denial is a bad name",
       {call, denial_line(), denial_line()},
       "calls_1200=1 denied_access=1 bad_name_used=1 call_days=1 calls_hour_14=1",
       0},
      {"denial after a log-off",
       {call, logoff_line("14:35"), denial_line()},
       "calls_1200=1 bad_name_used=1 minutes_used=30 call_days=1 calls_hour_14=1",
       0},
      {"call line without called at",
       {event_line("Joe at 2400 baud."), denial_line()},
       "calls_2400=1 denied_access=1 calls_no_hour=1",
       0},
      {"local log-on is a call",
       {local_logon_line("14:05"), denial_line()},
       "local_logons=1 denied_access=1 calls_hour_14=1",
       0},
      {"denial after a deletion during a call",
       {call, event_line("Message deleted, denied access at 14:06")},
       "calls_1200=1 messages_deleted=1 denied_access=1 call_days=1 calls_hour_14=1",
       0},
      {"doors less phone changes", {door, phone, door, door}, "change_phone=1 door_use=2", 0},
      {"phone change alone", {phone}, "change_phone=1 door_use=-1", 0},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Classified run(c.lines);
    EXPECT_EQ(nonzero_fields(run.tally), c.counted);
    EXPECT_EQ(run.call.in_call, c.in_call);
  }
}

}  // namespace
}  // namespace kestro

namespace kestro {
namespace {

TEST(ClassifyLine, ShortLinesWithControlBytesCountNowhere) {
  // Found by fuzzing a whole run: a log whose lines are separated by LF alone reaches the
  // classifier as one line holding LFs and NULs; an empty keyword compare must not be
  // made on it. The lines count nowhere and change nothing.
  const std::string fuzzed("\nreport\x01\0\0\0]AI\nrep\0", 19);
  for (const std::string& line : {fuzzed, std::string("rep"), std::string(), fuzzed.substr(0, 9)}) {
    Classified run({line, line});
    EXPECT_EQ(nonzero_fields(run.tally), "");
    EXPECT_EQ(run.call.in_call, 0);
  }
}

}  // namespace
}  // namespace kestro

namespace kestro {
namespace {

/// The words of a "name=value ..." text, sorted: the counts of two events on one line are
/// then the words of both.
std::vector<std::string> sorted_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  std::sort(words.begin(), words.end());
  return words;
}

// What a line counts when it holds a column-9 keyword and also ends the way a call, a
// local log-on, a log-off or a denial does. The keywords fall into four kinds by where
// their test stands among the tests of the line's end.
enum class Kind {
  /// Counted before the end is looked at, and nothing else on the line.
  settles_first,
  /// Looked at after the call and log-off tests; the denial test still follows.
  before_denial_go_on,
  /// Looked at after the call and log-off tests; a denial at the end is not counted.
  before_denial_stop,
  /// Looked at only when the line is no denial.
  after_denial,
};

TEST(ClassifyLine, EveryColumn9KeywordWithEveryLineEnd) {
  const struct {
    const char* keyword;
    const char* counted;
    Kind kind;
  } keywords[] = {
      {"Requested CHAT", "sysop_paged=1", Kind::settles_first},
      {"Bulletin", "bltns_read=1", Kind::settles_first},
      {"ANSI Color", "ansi_color=1", Kind::settles_first},
      {"Changed password at", "change_password=1", Kind::settles_first},
      {"NEW USER ADDED", "new_users=1", Kind::settles_first},
      {"Public message", "messages_public=1", Kind::settles_first},
      {"No activity log off", "inactive_log_off=1", Kind::settles_first},
      {"Downloaded", "downloaded_files=1", Kind::before_denial_go_on},
      {"Uploaded", "uploaded_files=1", Kind::before_denial_go_on},
      {"External file transfer", "external_trans=1", Kind::before_denial_stop},
      {"Batch transfer invoked", "batch_file_trans=1", Kind::before_denial_stop},
      {"Message deleted", "messages_deleted=1", Kind::before_denial_go_on},
      {"Second password", "invalid_2nd_pswd=1", Kind::before_denial_stop},
      {"Password failure", "invalid_password=1", Kind::before_denial_stop},
      {"Private message", "messages_pvt=1", Kind::after_denial},
      {"Added entry to BBS listing", "bbs_listing_added=1", Kind::after_denial},
      {"Changed phone number", "change_phone=1 door_use=-1", Kind::after_denial},
      {"Executed Door", "door_use=1", Kind::after_denial},
      {"Comment left for Sysop", "comments=1", Kind::after_denial},
  };
  enum class End { call, logoff, denial };
  const struct {
    const char* end;
    const char* counted;
    End kind;
  } ends[] = {
      // Blanks where a local log-on's hour would stand: no call line here gives one.
      {"2400 baud.", "calls_2400=1 calls_no_hour=1", End::call},
      {"1200 baud.", "calls_1200=1 calls_no_hour=1", End::call},
      {"300 baud.", "calls_300=1 calls_no_hour=1", End::call},
      {"LOCAL LOG ON", "local_logons=1 calls_no_hour=1", End::call},
      {"logged off at 00:25", "minutes_used=25", End::logoff},
      {"denied access at 14:06", "bad_name_used=1", End::denial},
  };
  for (const auto& k : keywords) {
    for (const auto& e : ends) {
      const bool both =
          k.kind != Kind::settles_first &&
          (e.kind == End::logoff || (e.kind == End::denial && k.kind == Kind::before_denial_go_on));
      const bool keyword_only =
          k.kind == Kind::settles_first || (e.kind == End::denial && k.kind != Kind::after_denial);
      const std::string expected = both           ? std::string(k.counted) + " " + e.counted
                                   : keyword_only ? k.counted
                                                  : e.counted;
      // Long enough for both and for a local log-on's time 43 columns before the end.
      const std::string line = line_with({{9, k.keyword}, {60, e.end}});
      SCOPED_TRACE(line);
      EXPECT_EQ(sorted_words(nonzero_fields(Classified({line}).tally)), sorted_words(expected));
    }
  }
}

// The scan's classifier finds its lines by words, by slots and by runs of rows; the plain
// walk of the same rules tests each row the plainest way. Every keyword of the rules, at
// its place and beside it, cut short and whole, alone and before every line end, at
// every length a log line can have up to 90, with and without a call in progress: both
// must leave every record alike (Classified compares them).
TEST(ClassifyLine, ScanAgreesWithThePlainRulesAtEveryLength) {
  std::vector<std::string> keywords;
  for (const ClassifierRule& rule : kClassifierRules) keywords.emplace_back(rule.keyword);
  std::vector<std::string> ends;
  for (const ClassifierRule& rule : kClassifierRules) {
    if (rule.place == Place::column9) continue;
    ends.push_back(std::string(rule.keyword));
    ends.push_back(std::string(rule.keyword) + " 23:45");  // a log-off's or a denial's time
    ends.push_back(std::string(rule.keyword).substr(1));
  }
  const std::string call = test::call_line("14:05", "06-14-89", "1200 baud.");
  const auto padded = [](std::string line, std::size_t length) {
    line.resize(length, 'x');
    return line;
  };
  std::size_t lines = 0;
  const auto agree = [&](const std::string& line) {
    // Classified compares the two after every line.
    Classified({line});
    Classified({call, line, line});
    lines += 2;
  };
  for (std::size_t length = 0; length <= 90; ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    for (const std::string& end : ends) {
      // A line end too long for the line: the line holds the end of it, and the bytes
      // before a line in a reader's room may hold the rest.
      if (length > 0 && length < end.size()) agree(end.substr(end.size() - length));
    }
    for (const std::string& keyword : keywords) {
      std::string cut = keyword;
      cut.back() ^= 1;  // the keyword but for its last character
      for (std::size_t column : {1, 8, 9, 10}) {
        if (length < column - 1 + keyword.size()) continue;
        agree(padded(line_with({{column, keyword}}), length));
        agree(padded(line_with({{column, cut}}), length));
      }
      if (length >= 9) agree(padded(line_with({{9, keyword.substr(0, length - 8)}}), length));
      for (const std::string& end : ends) {
        if (length < end.size()) continue;
        agree(ending_with(end, length));
        if (length >= 8 + keyword.size()) {
          agree(line_with({{9, keyword}, {length - end.size() + 1, end}}));
        }
      }
    }
  }
  RecordProperty("lines", std::to_string(lines));
  EXPECT_GT(lines, 100000u);
}

}  // namespace
}  // namespace kestro
