#include "scan/classify_line.h"

#include <cstddef>
#include <cstring>
#include <string_view>

#include "scan/call_timing.h"

namespace kestro {

namespace {

/// Column 9 is index 8: columns 1-8 are the line's prefix.
constexpr std::size_t kEventIndex = 8;

/// Whether `keyword` stands in full at `index`. The keywords are constants, so the
/// comparison is a fixed-length compare the compiler turns into a few word loads.
inline bool holds_at(std::string_view line, std::size_t index, std::string_view keyword) {
  return line.size() >= index + keyword.size() &&
         std::memcmp(line.data() + index, keyword.data(), keyword.size()) == 0;
}

inline bool ends_with(std::string_view line, std::string_view keyword) {
  return line.size() >= keyword.size() && std::memcmp(line.data() + line.size() - keyword.size(),
                                                      keyword.data(), keyword.size()) == 0;
}

/// The events recognised by their text from column 9.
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

/// The column-9 event of a line. No keyword is the start of another, so a line holds at
/// most one of them, and the character in column 9 leaves at most three to compare.
Event column9_event(std::string_view line) {
  if (line.size() <= kEventIndex) return Event::none;
  auto is = [line](std::string_view keyword) { return holds_at(line, kEventIndex, keyword); };
  switch (line[kEventIndex]) {
    case 'A':
      if (is("ANSI Color")) return Event::ansi_color;
      if (is("Added entry to BBS listing")) return Event::bbs_listing_added;
      break;
    case 'B':
      if (is("Bulletin")) return Event::bulletin;
      if (is("Batch transfer invoked")) return Event::batch_transfer;
      break;
    case 'C':
      if (is("Changed password at")) return Event::changed_password;
      if (is("Changed phone number")) return Event::changed_phone;
      if (is("Comment left for Sysop")) return Event::comment;
      break;
    case 'D':
      if (is("Downloaded")) return Event::downloaded;
      break;
    case 'E':
      if (is("External file transfer")) return Event::external_transfer;
      if (is("Executed Door")) return Event::door;
      break;
    case 'M':
      if (is("Message deleted")) return Event::message_deleted;
      break;
    case 'N':
      if (is("NEW USER ADDED")) return Event::new_user;
      if (is("No activity log off")) return Event::inactive_log_off;
      break;
    case 'P':
      if (is("Public message")) return Event::public_message;
      if (is("Password failure")) return Event::password_failure;
      if (is("Private message")) return Event::private_message;
      break;
    case 'R':
      if (is("Requested CHAT")) return Event::sysop_paged;
      break;
    case 'S':
      if (is("Second password")) return Event::second_password;
      break;
    case 'U':
      if (is("Uploaded")) return Event::uploaded;
      break;
    default:
      break;
  }
  return Event::none;
}

/// A log-off line ends with "logged off at" and the six characters of the time.
bool is_logoff(std::string_view line) {
  return line.size() > 19 && line[line.size() - 19] == 'l' &&
         holds_at(line, line.size() - 19, "logged off at");
}

/// A denial ends with "denied access at" and the six characters of the time; a line
/// too short for that is looked at from its start.
bool is_denial(std::string_view line) {
  const std::size_t index = line.size() >= 22 ? line.size() - 22 : 0;
  return line.size() >= 16 && line[index] == 'd' && holds_at(line, index, "denied access at");
}

void start_call(std::string_view line, CallTally& tally, CallState& call, ScanPeriod& period,
                float& last_call_day) {
  read_call_start(line, call, tally, period, last_call_day);
  call.in_call = 1;
}

}  // namespace

void classify_line(std::string_view log_line, CallTally& tally, CallState& call, ScanPeriod& period,
                   float& last_call_day) {
  const Event event = column9_event(log_line);

  // The first seven events settle a line before anything at its end is looked at.
  switch (event) {
    case Event::sysop_paged:
      tally.sysop_paged += 1;
      return;
    case Event::bulletin:
      tally.bltns_read += 1;
      return;
    case Event::ansi_color:
      tally.ansi_color += 1;
      return;
    case Event::changed_password:
      tally.change_password += 1;
      return;
    case Event::new_user:
      tally.new_users += 1;
      return;
    case Event::public_message:
      tally.messages_public += 1;
      return;
    case Event::inactive_log_off:
      tally.inactive_log_off += 1;
      return;
    default:
      break;
  }

  // Call lines end with the connect speed; the three speeds share their last eight
  // characters, so most lines are turned away by one comparison.
  if (!log_line.empty()) {
    const char last = log_line.back();
    if (last == '.' && ends_with(log_line, "00 baud.")) {
      if (ends_with(log_line, "2400 baud.")) {
        tally.calls_2400 += 1;
        start_call(log_line, tally, call, period, last_call_day);
        return;
      }
      if (ends_with(log_line, "1200 baud.")) {
        tally.calls_1200 += 1;
        start_call(log_line, tally, call, period, last_call_day);
        return;
      }
      if (ends_with(log_line, "300 baud.")) {
        tally.calls_300 += 1;
        start_call(log_line, tally, call, period, last_call_day);
        return;
      }
    } else if (last == 'N' && ends_with(log_line, "LOCAL LOG ON")) {
      tally.local_logons += 1;
      // The end-relative time first, so that a "called at" in the line overrides it.
      read_local_logon_time(log_line, call);
      start_call(log_line, tally, call, period, last_call_day);
      return;
    }
  }

  // A log-off line is counted on: its event text may still be a transfer or a deletion.
  if (is_logoff(log_line)) {
    call.in_call = 0;
    read_logoff_time(log_line, call);
    add_call_minutes(call, tally);
  }

  switch (event) {
    case Event::downloaded:
      tally.downloaded_files += 1;
      break;
    case Event::uploaded:
      tally.uploaded_files += 1;
      break;
    case Event::external_transfer:
      tally.external_trans += 1;
      return;
    case Event::batch_transfer:
      tally.batch_file_trans += 1;
      return;
    case Event::message_deleted:
      tally.messages_deleted += 1;
      break;
    case Event::second_password:
      tally.invalid_2nd_pswd += 1;
      return;
    case Event::password_failure:
      tally.invalid_password += 1;
      return;
    default:
      break;
  }

  // The first denial after a call line ends that call; any other denial is a caller
  // trying names while no call is in progress.
  if (is_denial(log_line)) {
    if (call.in_call == 1) {
      tally.denied_access += 1;
      call.in_call = 0;
    } else {
      tally.bad_name_used += 1;
    }
    return;
  }

  switch (event) {
    case Event::private_message:
      tally.messages_pvt += 1;
      break;
    case Event::bbs_listing_added:
      tally.bbs_listing_added += 1;
      break;
    case Event::changed_phone:
      // `door_use` counts doors run less phone-number changes, so it may go below 0.
      tally.change_phone += 1;
      tally.door_use -= 1;
      break;
    case Event::door:
      tally.door_use += 1;
      break;
    case Event::comment:
      tally.comments += 1;
      break;
    default:
      break;
  }
}

}  // namespace kestro
