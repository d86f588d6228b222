// Preloaded (LD_PRELOAD) into a run of the real kestro by the test of a log put in place
// while the program reads it: once the program has opened KESTRO_LOG_SWAP_PATH for reading
// and its first read of that file (read or pread, on any thread) has returned, the file
// KESTRO_LOG_SWAP_NEW is renamed over that path, as a rotation would. The swap is noted as
// one line in the file KESTRO_LOG_SWAP_NOTE. Only the first such read of a process swaps.
// The program itself carries nothing of this.

// The checked open of an optimised build is an inline function of the headers, which
// would stand in the way of the definitions below.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenCall = int (*)(const char*, int, ...);
using OpenatCall = int (*)(int, const char*, int, ...);
using ReadCall = ssize_t (*)(int, void*, size_t);
using PreadCall = ssize_t (*)(int, void*, size_t, off_t);
using Pread64Call = ssize_t (*)(int, void*, size_t, off64_t);

/// The descriptor the log was opened on; -1 until it is.
std::atomic<int> log_descriptor{-1};
std::atomic<bool> swapped{false};

template <typename Call>
Call next_definition(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

/// What an open gave, `fd`, noted when it is the log's, opened for reading.
int note_opened(const char* path, int flags, int fd) {
  const char* wanted = std::getenv("KESTRO_LOG_SWAP_PATH");
  if (fd < 0 || wanted == nullptr || path == nullptr || std::strcmp(path, wanted) != 0 ||
      (flags & O_ACCMODE) != O_RDONLY) {
    return fd;
  }
  int none = -1;
  log_descriptor.compare_exchange_strong(none, fd);
  return fd;
}

void note_swap(const char* path) {
  const char* note = std::getenv("KESTRO_LOG_SWAP_NOTE");
  if (note == nullptr) return;
  static const OpenCall real_open = next_definition<OpenCall>("open");
  const int fd = real_open(note, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  const std::size_t length = std::strlen(path);
  if (write(fd, path, length) != static_cast<ssize_t>(length) || write(fd, "\n", 1) != 1) {
    std::abort();
  }
  close(fd);
}

/// After a read on `fd` returned `got`: the swap, when it is the log's first; gives `got`
/// with the read's errno.
ssize_t after_read(int fd, ssize_t got) {
  if (fd < 0 || fd != log_descriptor.load() || swapped.exchange(true)) return got;
  const int error = errno;
  const char* path = std::getenv("KESTRO_LOG_SWAP_PATH");
  const char* replacement = std::getenv("KESTRO_LOG_SWAP_NEW");
  // A hook that cannot swap would let the test pass without any race: it stops the run.
  if (path == nullptr || replacement == nullptr || rename(replacement, path) != 0) std::abort();
  note_swap(path);
  errno = error;
  return got;
}

/// Whether the call carries a mode argument: only one that may create a file does.
bool has_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

mode_t mode_of(int flags, va_list arguments) {
  return has_mode(flags) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

// The definitions the program's calls reach in place of the C library's.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" {

int open(const char* path, int flags, ...) {
  static const OpenCall real = next_definition<OpenCall>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return note_opened(path, flags, real(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  static const OpenCall real = next_definition<OpenCall>("open64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return note_opened(path, flags, real(path, flags, mode));
}

int openat(int directory, const char* path, int flags, ...) {
  static const OpenatCall real = next_definition<OpenatCall>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return note_opened(path, flags, real(directory, path, flags, mode));
}

int openat64(int directory, const char* path, int flags, ...) {
  static const OpenatCall real = next_definition<OpenatCall>("openat64");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return note_opened(path, flags, real(directory, path, flags, mode));
}

// What a build with checked buffer functions calls for an open without a mode.
int __open_2(const char* path, int flags) {
  static const OpenCall real = next_definition<OpenCall>("open");
  return note_opened(path, flags, real(path, flags));
}

int __open64_2(const char* path, int flags) {
  static const OpenCall real = next_definition<OpenCall>("open64");
  return note_opened(path, flags, real(path, flags));
}

ssize_t read(int fd, void* buffer, size_t size) {
  static const ReadCall real = next_definition<ReadCall>("read");
  return after_read(fd, real(fd, buffer, size));
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static const PreadCall real = next_definition<PreadCall>("pread");
  return after_read(fd, real(fd, buffer, size, offset));
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  static const Pread64Call real = next_definition<Pread64Call>("pread64");
  return after_read(fd, real(fd, buffer, size, offset));
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
