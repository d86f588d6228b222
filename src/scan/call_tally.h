#pragma once

namespace kestro {

/// The run's counts. The scan fills them from the activity log (the daily figures); in
/// the system-to-date pass the stored running totals are added in, and the sums are
/// stored again. Every counter is a single and grows by exactly 1 per event.
struct CallTally {
  float sysop_paged = 0;
  float bltns_read = 0;
  float ansi_color = 0;
  float change_password = 0;
  float new_users = 0;
  float messages_public = 0;
  float inactive_log_off = 0;
  float calls_2400 = 0;
  float calls_1200 = 0;
  float calls_300 = 0;
  float local_logons = 0;
  float downloaded_files = 0;
  float uploaded_files = 0;
  float external_trans = 0;
  float batch_file_trans = 0;
  float messages_deleted = 0;
  float invalid_2nd_pswd = 0;
  float invalid_password = 0;
  /// Denials that end a call in progress ("Denied Access").
  float denied_access = 0;
  /// Denials while no call is in progress ("Bad Name used").
  float bad_name_used = 0;
  float messages_pvt = 0;
  float bbs_listing_added = 0;
  float change_phone = 0;
  /// Doors run, less one for each phone-number change; may go below 0.
  float door_use = 0;
  float comments = 0;
  /// Connect time in minutes, summed at each log-off.
  double minutes_used = 0;
  /// Changes of the call date's day of the month.
  float call_days = 0;
};

}  // namespace kestro
