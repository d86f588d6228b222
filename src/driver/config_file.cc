#include "driver/config_file.h"

#include "textio/file_replacement.h"
#include "textio/text_reader.h"
#include "textio/text_writer.h"

namespace kestro {

namespace {

void write_text_line(TextWriter& writer, const std::string& text) {
  write_text(writer, text);
  end_line(writer);
}

void write_number_line(TextWriter& writer, float value) {
  write_number(writer, value);
  end_line(writer);
}

}  // namespace

BoardConfig load_config(FileSystem& fs) {
  TextReader reader = open_for_reading(fs, kConfigPath);
  BoardConfig config;
  config.bbs_name = read_text_field(reader);
  config.data_dir = read_text_field(reader);
  config.log_name = read_text_field(reader);
  config.hours_per_day = read_single_field(reader);
  config.daily_report_path = read_text_field(reader);
  config.todate_report_path = read_text_field(reader);
  config.daily_ansi_report_path = read_text_field(reader);
  config.todate_ansi_report_path = read_text_field(reader);
  config.cfg_field9 = read_single_field(reader);
  config.last_call_day = read_single_field(reader);
  // Whatever follows the tenth field is not the board's business.
  close_file(reader);
  return config;
}

void save_config(FileReplacements& files, const BoardConfig& config) {
  files.prepare(kConfigPath, [&](TextWriter& writer) {
    write_text_line(writer, config.bbs_name);
    write_text_line(writer, config.data_dir);
    write_text_line(writer, config.log_name);
    write_number_line(writer, config.hours_per_day);
    write_text_line(writer, config.daily_report_path);
    write_text_line(writer, config.todate_report_path);
    write_text_line(writer, config.daily_ansi_report_path);
    write_text_line(writer, config.todate_ansi_report_path);
    write_number_line(writer, config.cfg_field9);
    write_number_line(writer, config.last_call_day);
  });
}

void save_config(FileSystem& fs, const BoardConfig& config) {
  FileReplacements files(fs);
  save_config(files, config);
  files.put_next_in_place();
}

}  // namespace kestro
