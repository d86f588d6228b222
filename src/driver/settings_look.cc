#include "driver/settings_look.h"

#include "driver/config_file.h"
#include "driver/failure_explanation.h"
#include "driver/file_failure_words.h"
#include "files/run_error.h"

namespace kestro {

SettingsLook look_at_settings(FileSystem& fs) {
  SettingsLook look;
  try {
    look.config = load_config(fs);
  } catch (const RunError& error) {
    // A directory or a device in the file's place is told from a file that may not be read.
    look.reason = is_call_failure(error)                     ? failure_words(fs, error).reason
                  : error.kind() == ErrorKind::read_past_end ? "ends before its tenth setting"
                  : error.kind() == ErrorKind::misplaced_field
                      ? misplaced_setting_reason(read_settings(fs))
                      : failure_reason(error.kind());
  }
  return look;
}

}  // namespace kestro
