#pragma once

namespace kestro {

/// The one line that opens the console header and the second title line of every report.
inline constexpr const char* kBannerText = "KESTRO Activity Log Statistics";

}  // namespace kestro
