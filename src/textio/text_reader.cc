#include "textio/text_reader.h"

#include <cstring>
#include <utility>

#include "files/run_error.h"
#include "textio/number_text.h"

namespace kestro {

namespace {
constexpr int kCr = 13;
constexpr int kLf = 10;
}  // namespace

TextReader::TextReader(FileSystem& fs, FileHandle file, const std::string& path)
    : own_file_(std::in_place, fs, file, path) {
  // The file is the reader's from here on: with no memory for its buffer it is closed
  // again (by own_file_), not left open.
  source_ = &*own_file_;
  make_buffer();
}

TextReader::TextReader(ByteSource& source) : source_(&source) { make_buffer(); }

void TextReader::make_buffer() {
  constexpr std::size_t kMemory = kFrontRoom + kBufferSize + kBlockSize;
  memory_.reset(static_cast<char*>(::operator new[](kMemory, std::align_val_t{kBufferAlignment})));
  // The bytes before the buffer, and those past what a refill delivers, are looked at
  // (never used) by the block search for a CR and the classifier; they are given values
  // once here.
  std::memset(memory_.get(), 0, kMemory);
  buffer_ = memory_.get() + kFrontRoom;
}

TextReader::TextReader(TextReader&& other) noexcept
    : own_file_(std::move(other.own_file_)),
      source_(own_file_ ? &*own_file_ : other.source_),
      open_(std::exchange(other.open_, false)),
      ended_(other.ended_),
      met_end_mark_(other.met_end_mark_),
      memory_(std::move(other.memory_)),
      buffer_(std::exchange(other.buffer_, nullptr)),
      buffer_offset_(other.buffer_offset_),
      pos_(std::exchange(other.pos_, 0)),
      len_(std::exchange(other.len_, 0)),
      last_(other.last_) {}

TextReader::~TextReader() {
  if (!open_) return;
  try {
    close();
  } catch (...) {
  }
}

void TextReader::close() {
  if (!open_) return;
  open_ = false;
  if (own_file_) own_file_->close();
}

void TextReader::restart() {
  open_ = true;
  ended_ = false;
  met_end_mark_ = false;
  buffer_offset_ = 0;
  pos_ = 0;
  len_ = 0;
  last_ = kEnd;
}

bool TextReader::refill() {
  if (ended_ || !open_) return false;
  buffer_offset_ += len_;
  pos_ = 0;
  len_ = source_->read(buffer_, kBufferSize);
  // A Ctrl-Z ends the file: the buffer is cut there once, so that no read has to look
  // for it byte by byte.
  if (const void* z = std::memchr(buffer_, kCtrlZ, len_)) {
    len_ = static_cast<std::size_t>(static_cast<const char*>(z) - buffer_);
    ended_ = true;
    met_end_mark_ = true;
  } else if (len_ == 0) {
    ended_ = true;
  }
  return len_ > 0;
}

int TextReader::take() {
  if (pos_ == len_ && !refill()) {
    last_ = kEnd;
    return kEnd;
  }
  last_ = static_cast<unsigned char>(buffer_[pos_++]);
  return last_;
}

void TextReader::give_back() {
  if (last_ != kEnd) --pos_;
  last_ = kEnd;
}

void TextReader::skip_spaces() {
  int c;
  do {
    c = take();
  } while (c == ' ');
  if (c == kEnd) throw RunError(ErrorKind::read_past_end, FileCall::none, source_->name());
  give_back();
}

void TextReader::consume_line_feeds() {
  int c;
  do {
    c = take();
  } while (c == kLf);
  give_back();
}

void TextReader::apply_separator_rule(int c) {
  while (c == ' ' || c == '\t' || c == '"') {
    c = take();
    if (c == kEnd) {
      field_end_ = FieldEnd::end_of_file;
      return;
    }
  }
  field_end_ = FieldEnd::separator;
  if (c == ',') return;
  if (c == kCr) {
    consume_line_feeds();
    return;
  }
  if (c == kLf) {
    int next = take();
    if (next == kCr || next == kLf) {
      consume_line_feeds();
    } else {
      give_back();
    }
    return;
  }
  field_end_ = FieldEnd::same_line;
  give_back();
}

double TextReader::read_number_field() { return parse_number_unskipped(read_number_text()); }

std::string TextReader::read_number_text() {
  skip_spaces();
  std::string field;
  for (;;) {
    int c = take();
    if (c == kEnd) {
      field_end_ = FieldEnd::end_of_file;
      break;
    }
    if (c == ',') {  // consumed, nothing more taken
      field_end_ = FieldEnd::separator;
      break;
    }
    if (c == ' ' || c == kCr || c == kLf) {
      apply_separator_rule(c);
      break;
    }
    field += static_cast<char>(c);
    if (field.size() == kFieldLimit) {
      field_end_ = FieldEnd::limit;
      break;
    }
  }
  return field;
}

std::string TextReader::read_text_field() {
  skip_spaces();
  std::string field;
  int c = take();
  const bool quoted = c == '"';
  if (!quoted) give_back();
  for (;;) {
    if (field.size() == kFieldLimit) {
      field_end_ = FieldEnd::limit;
      return field;
    }
    c = take();
    if (c == kEnd) {
      field_end_ = FieldEnd::end_of_file;
      return field;
    }
    if (quoted ? c == '"' : c == ',' || c == kCr || c == kLf) break;
    field += static_cast<char>(c);
  }
  apply_separator_rule(c);
  return field;
}

std::size_t TextReader::skip_empty_lines() {
  auto none = [](std::string_view) {};
  return take_empty_lines(none);
}

std::string_view TextReader::read_line() {
  const char* start = buffer_ + pos_;
  const std::size_t length = common_line_length(start, len_ - pos_);
  if (length == kNoCommonLine) {
    const std::size_t empty = empty_line_bytes(start, len_ - pos_);
    if (empty == 0) return read_any_line();
    pos_ += empty;
    last_ = kEnd;
    return std::string_view(start, start);  // empty, where it lies
  }
  pos_ += length + 2;
  last_ = kEnd;
  return std::string_view(start, length);
}

std::string_view TextReader::read_any_line() {
  // Any line, common or not: whole lines are found with memchr in the buffer; only a
  // line that runs across a refill is copied into line_. A CR ends the line unless the
  // line's last character so far is an LF.
  std::size_t n = 0;  // characters already copied into line_
  for (;;) {
    if (pos_ == len_ && !refill()) {
      if (n == 0) throw RunError(ErrorKind::read_past_end, FileCall::none, source_->name());
      return std::string_view(line_, n);
    }
    const char* start = buffer_ + pos_;
    std::size_t room = kFieldLimit - n;
    std::size_t avail = len_ - pos_;
    std::size_t span = avail < room ? avail : room;
    const char* cr = static_cast<const char*>(std::memchr(start, kCr, span));
    std::size_t upto = cr ? static_cast<std::size_t>(cr - start) : span;
    if (cr) {
      char before = upto > 0 ? start[upto - 1] : (n > 0 ? line_[n - 1] : '\0');
      if (before == kLf) {
        // An LF right before the CR keeps the CR in the line.
        std::size_t k = upto + 1;
        std::memcpy(line_ + n, start, k);
        n += k;
        pos_ += k;
        last_ = kCr;
        if (n == kFieldLimit) return std::string_view(line_, n);
        continue;
      }
      pos_ += upto + 1;
      while (pos_ < len_ && buffer_[pos_] == kLf) ++pos_;
      last_ = kEnd;
      if (pos_ < len_ && n == 0) return std::string_view(start, upto);
      std::memcpy(line_ + n, start, upto);
      n += upto;
      // The line feeds may go on past the buffer; the line is safe in line_ by now.
      if (pos_ == len_) consume_line_feeds();
      return std::string_view(line_, n);
    }
    std::memcpy(line_ + n, start, span);
    n += span;
    pos_ += span;
    last_ = static_cast<unsigned char>(line_[n - 1]);
    if (n == kFieldLimit) return std::string_view(line_, n);
  }
}

TextReader open_for_reading(FileSystem& fs, const std::string& path) {
  return TextReader(fs, fs.open_read(path), path);
}

void close_file(TextReader& reader) { reader.close(); }

}  // namespace kestro
