#include "driver/settings_look.h"

#include "driver/config_file.h"
#include "driver/dry_run_file_system.h"
#include "driver/failure_explanation.h"
#include "driver/file_failure_words.h"
#include "files/run_error.h"

namespace kestro {

SettingsLook look_at_settings(FileSystem& fs) {
  // Through the dry-run file system: it refuses nothing a read needs, writes nowhere, and
  // tells a directory or a device in the file's place from a file that may not be read.
  DryRunFileSystem dry(fs);
  SettingsLook look;
  try {
    look.config = load_config(dry);
  } catch (const RunError& error) {
    look.reason = is_call_failure(error)                     ? failure_words(fs, error).reason
                  : error.kind() == ErrorKind::read_past_end ? "ends before its tenth setting"
                  : error.kind() == ErrorKind::misplaced_field
                      ? misplaced_setting_reason(read_settings(dry))
                      : failure_reason(error.kind());
  }
  return look;
}

}  // namespace kestro
