#pragma once

// A log of one of the bench's generators, for the tests that hold the scan to its rules
// over logs of realistic size and mix. Only tests include this header: it checks with
// GoogleTest that the generator ran.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kestro::test {

/// The log the generator at `generator` writes for `size` and `seed`.
inline std::string generated_log(const char* generator, const char* size, unsigned seed) {
  const std::string command = std::string(generator) + " " + size + " " + std::to_string(seed);
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  std::string log;
  if (pipe == nullptr) return log;
  char block[1 << 16];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, pipe)) > 0) log.append(block, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return log;
}

}  // namespace kestro::test
