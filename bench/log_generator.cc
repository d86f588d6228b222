// kestro_loggen: writes a realistic board activity log of about a given size, the same
// bytes for the same seed on every machine and library version.
//
//   kestro_loggen SIZE SEED [FILE] [--tally]
//
// SIZE is a byte count, optionally followed by K, M or G (powers of 1024); the log ends
// with the first whole line that reaches SIZE bytes (line 1 is always written). SEED is
// any unsigned 64-bit number. The log goes to FILE, or to standard output without one.
// With --tally the counts that a scan of the log must arrive at (a board whose
// last_call_day starts at 0) are written to standard error, one "name value" a line.
//
// The log: line 1 names the board's log and carries the start date MM-DD-YY in columns
// 46-53; then one visit after another, day after day. Each event line has an eight
// character time stamp "  HH:MM " before its keyword in column 9. A visit opens with a
// call line ("NAME called at HH:MM on MM-DD-YY - 2400 baud.") or a local log-on line at
// the console, carries some of the caller's events, and ends with "NAME logged off at
// HH:MM", or with a denial of access after failed passwords. Calls at the end of a day
// run past midnight, and a separator line marks each new day. Lines end with CR LF.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "generator_support.h"

namespace {

using kestro::bench::parse_unsigned;
using kestro::bench::Random;

/// Buffered writer that knows how many bytes have gone out and when the log is big enough.
class LogOutput {
 public:
  LogOutput(std::FILE* file, std::uint64_t target) : file_(file), target_(target) {
    buffer_.resize(kBufferSize + kLineRoom);
  }

  void put(std::string_view text) {
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void put(char c) { buffer_[used_++] = c; }
  void put_two_digits(unsigned value) {
    buffer_[used_++] = static_cast<char>('0' + value / 10 % 10);
    buffer_[used_++] = static_cast<char>('0' + value % 10);
  }
  void put_number(unsigned value) {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) buffer_[used_++] = digits[--n];
  }

  /// Ends the current line. Every line is far shorter than kLineRoom, so a line never
  /// runs past the buffer.
  void end_line() {
    buffer_[used_++] = '\r';
    buffer_[used_++] = '\n';
    ++lines_;
    if (written_ + used_ >= target_) full_ = true;
    if (used_ >= kBufferSize) flush();
  }

  bool full() const { return full_; }
  std::uint64_t bytes() const { return written_ + used_; }
  std::uint64_t lines() const { return lines_; }

  void flush() {
    if (used_ == 0) return;
    if (std::fwrite(buffer_.data(), 1, used_, file_) != used_) fail();
    written_ += used_;
    used_ = 0;
  }

  void finish() {
    flush();
    if (std::fflush(file_) != 0) fail();
  }

 private:
  static constexpr std::size_t kBufferSize = 1 << 20;
  static constexpr std::size_t kLineRoom = 512;

  [[noreturn]] void fail() {
    std::fprintf(stderr, "kestro_loggen: write failed: %s\n", std::strerror(errno));
    std::exit(1);
  }

  std::FILE* file_;
  std::uint64_t target_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t lines_ = 0;
  bool full_ = false;
};

/// The calendar of the log: two-digit years, leap years every fourth year.
struct Date {
  unsigned month = 1;
  unsigned day = 1;
  unsigned year = 89;

  unsigned days_in_month() const {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && year % 4 == 0) return 29;
    return kDays[month - 1];
  }
  void next_day() {
    if (++day <= days_in_month()) return;
    day = 1;
    if (++month <= 12) return;
    month = 1;
    year = (year + 1) % 100;
  }
  bool operator==(const Date&) const = default;
};

/// What a scan of the log must count: each line's event, followed through the same call
/// bookkeeping the scanner keeps (start time, log-off time, whether a call is in progress).
struct Tally {
  std::uint64_t sysop_paged = 0, bltns_read = 0, ansi_color = 0, change_password = 0, new_users = 0,
                messages_public = 0, inactive_log_off = 0, calls_2400 = 0, calls_1200 = 0,
                calls_300 = 0, local_logons = 0, downloaded_files = 0, uploaded_files = 0,
                external_trans = 0, batch_file_trans = 0, messages_deleted = 0,
                invalid_2nd_pswd = 0, invalid_password = 0, denied_access = 0, bad_name_used = 0,
                messages_pvt = 0, bbs_listing_added = 0, change_phone = 0, comments = 0;
  std::int64_t door_use = 0;
  std::int64_t minutes_used = 0;
  std::uint64_t call_days = 0;
  unsigned last_call_day = 0;
  bool any_call_date = false;
  Date last_call_date;
  unsigned logon_hour = 0, logon_minute = 0;
  bool in_call = false;
  std::uint64_t midnight_calls = 0;
};

/// The column-9 events a caller's visit can hold, with the weight of each in a visit.
enum class Event {
  requested_chat,
  bulletin,
  ansi_color,
  changed_password,
  new_user,
  public_message,
  no_activity,
  downloaded,
  uploaded,
  external_transfer,
  batch_transfer,
  message_deleted,
  second_password,
  password_failure,
  private_message,
  bbs_listing,
  changed_phone,
  executed_door,
  comment,
  count
};
constexpr unsigned kEventKinds = static_cast<unsigned>(Event::count);

constexpr std::string_view kFirstNames[] = {
    "JOHN",  "MARY",  "DAVID", "SUSAN", "PAUL",  "LINDA",  "MARK",  "KAREN",
    "STEVE", "NANCY", "GARY",  "DONNA", "KEVIN", "SHARON", "BRIAN", "CAROL",
    "RON",   "JUDY",  "TOM",   "ANN",   "JEFF",  "DIANE",  "ED",    "JANET",
};
constexpr std::string_view kLastNames[] = {
    "SMITH",   "JONES",   "MILLER", "DAVIS",  "WILSON", "MOORE", "TAYLOR", "HARRIS",
    "MARTIN",  "WALKER",  "HALL",   "ALLEN",  "YOUNG",  "KING",  "WRIGHT", "HILL",
    "GREEN",   "BAKER",   "NELSON", "CARTER", "PARKER", "EVANS", "TURNER", "COLLINS",
    "EDWARDS", "STEWART", "MORRIS", "ROGERS", "REED",   "COOK",  "BELL",   "MURPHY",
};
constexpr std::string_view kFileStems[] = {
    "GAMES1", "UTIL23", "EDITOR", "CHESS",  "TERM4", "STARS", "BASIC2", "DISKFIX",
    "MENUS",  "SPELL",  "LOTTO",  "ZAPPER", "PAINT", "CLOCK", "FONTS",  "BANNER",
};
constexpr std::string_view kFileExtensions[] = {".ARC", ".ZIP", ".LZH", ".EXE", ".COM", ".TXT"};
constexpr std::string_view kProtocols[] = {" (Xmodem)", " (Ymodem)", " (Zmodem)", " (Kermit)"};
constexpr std::string_view kBoards[] = {
    "THE NIGHT OWL", "DATA HAVEN", "CASTLE ROCK", "THE LIBRARY", "MIDTOWN EXCHANGE",
    "HARBOR LIGHTS", "THE ATTIC",  "SOUTH FORTY", "RIVERSIDE",   "THE GARAGE",
};
constexpr std::string_view kDoors[] = {"TRIVIA",  "EMPIRE", "POKER",
                                       "DRAGONS", "STOCKS", "ONELINERS"};

template <typename T, std::size_t N>
constexpr unsigned count_of(const T (&)[N]) {
  return static_cast<unsigned>(N);
}

class LogWriter {
 public:
  LogWriter(LogOutput& out, std::uint64_t seed) : out_(out), random_(seed) {
    date_.year = 85 + random_.below(8);
    date_.month = 1 + random_.below(12);
    date_.day = 1 + random_.below(28);
    clock_ = 7 * 60 + random_.below(9 * 60);
  }

  const Tally& tally() const { return tally_; }

  void write() {
    write_header();
    for (std::uint64_t visit = 0; !out_.full(); ++visit) write_visit(visit);
  }

 private:
  // ---- time -------------------------------------------------------------------------

  void advance(unsigned minutes) {
    clock_ += minutes;
    while (clock_ >= 24 * 60) {
      clock_ -= 24 * 60;
      date_.next_day();
    }
  }
  unsigned hour() const { return clock_ / 60; }
  unsigned minute() const { return clock_ % 60; }

  void put_time() {
    out_.put_two_digits(hour());
    out_.put(':');
    out_.put_two_digits(minute());
  }
  void put_date(const Date& date) {
    out_.put_two_digits(date.month);
    out_.put('-');
    out_.put_two_digits(date.day);
    out_.put('-');
    out_.put_two_digits(date.year);
  }
  /// Columns 1-8 of an event line: the time stamp.
  void put_stamp() {
    out_.put("  ");
    put_time();
    out_.put(' ');
  }

  // ---- pieces of text ---------------------------------------------------------------

  void put_name() {
    out_.put(kFirstNames[random_.below(count_of(kFirstNames))]);
    out_.put(' ');
    out_.put(kLastNames[random_.below(count_of(kLastNames))]);
  }
  void put_file_name() {
    out_.put(kFileStems[random_.below(count_of(kFileStems))]);
    out_.put(kFileExtensions[random_.below(count_of(kFileExtensions))]);
  }

  // ---- lines ------------------------------------------------------------------------

  void write_header() {
    std::string header = "Activity log of the board begun on";
    header.resize(45, ' ');
    out_.put(header);
    put_date(date_);
    out_.put(" at ");
    put_time();
    out_.end_line();
    separator_date_ = date_;
  }

  void write_separator() {
    out_.put("-------- ");
    put_date(date_);
    out_.put(" --------");
    out_.end_line();
    separator_date_ = date_;
  }

  void write_call_line(unsigned baud) {
    put_stamp();
    out_.put(caller_);
    out_.put(" called at ");
    put_time();
    out_.put(" on ");
    put_date(date_);
    switch (baud) {
      case 2400:
        out_.put(" - 2400 baud.");
        ++tally_.calls_2400;
        break;
      case 1200:
        out_.put(" - 1200 baud.");
        ++tally_.calls_1200;
        break;
      default:
        out_.put(" - 300 baud.");
        ++tally_.calls_300;
        break;
    }
    out_.end_line();
    tally_.logon_hour = hour();
    tally_.logon_minute = minute();
    tally_.last_call_date = date_;
    tally_.any_call_date = true;
    if (tally_.last_call_day != date_.day) {
      ++tally_.call_days;
      tally_.last_call_day = date_.day;
    }
    tally_.in_call = true;
  }

  /// The operator at the console: the time stands 44 characters before the line's end.
  void write_local_logon() {
    static constexpr std::string_view kOperators[] = {"SYSOP", "CO-SYSOP", "SYSOP (TEST)"};
    std::string_view who = kOperators[random_.below(count_of(kOperators))];
    caller_ = who;
    put_stamp();
    out_.put(who);
    for (std::size_t i = who.size(); i < 26; ++i) out_.put(' ');
    out_.put("LOCAL LOG ON");
    out_.end_line();
    ++tally_.local_logons;
    tally_.logon_hour = hour();
    tally_.logon_minute = minute();
    tally_.in_call = true;
  }

  void write_logoff() {
    put_stamp();
    out_.put(caller_);
    out_.put(" logged off at ");
    put_time();
    out_.end_line();
    tally_.in_call = false;
    // The scanner's rule for the minutes of a call, hour by hour.
    unsigned logoff_hour = hour();
    if (tally_.logon_hour > logoff_hour) {
      logoff_hour += 24;
      ++tally_.midnight_calls;
    }
    if (logoff_hour == tally_.logon_hour) {
      tally_.minutes_used += static_cast<std::int64_t>(minute()) - tally_.logon_minute;
    } else {
      tally_.minutes_used += 60 * static_cast<std::int64_t>(logoff_hour - tally_.logon_hour) +
                             minute() - static_cast<std::int64_t>(tally_.logon_minute);
    }
  }

  void write_denial() {
    put_stamp();
    out_.put(caller_);
    out_.put(" denied access at ");
    put_time();
    out_.end_line();
    if (tally_.in_call) {
      ++tally_.denied_access;
      tally_.in_call = false;
    } else {
      ++tally_.bad_name_used;
    }
  }

  void write_event(Event event) {
    put_stamp();
    switch (event) {
      case Event::requested_chat: {
        static constexpr std::string_view kTails[] = {"", " with Sysop", " - no answer"};
        out_.put("Requested CHAT");
        out_.put(kTails[random_.below(count_of(kTails))]);
        ++tally_.sysop_paged;
        break;
      }
      case Event::bulletin:
        out_.put("Bulletin #");
        out_.put_number(1 + random_.below(12));
        out_.put(" read by ");
        out_.put(caller_);
        ++tally_.bltns_read;
        break;
      case Event::ansi_color:
        out_.put(random_.chance(50) ? "ANSI Color graphics selected" : "ANSI Color on");
        ++tally_.ansi_color;
        break;
      case Event::changed_password:
        out_.put("Changed password at ");
        put_time();
        ++tally_.change_password;
        break;
      case Event::new_user:
        out_.put("NEW USER ADDED - ");
        out_.put(caller_);
        ++tally_.new_users;
        break;
      case Event::public_message:
        out_.put("Public message #");
        out_.put_number(next_message_++);
        if (random_.chance(60)) {
          out_.put(" left to ALL");
        } else {
          out_.put(" left to ");
          put_name();
        }
        ++tally_.messages_public;
        break;
      case Event::no_activity:
        out_.put("No activity log off");
        ++tally_.inactive_log_off;
        break;
      case Event::downloaded:
        out_.put("Downloaded ");
        put_file_name();
        out_.put(kProtocols[random_.below(count_of(kProtocols))]);
        out_.put(", ");
        out_.put_number(8 + random_.below(400));
        out_.put(" blocks");
        ++tally_.downloaded_files;
        break;
      case Event::uploaded:
        out_.put("Uploaded ");
        put_file_name();
        out_.put(kProtocols[random_.below(count_of(kProtocols))]);
        out_.put(", ");
        out_.put_number(8 + random_.below(400));
        out_.put(" blocks");
        ++tally_.uploaded_files;
        break;
      case Event::external_transfer:
        out_.put("External file transfer of ");
        put_file_name();
        ++tally_.external_trans;
        break;
      case Event::batch_transfer:
        out_.put("Batch transfer invoked: ");
        out_.put_number(2 + random_.below(8));
        out_.put(" files");
        ++tally_.batch_file_trans;
        break;
      case Event::message_deleted:
        out_.put("Message deleted #");
        out_.put_number(next_message_ - 1 - random_.below(40));
        ++tally_.messages_deleted;
        break;
      case Event::second_password:
        out_.put("Second password incorrect");
        ++tally_.invalid_2nd_pswd;
        break;
      case Event::password_failure:
        out_.put("Password failure - try #");
        out_.put_number(1 + random_.below(3));
        ++tally_.invalid_password;
        break;
      case Event::private_message:
        out_.put("Private message #");
        out_.put_number(next_message_++);
        out_.put(" left to ");
        put_name();
        ++tally_.messages_pvt;
        break;
      case Event::bbs_listing:
        out_.put("Added entry to BBS listing: ");
        out_.put(kBoards[random_.below(count_of(kBoards))]);
        ++tally_.bbs_listing_added;
        break;
      case Event::changed_phone:
        out_.put("Changed phone number to 555-");
        out_.put_two_digits(random_.below(100));
        out_.put_two_digits(random_.below(100));
        ++tally_.change_phone;
        --tally_.door_use;
        break;
      case Event::executed_door:
        out_.put("Executed Door #");
        out_.put_number(1 + random_.below(count_of(kDoors)));
        out_.put(" (");
        out_.put(kDoors[random_.below(count_of(kDoors))]);
        out_.put(")");
        ++tally_.door_use;
        break;
      case Event::comment:
        out_.put("Comment left for Sysop");
        ++tally_.comments;
        break;
      case Event::count:
        break;
    }
    out_.end_line();
  }

  /// An event of a caller's visit, common ones more often than rare ones.
  Event pick_event() {
    struct Weight {
      Event event;
      unsigned weight;
    };
    static constexpr Weight kWeights[] = {
        {Event::bulletin, 20},        {Event::downloaded, 16},     {Event::public_message, 12},
        {Event::private_message, 10}, {Event::executed_door, 10},  {Event::uploaded, 5},
        {Event::message_deleted, 5},  {Event::batch_transfer, 3},  {Event::external_transfer, 3},
        {Event::requested_chat, 3},   {Event::comment, 3},         {Event::ansi_color, 2},
        {Event::changed_password, 1}, {Event::changed_phone, 1},   {Event::bbs_listing, 1},
        {Event::password_failure, 3}, {Event::second_password, 1},
    };
    static constexpr unsigned kTotal = [] {
      unsigned total = 0;
      for (const Weight& w : kWeights) total += w.weight;
      return total;
    }();
    unsigned roll = random_.below(kTotal);
    for (const Weight& w : kWeights) {
      if (roll < w.weight) return w.event;
      roll -= w.weight;
    }
    return Event::bulletin;
  }

  // ---- visits -----------------------------------------------------------------------

  /// One caller's visit. The first visits of every log show each kind of line at least
  /// once (every event, every speed, a local log-on, both kinds of denial, a call that
  /// runs past midnight), so even a small log exercises the whole classifier.
  void write_visit(std::uint64_t visit) {
    // The opening visits, in order: 2400, 1200 and 300 baud, a call that runs past
    // midnight and ends idle, the console, a caller refused twice.
    static constexpr unsigned kFirstKinds[] = {10, 60, 90, 10, 97, 10};
    constexpr std::uint64_t kMidnightVisit = 3;
    constexpr std::uint64_t kRefusedVisit = 5;
    bool past_midnight = visit == kMidnightVisit;
    if (past_midnight) {
      // Wait for the last minutes of the day, then stay on the line into the next.
      unsigned start = 23 * 60 + 48 + random_.below(8);
      advance((start + 24 * 60 - clock_) % (24 * 60));
    } else {
      advance(1 + random_.below(60));
    }
    if (!(date_ == separator_date_)) {
      write_separator();
      if (out_.full()) return;
    }

    caller_.clear();
    caller_ += kFirstNames[random_.below(count_of(kFirstNames))];
    caller_ += ' ';
    caller_ += kLastNames[random_.below(count_of(kLastNames))];

    unsigned kind = random_.below(100);
    if (visit < count_of(kFirstKinds)) kind = kFirstKinds[visit];
    if (kind >= 96) {
      write_local_logon();
    } else {
      write_call_line(kind < 50 ? 2400 : kind < 84 ? 1200 : 300);
    }
    if (out_.full()) return;

    // Two of the events, in table order, in each of the opening visits.
    bool idle_at_end = false;
    for (std::uint64_t shown = 2 * visit; shown < 2 * visit + 2 && shown < kEventKinds; ++shown) {
      Event event = static_cast<Event>(shown);
      if (event == Event::no_activity) {
        idle_at_end = true;
        continue;
      }
      advance(random_.below(2));
      write_event(event);
      if (out_.full()) return;
    }

    // A caller who cannot give the password is shown the door; now and then the board
    // refuses the name given on a second try as well.
    bool refused = random_.chance(4);
    if (visit == kRefusedVisit || (refused && !past_midnight && !idle_at_end)) {
      unsigned failures = 1 + random_.below(3);
      for (unsigned i = 0; i < failures; ++i) {
        advance(random_.below(2));
        write_event(Event::password_failure);
        if (out_.full()) return;
      }
      write_denial();
      if (out_.full()) return;
      if (visit == kRefusedVisit || random_.chance(30)) {
        advance(1);
        write_denial();
      }
      return;
    }

    if (random_.chance(3)) {
      write_event(Event::new_user);
      if (out_.full()) return;
      if (random_.chance(50)) {
        write_event(Event::ansi_color);
        if (out_.full()) return;
      }
    }

    unsigned events = random_.below(9);
    for (unsigned i = 0; i < events; ++i) {
      advance(random_.below(5));
      write_event(pick_event());
      if (out_.full()) return;
    }

    advance(random_.below(8) + (past_midnight ? 15 : 0) +
            (random_.chance(2) ? 30 + random_.below(60) : 0));
    if (random_.chance(3) || idle_at_end) {
      write_event(Event::no_activity);
      if (out_.full()) return;
    }
    write_logoff();
  }

  LogOutput& out_;
  Random random_;
  Tally tally_;
  Date date_;
  Date separator_date_;
  unsigned clock_ = 0;  // minutes since midnight
  unsigned next_message_ = 1000;
  std::string caller_;
};

void print_tally(const Tally& t, const LogOutput& out) {
  auto line = [](const char* name, long long value) {
    std::fprintf(stderr, "%s %lld\n", name, value);
  };
  auto u = [](std::uint64_t v) { return static_cast<long long>(v); };
  line("sysop_paged", u(t.sysop_paged));
  line("bltns_read", u(t.bltns_read));
  line("ansi_color", u(t.ansi_color));
  line("change_password", u(t.change_password));
  line("new_users", u(t.new_users));
  line("messages_public", u(t.messages_public));
  line("inactive_log_off", u(t.inactive_log_off));
  line("calls_2400", u(t.calls_2400));
  line("calls_1200", u(t.calls_1200));
  line("calls_300", u(t.calls_300));
  line("local_logons", u(t.local_logons));
  line("downloaded_files", u(t.downloaded_files));
  line("uploaded_files", u(t.uploaded_files));
  line("external_trans", u(t.external_trans));
  line("batch_file_trans", u(t.batch_file_trans));
  line("messages_deleted", u(t.messages_deleted));
  line("invalid_2nd_pswd", u(t.invalid_2nd_pswd));
  line("invalid_password", u(t.invalid_password));
  line("denied_access", u(t.denied_access));
  line("bad_name_used", u(t.bad_name_used));
  line("messages_pvt", u(t.messages_pvt));
  line("bbs_listing_added", u(t.bbs_listing_added));
  line("change_phone", u(t.change_phone));
  line("door_use", t.door_use);
  line("comments", u(t.comments));
  line("minutes_used", t.minutes_used);
  line("call_days", u(t.call_days));
  line("last_call_day", t.last_call_day);
  if (t.any_call_date) {
    std::fprintf(stderr, "to_date %02u-%02u-%02u\n", t.last_call_date.month, t.last_call_date.day,
                 t.last_call_date.year);
  }
  line("midnight_calls", u(t.midnight_calls));
  line("lines", u(out.lines()));
  line("bytes", u(out.bytes()));
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: kestro_loggen SIZE SEED [FILE] [--tally]\n"
               "  SIZE  bytes, optionally with a K, M or G suffix (powers of 1024)\n"
               "  SEED  unsigned 64-bit number; the same seed gives the same log\n"
               "  FILE  where to write the log (standard output without it)\n"
               "  --tally  write the counts a scan must find to standard error\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> positional;
  bool tally = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tally") == 0) {
      tally = true;
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() < 2 || positional.size() > 3) usage();
  std::uint64_t size = 0;
  std::uint64_t seed = 0;
  if (!parse_unsigned(positional[0], size, true) || !parse_unsigned(positional[1], seed, false))
    usage();

  std::FILE* file = stdout;
  if (positional.size() == 3) {
    file = std::fopen(positional[2], "wb");
    if (file == nullptr) {
      std::fprintf(stderr, "kestro_loggen: cannot create %s: %s\n", positional[2],
                   std::strerror(errno));
      return 1;
    }
  }
  LogOutput out(file, size);
  LogWriter writer(out, seed);
  writer.write();
  out.finish();
  if (file != stdout && std::fclose(file) != 0) {
    std::fprintf(stderr, "kestro_loggen: cannot close %s: %s\n", positional[2],
                 std::strerror(errno));
    return 1;
  }
  if (tally) print_tally(writer.tally(), out);
  return 0;
}
