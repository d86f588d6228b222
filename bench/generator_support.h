#pragma once

// What the activity-log generators share: the seeded random numbers that make a log the
// same bytes for the same seed everywhere, and the reading of a size or seed argument.

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace kestro::bench {

/// splitmix64: the same sequence for the same seed on every machine and library version.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  /// A number in [0, n), from the high 32 bits by multiply and shift (no modulo bias
  /// worth speaking of for the small n used here).
  unsigned below(unsigned n) {
    return static_cast<unsigned>(((next() >> 32) * static_cast<std::uint64_t>(n)) >> 32);
  }

  /// True with a chance of `percent` in 100.
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

/// A decimal number, with a K, M or G suffix (powers of 1024) when `allow_suffix`.
inline bool parse_unsigned(const char* text, std::uint64_t& value, bool allow_suffix) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0) return false;
  if (allow_suffix && *end != '\0' && end[1] == '\0') {
    const int shift = *end == 'K' || *end == 'k'   ? 10
                      : *end == 'M' || *end == 'm' ? 20
                      : *end == 'G' || *end == 'g' ? 30
                                                   : -1;
    if (shift < 0 || v > (~0ULL >> shift)) return false;
    v <<= shift;
    ++end;
  }
  if (*end != '\0') return false;
  value = v;
  return true;
}

}  // namespace kestro::bench
