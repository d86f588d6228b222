#pragma once

#include <cstddef>

/// The program's own settings: the figures it runs by that no file of the board sets. Each
/// lives here, in the lowest layer, so that every library reads it from the one place.

namespace kestro {

/// How long a run waits for the locks of its board that others hold, in seconds: after
/// kLockNoticeSeconds of waiting for one it says so, after kLockWaitSeconds of waiting in
/// all it gives up (driver/board_locks.cc).
inline constexpr double kLockNoticeSeconds = 1;
inline constexpr double kLockWaitSeconds = 60;
/// The pauses between two tries at the lock start short and double up to this.
inline constexpr double kLockLongestPause = 0.25;

/// The --history table shows this many nights, the latest ones, unless all are asked for
/// (driver/history_views.cc).
inline constexpr std::size_t kTableNights = 30;
/// The callers' bulletin (--history=ansi) charts this many nights, the latest ones.
inline constexpr std::size_t kBulletinNights = 30;
/// The calls by hour (--history=hours and =ansi-hours) are summed over this many nights,
/// the latest ones (driver/history_hours.cc).
inline constexpr std::size_t kHoursNights = 30;
/// The board's page (--history=html) charts this many nights, the latest ones.
inline constexpr std::size_t kPageNights = 30;

/// The longest row a history may hold: far more than any record or header takes
/// (totals/history_file.cc).
inline constexpr std::size_t kLongestHistoryRow = std::size_t{1} << 16;

}  // namespace kestro
