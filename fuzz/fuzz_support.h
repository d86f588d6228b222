#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "files/forwarding_file_system.h"
#include "testing/memory_file_system.h"

namespace kestro::fuzz {

/// A broken promise of the code under test: reported and turned into a crash, so that
/// the fuzzer keeps the input.
[[noreturn]] inline void finding(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "FINDING: %s", what);
  if (!detail.empty()) {
    std::fputs(" [", stderr);
    for (unsigned char c : detail) {
      if (c >= 32 && c < 127 && c != '\\') {
        std::fputc(c, stderr);
      } else {
        std::fprintf(stderr, "\\x%02x", c);
      }
    }
    std::fputc(']', stderr);
  }
  std::fputc('\n', stderr);
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) finding(what, detail);
}

/// The fuzzer's input taken front to back; past its end every byte reads as 0.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::size_t left() const { return size_ - pos_; }
  std::uint8_t byte() { return empty() ? 0 : static_cast<std::uint8_t>(data_[pos_++]); }
  /// Up to `n` bytes.
  std::string_view bytes(std::size_t n) {
    if (n > left()) n = left();
    std::string_view out(data_ + pos_, n);
    pos_ += n;
    return out;
  }
  /// The bytes up to the next `separator` (which is consumed) or to the end.
  std::string_view until(std::string_view separator) {
    std::string_view rest(data_ + pos_, left());
    std::size_t at = rest.find(separator);
    if (at == std::string_view::npos) {
      pos_ = size_;
      return rest;
    }
    pos_ += at + separator.size();
    return rest.substr(0, at);
  }
  std::string_view rest() { return bytes(left()); }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

/// A file system over a MemoryFileSystem whose reads deliver fewer bytes than asked for,
/// as a pipe or a network file system may: each read is cut to the next of `caps` (0 for
/// no cut), so that small inputs reach the readers' refill paths. It reads front to back
/// only and gives no file a second name, so that the log's scan and a commit's copies go
/// through the cut reads too.
class ChoppyFileSystem : public ForwardingFileSystem {
 public:
  ChoppyFileSystem(MemoryFileSystem& base, std::vector<std::size_t> caps)
      : ForwardingFileSystem(base), caps_(std::move(caps)) {}

  std::size_t read(FileHandle file, char* buffer, std::size_t size) override {
    if (!caps_.empty()) {
      std::size_t cap = caps_[next_++ % caps_.size()];
      if (cap != 0 && cap < size) size = cap;
    }
    return ForwardingFileSystem::read(file, buffer, size);
  }
  std::optional<std::uint64_t> positional_size(FileHandle file) override {
    return FileSystem::positional_size(file);
  }
  bool link(const std::string& existing, const std::string& name) override {
    return FileSystem::link(existing, name);
  }

 private:
  std::vector<std::size_t> caps_;
  std::size_t next_ = 0;
};

/// Read sizes from one byte of the input: 0 reads whole buffers; otherwise a short cycle
/// of cuts from 1 byte up to a few hundred.
inline std::vector<std::size_t> read_caps(std::uint8_t seed) {
  if (seed == 0) return {};
  std::vector<std::size_t> caps;
  unsigned x = seed;
  for (int i = 0; i < 7; ++i) {
    x = x * 1103515245u + 12345u;
    const unsigned pick = (x >> 16) & 0xff;
    caps.push_back(seed < 64 ? 1 + pick % 8 : 1 + pick % (seed + 1u));
  }
  return caps;
}

}  // namespace kestro::fuzz
