/*
 * Lays out the plain text report: two shaded title lines, then sections of counts and percentages
 * set into fixed-width templates. The body is written once, as a function that hands each line to
 * a sink. The same function serves plain_report_lines, which collects the lines, and
 * write_plain_report, which puts them in a file, so the two cannot drift apart. Counts come
 * straight from the tally, while most percentages also need the factors in ReportFigures, so the
 * figures must have been computed from that same tally.
 */
#include "report/plain_report.h"

#include "report/compute_report_figures.h"
#include "report/report_lines.h"
#include "report/shares_and_ratios.h"
#include "textio/template_formatter.h"

namespace kestro {

namespace {

// Byte 176 of the board's character set, a light shade.
constexpr char kShade = '\xB0';
// Byte 205, a double horizontal line.
constexpr char kDoubleLine = '\xCD';

// One space always stands on each side of the text, even where a run is empty. With the runs of a
// 17-character name the line is 28 + 1 + 17 + 1 + 30 = 77 characters, one less than a separator.
std::string framed(const FillRuns& runs, const std::string& text) {
  return std::string(runs.left, kShade) + " " + text + " " + std::string(runs.right, kShade);
}

// The lines after the two titles, each handed on as soon as it is made, so that a failure
// part way leaves the lines before it in the file.
void emit_plain_body(const CallTally& t, const ScanPeriod& p, const ReportFigures& f,
                     const LineSink& sink) {
  // Built once and sent between the sections, since it never changes.
  const std::string separator(78, kDoubleLine);
  sink(separator);
  // Values fill the fields from left to right, so their order must follow the template. Each
  // doubled backslash is one character in the string, which makes the month field three characters
  // wide; an empty month name leaves it blank and keeps the columns in place. 754.5 minutes are
  // 12.575 hours and print as 12.58.
  sink(fill_template("  From \\ \\ ## ##  To \\ \\ ## ##      #########.## Hours of use at ## %",
                     {f.from_month_name, p.from_day, p.from_year, f.to_month_name, p.to_day,
                      p.to_year, hours_used(t), f.use_percent}));
  sink(separator);
  sink("General Call Statistics");
  // The run of # signs sets the width of a number, padded on the left, so adding or dropping one
  // shifts all that follows on the line. With 24 calls the factor is 4.1666665, and 15 calls give
  // 62.4999976, printed as 62.
  sink(fill_template("      2400 baud calls:#######  ###%             SysOp Paged #########",
                     {t.calls_2400, call_share(t.calls_2400, f), t.sysop_paged}));
  // ANSI Color and New Users are also measured against all calls, but are not part of that total.
  // The shares on the right therefore do not add up to 100 with those on the left.
  sink(fill_template(
      "      1200 baud calls:#######  ###%             ANSI Color###########  ###%",
      {t.calls_1200, call_share(t.calls_1200, f), t.ansi_color, call_share(t.ansi_color, f)}));
  sink(fill_template(
      "       300 baud calls:#######  ###%             New Users############  ###%",
      {t.calls_300, call_share(t.calls_300, f), t.new_users, call_share(t.new_users, f)}));
  sink(fill_template("         Local logons:#######  ###%             Bltns Read###########",
                     {t.local_logons, call_share(t.local_logons, f), t.bltns_read}));
  // The sum of the four counts above it on the left: 15 + 6 + 2 + 1 = 24.
  sink(fill_template("          TOTAL calls:#######                   Doors Use############",
                     {total_of_calls(t), t.door_use}));
  sink(separator);
  sink("Problem/Special Call Statistics");
  sink(fill_template("  Invalid Password###########  ###%             Bad Name used########  ###%",
                     {t.invalid_password, call_share(t.invalid_password, f), t.bad_name_used,
                      call_share(t.bad_name_used, f)}));
  sink(fill_template("  Invalid 2nd Pswd###########  ###%             Denied Access########  ###%",
                     {t.invalid_2nd_pswd, call_share(t.invalid_2nd_pswd, f), t.denied_access,
                      call_share(t.denied_access, f)}));
  sink(fill_template("  InActive Log Off###########  ###%             Change Password######",
                     {t.inactive_log_off, call_share(t.inactive_log_off, f), t.change_password}));
  sink(fill_template("  BBS listing added##########                   Change Phone#########",
                     {t.bbs_listing_added, t.change_phone}));
  sink(separator);
  sink("Message Statistics");
  sink(fill_template("     Messages Public#########  ###%             Messages Pvt#########  ###%",
                     {t.messages_public, message_share(t.messages_public, f), t.messages_pvt,
                      message_share(t.messages_pvt, f)}));
  // Deleted messages are measured against total_messages but not counted in it. With 9 public, 2
  // private and 1 comment the total is 12, so 3 deleted ones show as 25 %, and a large clean-up
  // can pass 100 %.
  sink(fill_template("     Messages Deleted########  ###%             Comments#############  ###%",
                     {t.messages_deleted, message_share(t.messages_deleted, f), t.comments,
                      message_share(t.comments, f)}));
  sink(separator);
  sink("File Statistics");
  // These two percentages set downloads and uploads against each other, not against their sum: 7
  // to 3 gives 233 % and 3 to 7 gives 43 %. They can run well past 100, hence the fourth place.
  // The line after this one goes back to shares of total_transfers, where 2 of 10 give 20 %.
  sink(fill_template("     Downloaded Files######## ####%             Uploaded Files####### ####%",
                     {t.downloaded_files, download_ratio(t), t.uploaded_files, upload_ratio(t)}));
  // "Externat Trans" is the label this report has always carried.
  sink(fill_template("     Batch File Trans########  ###%             Externat Trans#######  ###%",
                     {t.batch_file_trans, transfer_share(t.batch_file_trans, f), t.external_trans,
                      transfer_share(t.external_trans, f)}));
  sink(separator);
}

}  // namespace

std::array<std::string, 2> title_lines(const std::string& bbs_name, const std::string& banner_text,
                                       const ReportFigures& figures) {
  // The board name's runs come from figures.title_pad, not from the name passed in, so the figures
  // must have been computed for this same name. The banner's runs come from its own length.
  return {framed(board_title_runs(figures), bbs_name),
          framed(banner_title_runs(banner_text.size()), banner_text)};
}

void write_title_lines(TextWriter& file, const std::string& bbs_name,
                       const std::string& banner_text, const ReportFigures& figures) {
  for (const std::string& line : title_lines(bbs_name, banner_text, figures)) {
    write_text(file, line);
    end_line(file);
  }
}

std::vector<std::string> plain_report_lines(const std::string& bbs_name,
                                            const std::string& banner_text, const CallTally& tally,
                                            const ScanPeriod& period,
                                            const ReportFigures& figures) {
  return report_lines(emit_plain_body, bbs_name, banner_text, tally, period, figures);
}

void write_plain_report(FileSystem& fs, const std::string& plain_out_path,
                        std::span<const RefusedFile> refused, const std::string& bbs_name,
                        const std::string& banner_text, const CallTally& tally,
                        const ScanPeriod& period, const ReportFigures& figures) {
  write_report(fs, plain_out_path, refused, emit_plain_body, bbs_name, banner_text, tally, period,
               figures);
}

}  // namespace kestro
