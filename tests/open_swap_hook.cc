// Preloaded (LD_PRELOAD) into a run of the real kestro by the tests of a report path that
// someone else may write: when the program opens KESTRO_SWAP_PATH for writing, that path
// is first replaced, in one rename, by a symbolic link to KESTRO_SWAP_TARGET, and only then
// does the open go on. So the link is swapped in after every look the program took at the
// path before, at the last moment anyone could, the same way in every run. Each swap is
// noted as one line in the file KESTRO_SWAP_LOG. Only the first such open of a process is
// swapped. The program itself carries nothing of this.

// The checked open of an optimised build is an inline function of the headers, which
// would stand in the way of the definitions below.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using OpenCall = int (*)(const char*, int, ...);
using OpenatCall = int (*)(int, const char*, int, ...);

bool swapped = false;

template <typename Call>
Call next_definition(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

void note_swap(const char* path) {
  const char* log = std::getenv("KESTRO_SWAP_LOG");
  if (log == nullptr) return;
  static const OpenCall real_open = next_definition<OpenCall>("open");
  const int fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  const std::size_t length = std::strlen(path);
  if (write(fd, path, length) != static_cast<ssize_t>(length) || write(fd, "\n", 1) != 1) {
    std::abort();
  }
  close(fd);
}

void swap_in_link(const char* path, int flags) {
  const char* wanted = std::getenv("KESTRO_SWAP_PATH");
  const char* target = std::getenv("KESTRO_SWAP_TARGET");
  if (swapped || wanted == nullptr || target == nullptr || path == nullptr ||
      std::strcmp(path, wanted) != 0 || (flags & O_ACCMODE) == O_RDONLY) {
    return;
  }
  swapped = true;
  char staged[4096];
  if (std::snprintf(staged, sizeof staged, "%s.swapping", path) >=
      static_cast<int>(sizeof staged)) {
    std::abort();
  }
  unlink(staged);
  // A hook that cannot swap would let a test pass without any race: it stops the run.
  if (symlink(target, staged) != 0 || rename(staged, path) != 0) std::abort();
  note_swap(path);
}

/// Whether the call carries a mode argument: only one that may create a file does.
bool has_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

// The definitions the program's calls reach in place of the C library's.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" {

int open(const char* path, int flags, ...) {
  static const OpenCall real = next_definition<OpenCall>("open");
  mode_t mode = 0;
  if (has_mode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  swap_in_link(path, flags);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static const OpenCall real = next_definition<OpenCall>("open64");
  mode_t mode = 0;
  if (has_mode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  swap_in_link(path, flags);
  return real(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  static const OpenatCall real = next_definition<OpenatCall>("openat");
  mode_t mode = 0;
  if (has_mode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  swap_in_link(path, flags);
  return real(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  static const OpenatCall real = next_definition<OpenatCall>("openat64");
  mode_t mode = 0;
  if (has_mode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  swap_in_link(path, flags);
  return real(directory, path, flags, mode);
}

// What a build with checked buffer functions calls for an open without a mode.
int __open_2(const char* path, int flags) {
  static const OpenCall real = next_definition<OpenCall>("open");
  swap_in_link(path, flags);
  return real(path, flags);
}

int __open64_2(const char* path, int flags) {
  static const OpenCall real = next_definition<OpenCall>("open64");
  swap_in_link(path, flags);
  return real(path, flags);
}

int __openat_2(int directory, const char* path, int flags) {
  static const OpenatCall real = next_definition<OpenatCall>("openat");
  swap_in_link(path, flags);
  return real(directory, path, flags);
}

int __openat64_2(int directory, const char* path, int flags) {
  static const OpenatCall real = next_definition<OpenatCall>("openat64");
  swap_in_link(path, flags);
  return real(directory, path, flags);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
