#include "driver/settings_look.h"

#include "driver/board_warnings.h"
#include "driver/file_failure_words.h"
#include "files/run_error.h"

namespace kestro {

SettingsLook look_at_settings(FileSystem& fs) {
  SettingsLook look;
  try {
    SettingsReading settings;
    read_board_settings(fs, settings);
    look.config = settings.config;
  } catch (const RunError& error) {
    // A directory or a device in the file's place is told from a file that may not be read.
    look.reason =
        is_call_failure(error) ? failure_words(fs, error).reason : failure_reason(error.kind());
  }
  return look;
}

}  // namespace kestro
