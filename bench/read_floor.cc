// kestro_read_floor: the time the host needs to hand a scan the bytes of a file, with no
// scan at all. It reads the file the way kestro's scan in chunks does (by position, in
// pieces of 4 MiB handed out to the threads in turn, 64 KiB a read into a page-aligned
// buffer of each thread's own) and loads one byte of every 64 that were read.
//
//   kestro_read_floor FILE [THREADS]
//
// THREADS defaults to the number of CPUs the process may run on; each thread is kept on
// a CPU of its own among them. It prints the sum of the bytes it loaded, so that no load
// can be left out. The benchmark times it beside kestro: no scan that reads the file this
// way can take less, and what it costs on N CPUs bounds how well any scan can share out.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "generator_support.h"

namespace {

constexpr std::uint64_t kPiece = std::uint64_t{4} << 20;
constexpr std::size_t kRead = std::size_t{64} << 10;
constexpr std::size_t kAlignment = 4096;

struct Reading {
  int fd;
  std::uint64_t size;
  std::atomic<std::uint64_t> next_piece{0};
  std::atomic<std::uint64_t> sum{0};
  std::atomic<bool> failed{false};
};

void read_pieces(Reading& reading) {
  auto* buffer = static_cast<unsigned char*>(::operator new[](kRead, std::align_val_t{kAlignment}));
  std::uint64_t sum = 0;
  for (;;) {
    const std::uint64_t piece = reading.next_piece.fetch_add(1);
    std::uint64_t at = piece * kPiece;
    if (at >= reading.size) break;
    const std::uint64_t end = std::min(at + kPiece, reading.size);
    while (at < end) {
      const ssize_t got = pread(reading.fd, buffer, std::min<std::uint64_t>(kRead, end - at),
                                static_cast<off_t>(at));
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        reading.failed = true;
        break;
      }
      for (ssize_t i = 0; i < got; i += 64) sum += buffer[i];
      at += static_cast<std::uint64_t>(got);
    }
  }
  ::operator delete[](buffer, std::align_val_t{kAlignment});
  reading.sum += sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kestro_read_floor FILE [THREADS]\n");
    return 2;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) CPU_SET(0, &allowed);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  std::uint64_t threads = cpus.size();
  if (argc == 3 && (!kestro::bench::parse_unsigned(argv[2], threads, false) || threads == 0)) {
    std::fprintf(stderr, "kestro_read_floor: THREADS must be a whole number above 0\n");
    return 2;
  }

  const int fd = open(argv[1], O_RDONLY);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) {
    std::fprintf(stderr, "kestro_read_floor: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  Reading reading{fd, static_cast<std::uint64_t>(status.st_size)};
  std::vector<std::thread> team;
  for (std::uint64_t i = 0; i < threads; ++i) {
    team.emplace_back([&reading, cpu = cpus[i % cpus.size()]] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      read_pieces(reading);
    });
  }
  for (std::thread& thread : team) thread.join();
  close(fd);
  if (reading.failed) {
    std::fprintf(stderr, "kestro_read_floor: %s: a read failed\n", argv[1]);
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(reading.sum.load()));
  return 0;
}
