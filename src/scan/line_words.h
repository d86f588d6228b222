#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestro {

/// Eight characters of a line from `at`, as one word: the scan compares and decodes a
/// line's fixed places eight characters at a time.
inline std::uint64_t word_at(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

/// The word `word_at` gives for the eight characters of `text` from `at`.
constexpr std::uint64_t word_of(std::string_view text, std::size_t at = 0) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(text[at + i]));
    word |= byte << (std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i));
  }
  return word;
}

}  // namespace kestro
