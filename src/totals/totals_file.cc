#include "totals/totals_file.h"

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "commit/file_replacement.h"
#include "files/run_error.h"
#include "scan/log_digest.h"
#include "textio/number_text.h"
#include "textio/text_reader.h"
#include "textio/text_writer.h"

namespace kestro {

namespace {

using Counter = float CallTally::*;

// Line 1 of KESTRO.DAT: the calls and the log-on events, fields 1 to 14.
constexpr std::array<Counter, 14> kLine1 = {
    &CallTally::local_logons,     &CallTally::calls_2400,       &CallTally::calls_1200,
    &CallTally::calls_300,        &CallTally::sysop_paged,      &CallTally::ansi_color,
    &CallTally::new_users,        &CallTally::door_use,         &CallTally::invalid_2nd_pswd,
    &CallTally::inactive_log_off, &CallTally::invalid_password, &CallTally::change_password,
    &CallTally::denied_access,    &CallTally::bad_name_used,
};

// Line 2: messages and file transfers, fields 15 to 22.
constexpr std::array<Counter, 8> kLine2 = {
    &CallTally::messages_public,  &CallTally::messages_deleted, &CallTally::messages_pvt,
    &CallTally::comments,         &CallTally::downloaded_files, &CallTally::uploaded_files,
    &CallTally::batch_file_trans, &CallTally::external_trans,
};

// Line 3 after call_days and minutes_used: fields 28 to 30.
constexpr std::array<Counter, 3> kLine3Counters = {
    &CallTally::bbs_listing_added,
    &CallTally::change_phone,
    &CallTally::bltns_read,
};

// Compares member pointers, not values, so it needs no tally and can run at compile time.
template <std::size_t N>
constexpr int places_in(const std::array<Counter, N>& line, Counter counter) {
  int places = 0;
  for (Counter field : line) places += field == counter ? 1 : 0;
  return places;
}

/// Each counter of the tally has exactly one field in the file.
constexpr bool holds_every_counter_once() {
  for (const TallyCounter& counter : kTallyCounters) {
    const int places = places_in(kLine1, counter.field) + places_in(kLine2, counter.field) +
                       places_in(kLine3Counters, counter.field);
    if (places != 1) return false;
  }
  // The loop alone would miss a table entry that is no event counter, such as call_days. The sizes
  // catch it: 14 + 8 + 3 = 25 fields must match the number of counters.
  return kLine1.size() + kLine2.size() + kLine3Counters.size() == kTallyCounters.size();
}
static_assert(holds_every_counter_once(), "the file holds every event counter of the tally once");

// A single plus a single, added in double and stored back as a single.
float add_single(float current, float prior) {
  // A single holds whole numbers exactly only up to 16777216. Adding 1 to that gives 16777217 in
  // double, which goes back to 16777216 when stored, so a counter raised by ones stops there.
  return static_cast<float>(static_cast<double>(current) + static_cast<double>(prior));
}

// The file's 30 numbers in file order, each handed to `each` as the field that holds it (a
// single, or minutes_used's double). The spare text stands between the line-2 numbers and
// the rest of line 3.
constexpr std::size_t kBeforeSpareText = kLine1.size() + kLine2.size();
template <typename Counts, typename Period, typename Spare, typename Each>
void each_number(Counts& counts, Period& period, Spare& spare_total, Each each) {
  for (Counter field : kLine1) each(counts.*field);
  for (Counter field : kLine2) each(counts.*field);
  each(period.from_day);
  each(period.from_year);
  each(counts.call_days);
  each(counts.minutes_used);
  for (Counter field : kLine3Counters) each(counts.*field);
  each(spare_total);
}

/// A number as the totals file gives it back once written: its one text form, read again
/// (a single rounded to a single again).
double as_read_back(double value) { return parse_number(number_text(value)); }
float as_read_back(float value) { return static_cast<float>(parse_number(number_text(value))); }

}  // namespace

std::string totals_digest(const PriorTotals& prior, const ScanPeriod& period) {
  std::array<double, 30> numbers{};
  std::size_t n = 0;
  each_number(prior.counts, period, prior.spare_total,
              [&](double number) { numbers[n++] = number; });
  std::string bytes;
  for (double number : numbers) {
    const auto bits = std::bit_cast<std::uint64_t>(number == 0 ? 0.0 : number);
    for (int shift = 56; shift >= 0; shift -= 8) {
      bytes += static_cast<char>(static_cast<unsigned char>(bits >> shift));
    }
  }
  LogDigest digest;
  digest.add(bytes);
  return digest.hex();
}

std::string totals_digest_of(TextReader& reader) {
  const StoredTotals stored = read_totals(reader);
  return totals_digest(stored.prior, stored.period);
}

std::string stored_start_month(std::string_view from_month_text) {
  std::string_view text = from_month_text;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty() || text.size() > 2) return "";
  int month = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return "";
    month = month * 10 + (c - '0');
  }
  if (month < 1 || month > 12) return "";
  return {static_cast<char>('0' + month / 10), static_cast<char>('0' + month % 10)};
}

bool holds_start_month(std::string_view spare_text) {
  return spare_text.size() == 2 && stored_start_month(spare_text) == spare_text;
}

TextReader open_totals(FileSystem& fs, const std::string& data_dir) {
  // The two parts are joined with nothing between them, so data_dir has to bring any separator the
  // path needs.
  return open_for_reading(fs, data_dir + kTotalsFileName);
}

PathInfo check_totals_entry(FileSystem& fs, const std::string& data_dir, const PathInfo* entry) {
  const std::string path = data_dir + kTotalsFileName;
  // An entry that is no link is what it leads to.
  const bool no_link = entry && !entry->is_link;
  PathInfo info = no_link ? *entry : fs.inspect(path);
  if (info.exists && !info.is_regular) {
    throw RunError(ErrorKind::access_denied, FileCall::none, path);
  }
  if (!info.exists && !no_link && fs.resolve_links(path) != path) {
    throw RunError(ErrorKind::path_not_found, FileCall::none, path);
  }
  return info;
}

StoredTotals read_totals(TextReader& reader) {
  StoredTotals stored;
  std::size_t n = 0;
  each_number(stored.prior.counts, stored.period, stored.prior.spare_total, [&](auto& number) {
    if (n++ == kBeforeSpareText) stored.spare_text = read_text_field(reader);
    number = static_cast<std::remove_reference_t<decltype(number)>>(read_number_field(reader));
  });
  close_file(reader);
  return stored;
}

void take_totals(StoredTotals stored, PriorTotals& prior, ScanPeriod& period,
                 TotalsExtras& extras) {
  prior = stored.prior;
  period.from_day = stored.period.from_day;
  period.from_year = stored.period.from_year;
  // A file made before the month was stored, or whose text was set by hand to something
  // else, keeps the month of this log's first line.
  if (holds_start_month(stored.spare_text)) period.from_month_text = stored.spare_text;
  extras.spare_text = std::move(stored.spare_text);
}

void load_totals(TextReader& reader, PriorTotals& prior, ScanPeriod& period, TotalsExtras& extras) {
  // Everything is read before anything is stored, so a short file changes nothing.
  take_totals(read_totals(reader), prior, period, extras);
}

// Adds in place and leaves prior as it is, so a second call would count the old totals twice. With
// 12 calls now and 30 before, the tally holds 42 afterwards.
void merge_totals(const PriorTotals& prior, CallTally& tally, TotalsExtras& extras) {
  for (const TallyCounter& counter : kTallyCounters) {
    tally.*counter.field = add_single(tally.*counter.field, prior.counts.*counter.field);
  }
  tally.call_days = add_single(tally.call_days, prior.counts.call_days);
  // The minutes are added without the cast to single that the counters go through.
  tally.minutes_used = tally.minutes_used + prior.counts.minutes_used;
  extras.spare_total = add_single(extras.spare_total, prior.spare_total);
}

std::string save_totals(FileReplacements& files, const std::string& data_dir,
                        const CallTally& tally, const ScanPeriod& period,
                        const TotalsExtras& extras) {
  files.prepare(data_dir + kTotalsFileName, [&](TextWriter& writer) {
    std::size_t n = 0;
    each_number(tally, period, extras.spare_total, [&](double number) {
      if (n == kLine1.size() || n == kBeforeSpareText) end_line(writer);
      if (n == kBeforeSpareText) write_text_field(writer, extras.spare_text);
      if (n != 0 && n != kLine1.size()) write_text(writer, ",");
      write_number(writer, number);
      ++n;
    });
    end_line(writer);
  });
  PriorTotals written{tally, extras.spare_total};
  ScanPeriod written_period = period;
  each_number(written.counts, written_period, written.spare_total,
              [](auto& number) { number = as_read_back(number); });
  return totals_digest(written, written_period);
}

}  // namespace kestro
