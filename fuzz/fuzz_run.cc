// A whole run over a board held in memory: KESTRO.CFG, the activity log and KESTRO.DAT
// all come from the input. Every run must end with one of the run's exit statuses, with
// no file left open; a run that completed must be able to run again on what it wrote.
//
// Input: a mode byte, a clock byte, a read-size byte (see read_caps), then three parts
// separated by the bytes FF FF: the configuration, the activity log, the totals file.
// Mode bits:
//   1: the configuration is the first part as it stands; otherwise it is a fixed board
//      whose hours-per-day field is the first part (" 24 " when the part is empty)
//   2: the fixed board keeps its files in "d/" (otherwise in the current directory)
//   4: KESTRO.DAT exists (with the third part as its bytes)
//   8: the board runs a second time, on the files the first run left
//  16: the directories that the configured report paths name exist
//  the top three bits: the fixed board's last call day, times 4

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/board_config.h"
#include "driver/config_file.h"
#include "driver/run_statistics.h"
#include "files/run_error.h"
#include "fuzz_support.h"
#include "testing/fixed_clock.h"
#include "testing/memory_file_system.h"
#include "textio/console.h"

namespace kestro::fuzz {
namespace {

/// Counts what the run shows.
class CountingConsole : public Console {
 public:
  void clear_screen() override { ++clears; }
  void write_line(std::string_view) override { ++lines; }
  int clears = 0;
  int lines = 0;
};

std::string fixed_config(const std::string& data_dir, std::string_view hours, int last_day) {
  return "FUZZ BOARD\r\n" + data_dir + "\r\nACT.LOG\r\n" +
         (hours.empty() ? std::string(" 24 ") : std::string(hours)) +
         "\r\nrep/D.TXT\r\nrep/T.TXT\r\nrep/D.ANS\r\nrep/T.ANS\r\n 0 \r\n " +
         std::to_string(last_day) + " \r\n";
}

/// Whether `path` can name a file beside the ones already there: a file system holds no
/// file below another file, and no file and directory of the same name.
bool can_hold_file(MemoryFileSystem& memory, const std::string& path) {
  if (path.empty() || path.back() == '/' || memory.inspect(path).is_directory) return false;
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (memory.exists(path.substr(0, slash))) return false;
  }
  return true;
}

/// Puts one of the board's files where its configuration says, unless that place cannot
/// hold it, or holds the configuration itself (a log named KESTRO.CFG is read as it is).
void put_board_file(MemoryFileSystem& memory, const std::string& path, std::string_view bytes) {
  if (path != kConfigPath && can_hold_file(memory, path)) memory.put(path, std::string(bytes));
}

int run_once(MemoryFileSystem& memory, std::uint8_t caps_seed, Clock& clock) {
  ChoppyFileSystem fs(memory, read_caps(caps_seed));
  CountingConsole console;
  Platform platform{fs, clock, console};
  const int status = run_statistics(platform);
  // KESTRO_FUZZ_VERBOSE=1 shows how each run of a replayed input ended.
  if (std::getenv("KESTRO_FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "run ended with status %d\n", status);
  }
  switch (status) {
    case 0:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
      break;
    default:
      finding("the run ended with a status that is no step's", std::to_string(status));
  }
  check(memory.open_count() == 0, "the run left a file or a lock open");
  check(console.clears == 1, "the screen was not cleared exactly once");
  if (status == 4) {
    check(console.lines == 0, "a header line before the configuration was read");
  } else if (status != 5) {
    check(console.lines == 8, "the header is not eight lines", std::to_string(console.lines));
  }
  return status;
}

}  // namespace
}  // namespace kestro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestro;
  using namespace kestro::fuzz;
  FuzzInput in(data, size);
  const std::uint8_t mode = in.byte();
  const std::uint8_t clock_byte = in.byte();
  const std::uint8_t caps_seed = in.byte();
  const std::string_view cfg_part = in.until("\xff\xff");
  const std::string_view log_part = in.until("\xff\xff");
  const std::string_view dat_part = in.rest();

  MemoryFileSystem memory;
  if (mode & 1) {
    memory.put(kConfigPath, std::string(cfg_part));
  } else {
    memory.put(kConfigPath, fixed_config(mode & 2 ? "d/" : "", cfg_part, (mode >> 5) * 4));
    memory.add_directory("rep");
  }

  // The board's own reading of its configuration says where the other files go.
  bool config_loads = true;
  BoardConfig config;
  try {
    config = load_config(memory);
  } catch (const RunError&) {
    config_loads = false;
  }
  check(memory.open_count() == 0, "load_config left its file open");
  if (config_loads) {
    put_board_file(memory, config.data_dir + config.log_name, log_part);
    if (mode & 4) put_board_file(memory, config.data_dir + "KESTRO.DAT", dat_part);
    if (mode & 16) {
      for (const std::string* path :
           {&config.daily_report_path, &config.todate_report_path, &config.daily_ansi_report_path,
            &config.todate_ansi_report_path}) {
        // The directory of "D/NAME" can exist when a file "D/x" could.
        const std::string directory = directory_of(*path);
        if (!directory.empty() && can_hold_file(memory, directory + "x")) {
          memory.add_directory(directory);
        }
      }
    }
  }

  FixedClock clock(1991, 1 + clock_byte % 12, 1 + (clock_byte / 12) % 28, clock_byte * 337.0);
  const int first = run_once(memory, caps_seed, clock);
  check((first == 4) == !config_loads, "the run and load_config disagree on the configuration");
  if (first == 0) {
    check(memory.exists(config.data_dir + "KESTRO.DAT"), "a completed run left no totals");
  }
  if (mode & 8) {
    const int second = run_once(memory, static_cast<std::uint8_t>(caps_seed * 7), clock);
    // The configuration a completed run rewrote must read back.
    if (first == 0) check(second != 4, "a rewritten configuration does not load");
  }
  return 0;
}
