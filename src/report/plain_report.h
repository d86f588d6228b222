#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "report/report_figures.h"
#include "scan/call_tally.h"
#include "scan/scan_period.h"
#include "textio/text_writer.h"

namespace kestro {

/// The lines of the plain report, without their line ends.
std::vector<std::string> plain_report_lines(const std::string& bbs_name,
                                            const std::string& banner_text, const CallTally& tally,
                                            const ScanPeriod& period, const ReportFigures& figures);

/// Creates (or empties) the file and writes the plain report; a file that turns out at its
/// opening to be one of `refused` is left as it was (see FileSystem::open_write).
void write_plain_report(FileSystem& fs, const std::string& plain_out_path,
                        std::span<const RefusedFile> refused, const std::string& bbs_name,
                        const std::string& banner_text, const CallTally& tally,
                        const ScanPeriod& period, const ReportFigures& figures);

/// The board-name and banner title lines that open both reports.
void write_title_lines(TextWriter& file, const std::string& bbs_name,
                       const std::string& banner_text, const ReportFigures& figures);

/// The text of the two title lines (board name, then banner), without their line ends;
/// both reports open with exactly these.
std::array<std::string, 2> title_lines(const std::string& bbs_name, const std::string& banner_text,
                                       const ReportFigures& figures);

}  // namespace kestro
