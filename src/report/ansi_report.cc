#include "report/ansi_report.h"

#include "report/plain_report.h"
#include "report/report_lines.h"
#include "report/shares_and_ratios.h"
#include "textio/template_formatter.h"

namespace kestro {

namespace {

// A colour sequence, then a rule of 78 double horizontal lines (byte 205).
std::string coloured_rule(const char* colour) { return colour + std::string(78, '\xCD'); }

// The lines after the two titles, in the plain report's order and with its values. Colour
// sequences stand in front of labels and numbers, cursor moves in place of the plain
// report's runs of spaces, and some fields are narrower; the last line resets the caller's
// terminal.
void emit_ansi_body(const CallTally& t, const ScanPeriod& p, const ReportFigures& f,
                    const LineSink& sink) {
  sink(coloured_rule("\x1B[32m"));
  // A backslash pair with the space between is a text field of three places, as wide as "Mar".
  // Values fill the fields from left to right, so the list has to keep the template's order.
  sink(
      fill_template("\x1B[1;34mFrom \\ \\ ## ##  To \\ \\ ## ##"
                    "\x1B[8C#######.## Hours of use at ## %",
                    {f.from_month_name, p.from_day, p.from_year, f.to_month_name, p.to_day,
                     p.to_year, hours_used(t), f.use_percent}));
  sink(coloured_rule("\x1B[0;32;40m"));
  sink("\x1B[1mGeneral Call Statistics");
  // From here to the message lines the left number ends in column 29 and the right label starts in
  // column 49: 6 + 16 + 7 = 29, then 6 for the share and 13 skipped. A changed label, field or
  // cursor move needs a matching change beside it.
  sink(
      fill_template("\x1B[6C\x1B[36m2400 baud calls:\x1B[32m#######  ###%"
                    "\x1B[13CSysOp Paged\x1B[36m##########",
                    {t.calls_2400, call_share(t.calls_2400, f), t.sysop_paged}));
  // The label sets no colour of its own and shows in the cyan left by the number ending the line
  // above; the next two lines start the same way.
  sink(fill_template(
      "\x1B[6C1200 baud calls:\x1B[32m#######  ###%"
      "\x1B[13CANSI Color  \x1B[36m#########  ###%",
      {t.calls_1200, call_share(t.calls_1200, f), t.ansi_color, call_share(t.ansi_color, f)}));
  sink(fill_template(
      "\x1B[7C300 baud calls:\x1B[32m#######  ###%"
      "\x1B[13C\x1B[34mNew Users\x1B[36m############  ###%",
      {t.calls_300, call_share(t.calls_300, f), t.new_users, call_share(t.new_users, f)}));
  sink(
      fill_template("\x1B[9CLocal Logons:\x1B[32m#######  ###%"
                    "\x1B[13CBltns Read\x1B[36m###########",
                    {t.local_logons, call_share(t.local_logons, f), t.bltns_read}));
  // No share is printed here, so the cursor move is 19 instead of 13, making up the 6 columns of "
  // ###%".
  sink(
      fill_template("\x1B[10C\x1B[32mTOTAL Calls:\x1B[37m#######"
                    "\x1B[19C\x1B[32mDoor Use\x1B[36m#############",
                    {total_of_calls(t), t.door_use}));
  // The leading 0 also ends the boldness set at the first heading, so the next label is plain blue
  // until the 1 in the line after it turns bold on again.
  sink(coloured_rule("\x1B[0;31;40m"));
  // Shown in the red that the rule above set.
  sink("Problem/Special Call Statistics");
  sink(
      fill_template("\x1B[34m  Invalid Password\x1B[31m###########  ###%"
                    "\x1B[13C\x1B[34mBad Name Used\x1B[31m########  ###%",
                    {t.invalid_password, call_share(t.invalid_password, f), t.bad_name_used,
                     call_share(t.bad_name_used, f)}));
  sink(
      fill_template("\x1B[1;34m  Invalid 2nd Pswd\x1B[31m###########  ###%"
                    "\x1B[13C\x1B[34mDenied Access  \x1B[31m######  ###%",
                    {t.invalid_2nd_pswd, call_share(t.invalid_2nd_pswd, f), t.denied_access,
                     call_share(t.denied_access, f)}));
  sink(
      fill_template("\x1B[34m  InActive Log Off\x1B[31m###########  ###%"
                    "\x1B[13C\x1B[34mChange Password\x1B[31m######",
                    {t.inactive_log_off, call_share(t.inactive_log_off, f), t.change_password}));
  sink(
      fill_template("\x1B[34m  BBS listing added\x1B[31m##########"
                    "\x1B[19C\x1B[34mChange Phone\x1B[31m#########",
                    {t.bbs_listing_added, t.change_phone}));
  sink(coloured_rule("\x1B[32m"));
  sink("\x1B[0;32;40mMessage Statistics");
  // Shares are of public, private and comment messages together. With 9, 2 and 1 the total is 12,
  // giving 75%, 17% and 8%; deleted messages are outside that total, so 3 of them add a further
  // 25%.
  sink(
      fill_template("\x1B[5C\x1B[1mMessages Public \x1B[31m########  ###%"
                    "\x1B[13C\x1B[32mMessages Pvt  \x1B[31m#######  ###%",
                    {t.messages_public, message_share(t.messages_public, f), t.messages_pvt,
                     message_share(t.messages_pvt, f)}));
  sink(
      fill_template("\x1B[5C\x1B[32mMessages Deleted\x1B[31m########  ###%"
                    "\x1B[13C\x1B[32mComments\x1B[31m#############  ###%",
                    {t.messages_deleted, message_share(t.messages_deleted, f), t.comments,
                     message_share(t.comments, f)}));
  sink(coloured_rule("\x1B[34m"));
  sink("\x1B[0;34;40mFile Statistics");
  // These two are ratios of one count to the other, not shares of a total: 7 down and 3 up give
  // 233% and 43%. Since they can pass 100, the field has four places.
  sink(
      fill_template("\x1B[5C\x1B[31m Downloaded Files\x1B[0;31;40m######## ####%"
                    "\x1B[13C\x1B[1;32mUploaded Files\x1B[0;35;40m####### ####%",
                    {t.downloaded_files, download_ratio(t), t.uploaded_files, upload_ratio(t)}));
  // Here the base is downloads plus uploads, so 2 batch transfers against 7 + 3 files show as 20%.
  sink(
      fill_template("\x1B[5C\x1B[31m Batch File Trans\x1B[0;31;40m########  ###%"
                    "\x1B[13C\x1B[1;32mExternal Trans\x1B[0;35;40m#######  ###%",
                    {t.batch_file_trans, transfer_share(t.batch_file_trans, f), t.external_trans,
                     transfer_share(t.external_trans, f)}));
  sink(coloured_rule("\x1B[1;34m"));
  sink("\x1B[0m");
}

}  // namespace

std::vector<std::string> ansi_report_lines(const std::string& bbs_name,
                                           const std::string& banner_text, const CallTally& tally,
                                           const ScanPeriod& period, const ReportFigures& figures) {
  return report_lines(emit_ansi_body, bbs_name, banner_text, tally, period, figures);
}

void write_ansi_report(FileSystem& fs, const std::string& ansi_out_path,
                       std::span<const RefusedFile> refused, const std::string& bbs_name,
                       const std::string& banner_text, const CallTally& tally,
                       const ScanPeriod& period, const ReportFigures& figures) {
  write_report(fs, ansi_out_path, refused, emit_ansi_body, bbs_name, banner_text, tally, period,
               figures);
}

}  // namespace kestro
