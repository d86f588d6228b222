#pragma once

#include <span>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "report/report_figures.h"
#include "scan/call_tally.h"
#include "scan/scan_period.h"

namespace kestro {

/// The lines of the ANSI colour report, without their line ends.
std::vector<std::string> ansi_report_lines(const std::string& bbs_name,
                                           const std::string& banner_text, const CallTally& tally,
                                           const ScanPeriod& period, const ReportFigures& figures);

/// Creates (or empties) the file and writes the ANSI report; a file that turns out at its
/// opening to be one of `refused` is left as it was (see FileSystem::open_write).
void write_ansi_report(FileSystem& fs, const std::string& ansi_out_path,
                       std::span<const RefusedFile> refused, const std::string& bbs_name,
                       const std::string& banner_text, const CallTally& tally,
                       const ScanPeriod& period, const ReportFigures& figures);

}  // namespace kestro
