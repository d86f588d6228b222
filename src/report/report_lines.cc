/*
 * Joins the two title lines to a report body and sends the result either to a vector or to a file.
 * The body knows only its sink, so one body serves both ways.
 */
#include "report/report_lines.h"

#include <utility>

#include "files/run_error.h"
#include "report/plain_report.h"
#include "textio/text_writer.h"

namespace kestro {

std::vector<std::string> report_lines(ReportBody body, const std::string& bbs_name,
                                      const std::string& banner_text, const CallTally& tally,
                                      const ScanPeriod& period, const ReportFigures& figures) {
  std::vector<std::string> lines;
  for (std::string& line : title_lines(bbs_name, banner_text, figures)) {
    lines.push_back(std::move(line));
  }
  // The sink refers to the local vector, so a body may call it only while it runs.
  body(tally, period, figures, [&lines](const std::string& line) { lines.push_back(line); });
  return lines;
}

void write_report(FileSystem& fs, const std::string& path, std::span<const RefusedFile> refused,
                  ReportBody body, const std::string& bbs_name, const std::string& banner_text,
                  const CallTally& tally, const ScanPeriod& period, const ReportFigures& figures) {
  // Opened outside the try block, so an error from the opening passes through unchanged.
  TextWriter file = open_for_writing(fs, path, refused);
  try {
    write_title_lines(file, bbs_name, banner_text, figures);
    body(tally, period, figures, [&file](const std::string& line) {
      write_text(file, line);
      end_line(file);
    });
    // Closed inside the try block, so that a RunError from closing also gets the path.
    close_file(file);
  } catch (RunError& error) {
    // A template or a number that fails is a failure of this report.
    error.name_file(path);
    throw;
  }
}

}  // namespace kestro
