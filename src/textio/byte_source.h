#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "files/file_system.h"

namespace kestro {

/// What a TextReader reads: bytes front to back, from something opened once before the
/// reader is given it (a file, or a stretch of one).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Reads up to `size` of the next bytes into `buffer`; returns 0 only at the end. A
  /// failure throws RunError.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  /// How many bytes there are in all, from the first: known when the bytes may also be
  /// read by position; nullopt when they are read front to back only.
  virtual std::optional<std::uint64_t> size() = 0;
  /// The path of the file the bytes are read from, for a failure found in them ("" where
  /// none is known).
  virtual std::string name() const { return {}; }
};

/// A file open for reading in a FileSystem, read front to back. It is closed once: by
/// close(), or when it is destroyed (a failure then is ignored).
class FileBytes final : public ByteSource {
 public:
  /// `path` is the one `file` was opened with.
  FileBytes(FileSystem& fs, FileHandle file, const std::string& path = {});
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&&) = delete;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() override;

  std::size_t read(char* buffer, std::size_t size) override;
  /// The file's size, when its file system reads it by position too.
  std::optional<std::uint64_t> size() override;
  std::string name() const override { return path_; }
  /// Closes the file; closing it again does nothing.
  void close();

  FileSystem& fs() const { return *fs_; }
  FileHandle file() const { return file_; }

 private:
  FileSystem* fs_;
  FileHandle file_;
  std::string path_;
  bool open_ = true;
};

/// Bytes already in memory, read as a file would be; they must outlive the reading.
class MemoryBytes final : public ByteSource {
 public:
  explicit MemoryBytes(std::string_view bytes) : bytes_(bytes), size_(bytes.size()) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, bytes_.size());
    bytes_.copy(buffer, n);
    bytes_.remove_prefix(n);
    return n;
  }
  std::optional<std::uint64_t> size() override { return size_; }

 private:
  std::string_view bytes_;
  std::uint64_t size_;
};

/// The bytes of the file at `path`, read front to back until its end or until at least
/// `limit` of them are read (whole reads of up to 4 KiB are kept, so a few more may come).
/// A failure throws RunError; the file is closed either way.
std::string read_file_bytes(FileSystem& fs, const std::string& path,
                            std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace kestro
