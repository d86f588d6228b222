#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "report/report_figures.h"
#include "scan/call_tally.h"
#include "scan/scan_period.h"

namespace kestro {

/// Takes each report line as soon as it is made, without its line end.
using LineSink = std::function<void(const std::string&)>;

/// The lines of a report after its two title lines.
using ReportBody = void (*)(const CallTally&, const ScanPeriod&, const ReportFigures&,
                            const LineSink&);

/// A whole report's lines: the two title lines, then the body.
std::vector<std::string> report_lines(ReportBody body, const std::string& bbs_name,
                                      const std::string& banner_text, const CallTally& tally,
                                      const ScanPeriod& period, const ReportFigures& figures);

/// Creates (or empties) the file and writes the report line by line, so that a failure
/// part way leaves the lines before it in the file. A file that turns out at its opening to
/// be one of `refused` is left as it was (see FileSystem::open_write).
void write_report(FileSystem& fs, const std::string& path, std::span<const RefusedFile> refused,
                  ReportBody body, const std::string& bbs_name, const std::string& banner_text,
                  const CallTally& tally, const ScanPeriod& period, const ReportFigures& figures);

}  // namespace kestro
