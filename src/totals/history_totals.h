#pragma once

#include <optional>
#include <string>

#include "files/file_system.h"
#include "files/run_error.h"
#include "totals/history_file.h"
#include "totals/totals_file.h"

namespace kestro {

/// The KESTRO.DAT beside a history is not the one its last record names (one put back
/// from another night, a history from another night or board), or is missing beside a
/// record that names one. `path` is KESTRO.DAT's; `reason` says so in the operator's
/// words, with the ways out.
class TotalsMismatch : public RunError {
 public:
  TotalsMismatch(std::string path, std::string reason)
      : RunError(RunError(ErrorKind::file_failure, FileCall::none, std::move(path))
                     .because(std::move(reason))) {}
};

/// Holds `data_dir`'s KESTRO.DAT to the totals_digest of the history's last record. A
/// history of no records, or whose last record names no totals (written before the
/// column), passes as it is. Throws TotalsMismatch, or what reading KESTRO.DAT throws
/// (a device or a link to nothing in its place: see check_totals_entry). Returns what it
/// read of KESTRO.DAT, where it read it, so that a run under its lock reads it once.
std::optional<StoredTotals> check_history_totals(FileSystem& fs, const std::string& data_dir,
                                                 const History& history);

/// KESTRO.DAT as it is: its bytes and the totals_digest of its numbers.
struct PresentTotals {
  std::string bytes;
  std::string digest;
};

/// Reads `data_dir`'s KESTRO.DAT whole. Fails as opening and loading it do: a missing
/// file with file_not_found, one that ends before its last total with read_past_end.
PresentTotals read_present_totals(FileSystem& fs, const std::string& data_dir);

}  // namespace kestro
