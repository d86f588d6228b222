// kestro_terse_loggen: writes a board activity log of another mix than kestro_loggen's,
// the same bytes for the same seed on every machine and library version.
//
//   kestro_terse_loggen SIZE SEED [FILE]
//
// SIZE and SEED as for kestro_loggen; the log goes to FILE, or to standard output.
//
// This board keeps a terse log: the time of day in columns 1-5 ("HH:MM", three blanks,
// then the event text from column 9), short event texts with few details, and long
// visits with many events each, so there are far fewer calls for the log's size. Line 1
// carries the start date MM-DD-YY in columns 46-53. A visit opens with a call line
// ("AB called at HH:MM on MM-DD-YY, 1200 baud.") or a 44-character local log-on line and
// ends with "AB logged off at HH:MM" or a denial; visits late in the day run past
// midnight. The first visits show every kind of line. Lines end with CR LF.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "generator_support.h"

namespace {

using kestro::bench::parse_unsigned;
using kestro::bench::Random;

/// The column-9 events, each with its text and its weight in a visit.
struct EventKind {
  std::string_view text;
  unsigned weight;
};
constexpr EventKind kEvents[] = {
    {"Requested CHAT", 2},
    {"Bulletin ", 30},
    {"ANSI Color", 1},
    {"Changed password at ", 1},
    {"NEW USER ADDED", 1},
    {"Public message", 20},
    {"No activity log off", 1},
    {"Downloaded ", 12},
    {"Uploaded ", 4},
    {"External file transfer", 1},
    {"Batch transfer invoked", 1},
    {"Message deleted", 8},
    {"Second password", 1},
    {"Password failure", 2},
    {"Private message", 15},
    {"Added entry to BBS listing", 1},
    {"Changed phone number", 1},
    {"Executed Door ", 10},
    {"Comment left for Sysop", 2},
};
constexpr unsigned kEventKinds = sizeof kEvents / sizeof kEvents[0];

class TerseLog {
 public:
  TerseLog(std::FILE* file, std::uint64_t target, std::uint64_t seed)
      : file_(file), target_(target), random_(seed) {
    year_ = 85 + random_.below(8);
    month_ = 1 + random_.below(12);
    day_ = 1 + random_.below(28);
    clock_ = 8 * 60 + random_.below(8 * 60);
  }

  void write() {
    line_.assign("Terse activity log");
    line_.resize(45, ' ');
    put_date();
    end_line();
    for (unsigned visit = 0; written_ < target_; ++visit) write_visit(visit);
    flush();
  }

 private:
  void put_two(unsigned value) {
    line_ += static_cast<char>('0' + value / 10 % 10);
    line_ += static_cast<char>('0' + value % 10);
  }
  void put_time() {
    put_two(clock_ / 60);
    line_ += ':';
    put_two(clock_ % 60);
  }
  void put_date() {
    put_two(month_);
    line_ += '-';
    put_two(day_);
    line_ += '-';
    put_two(year_);
  }
  void stamp() {
    line_.clear();
    put_time();
    line_ += "   ";
  }
  void end_line() {
    line_ += "\r\n";
    buffer_ += line_;
    written_ += line_.size();
    if (buffer_.size() >= (1u << 20)) flush();
  }
  void flush() {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      std::fprintf(stderr, "kestro_terse_loggen: write failed: %s\n", std::strerror(errno));
      std::exit(1);
    }
    buffer_.clear();
  }
  void advance(unsigned minutes) {
    clock_ += minutes;
    while (clock_ >= 24 * 60) {
      clock_ -= 24 * 60;
      static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      if (++day_ > kDays[month_ - 1] + (month_ == 2 && year_ % 4 == 0)) {
        day_ = 1;
        if (++month_ > 12) {
          month_ = 1;
          year_ = (year_ + 1) % 100;
        }
      }
    }
  }

  void write_event(unsigned kind) {
    stamp();
    line_ += kEvents[kind].text;
    switch (kind) {
      case 1:
      case 17:
        line_ += static_cast<char>('1' + random_.below(9));
        break;
      case 3:
        put_time();
        break;
      case 7:
      case 8:
        line_ += static_cast<char>('A' + random_.below(26));
        line_ += ".ZIP";
        break;
      default:
        break;
    }
    end_line();
  }
  unsigned pick_event() {
    static constexpr unsigned kTotal = [] {
      unsigned total = 0;
      for (const EventKind& e : kEvents) total += e.weight;
      return total;
    }();
    unsigned roll = random_.below(kTotal);
    for (unsigned kind = 0; kind < kEventKinds; ++kind) {
      if (roll < kEvents[kind].weight) return kind;
      roll -= kEvents[kind].weight;
    }
    return 1;
  }

  void write_visit(unsigned visit) {
    // Most visits begin in the day; one in eight begins late and runs past midnight.
    if (visit == 2 || random_.below(8) == 0) {
      advance((23 * 60 + 40 + random_.below(15) + 24 * 60 - clock_) % (24 * 60));
    } else {
      advance(1 + random_.below(90));
    }
    caller_[0] = static_cast<char>('A' + random_.below(26));
    caller_[1] = static_cast<char>('A' + random_.below(26));
    if (visit == 3 || random_.below(40) == 0) {
      // The console: the time stands 43 columns before the end of the line.
      stamp();
      line_ += "SYSOP";
      line_.resize(32, ' ');
      line_ += "LOCAL LOG ON";
      end_line();
    } else {
      static constexpr std::string_view kSpeeds[] = {", 2400 baud.", ", 1200 baud.", ", 300 baud."};
      stamp();
      line_.append(caller_, 2);
      line_ += " called at ";
      put_time();
      line_ += " on ";
      put_date();
      line_ += kSpeeds[visit < 3 ? visit : random_.below(3)];
      end_line();
    }
    if (written_ >= target_) return;

    if (visit == 4 || random_.below(25) == 0) {
      // Refused: a denial ends the call, a second one counts as a bad name.
      stamp();
      line_.append(caller_, 2);
      line_ += " denied access at ";
      put_time();
      end_line();
      if (visit == 4 || random_.below(2) == 0) {
        advance(1);
        stamp();
        line_ += "?? denied access at ";
        put_time();
        end_line();
      }
      return;
    }

    const unsigned events = visit < 2 ? kEventKinds : 10 + random_.below(30);
    for (unsigned i = 0; i < events && written_ < target_; ++i) {
      advance(random_.below(3));
      write_event(visit < 2 ? i : pick_event());
    }
    advance(random_.below(5));
    stamp();
    line_.append(caller_, 2);
    line_ += " logged off at ";
    put_time();
    end_line();
  }

  std::FILE* file_;
  std::uint64_t target_;
  Random random_;
  std::uint64_t written_ = 0;
  std::string line_;
  std::string buffer_;
  char caller_[2] = {'A', 'A'};
  unsigned year_, month_, day_, clock_;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 0;
  std::uint64_t seed = 0;
  if (argc < 3 || argc > 4 || !parse_unsigned(argv[1], size, true) ||
      !parse_unsigned(argv[2], seed, false)) {
    std::fprintf(stderr, "usage: kestro_terse_loggen SIZE SEED [FILE]\n");
    return 2;
  }
  std::FILE* file = argc == 4 ? std::fopen(argv[3], "wb") : stdout;
  if (file == nullptr) {
    std::fprintf(stderr, "kestro_terse_loggen: cannot create %s: %s\n", argv[3],
                 std::strerror(errno));
    return 1;
  }
  TerseLog(file, size, seed).write();
  if (std::fflush(file) != 0 || (file != stdout && std::fclose(file) != 0)) {
    std::fprintf(stderr, "kestro_terse_loggen: write failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
