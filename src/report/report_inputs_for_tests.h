#pragma once

// Inputs of the report tests only, never of the program (which is why the name says so:
// src/testing cannot hold them, as they are made of the report library's own types): one
// evening's counts on a small board, with every figure worked out by hand in the tests
// that use them.

#include <string>
#include <vector>

#include "report/compute_report_figures.h"
#include "report/report_figures.h"
#include "report/report_settings.h"
#include "scan/call_tally.h"
#include "scan/scan_period.h"
#include "testing/fixed_clock.h"

namespace kestro {

struct ReportInputs {
  ReportSettings settings;
  CallTally tally;
  ScanPeriod period;
  /// Figures as the daily pass finds them at 18:00 on the day of the last call.
  ReportFigures figures() const {
    FixedClock clock(1991, 3, 8, 18 * 3600);
    return compute_report_figures(tally, period, settings, clock);
  }
};

/// 24 calls over one day (period_days 1, hours_factor 4.1666665), 754.5 minutes of use,
/// 12 messages, 10 transfers.
inline ReportInputs evening_on_the_night_owl() {
  ReportInputs in;
  in.settings.bbs_name = "The Night Owl BBS";  // 17 characters: runs of 28 and 30
  in.settings.hours_per_day = 24;
  in.settings.last_call_day = 8;
  in.period = {"03", 7, 91, "03", 8, 91};
  CallTally& t = in.tally;
  t.calls_2400 = 15;
  t.calls_1200 = 6;
  t.calls_300 = 2;
  t.local_logons = 1;
  t.sysop_paged = 3;
  t.ansi_color = 18;
  t.new_users = 3;
  t.bltns_read = 57;
  t.door_use = 9;
  t.invalid_password = 2;
  t.bad_name_used = 1;
  t.invalid_2nd_pswd = 0;
  t.denied_access = 1;
  t.inactive_log_off = 3;
  t.change_password = 1;
  t.bbs_listing_added = 2;
  t.change_phone = 1;
  t.messages_public = 9;
  t.messages_pvt = 2;
  t.comments = 1;
  t.messages_deleted = 3;
  t.downloaded_files = 7;
  t.uploaded_files = 3;
  t.batch_file_trans = 2;
  t.external_trans = 1;
  t.minutes_used = 754.5;
  t.call_days = 1;
  return in;
}

/// The lines joined as a report file holds them, each ended by CR LF.
inline std::string as_file_bytes(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

}  // namespace kestro
