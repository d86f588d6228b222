#!/usr/bin/env bash
# Builds KESTRO and runs every test: the optimised build's unit and end-to-end tests, then
# the checks of .clang-tidy, then every unit and end-to-end test again with the program
# and the tests built under AddressSanitizer and UndefinedBehaviorSanitizer, then every
# saved fuzz input replayed once through its target (built with clang and libFuzzer).
# Installs what the tests need from Debian's packages when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] ||
  [ -d /usr/lib/cmake/GTest ] || [ -d /usr/share/cmake/GTest ] ||
  ls /usr/lib/*/cmake/GTest >/dev/null 2>&1 || need+=(libgtest-dev libgmock-dev)
[ -f /usr/include/xxhash.h ] || need+=(libxxhash-dev)
command -v faketime >/dev/null || need+=(faketime)
command -v tmux >/dev/null || need+=(tmux)
command -v iconv >/dev/null || need+=(libc-bin)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v groff >/dev/null || need+=(groff-base)
command -v setpriv >/dev/null || need+=(util-linux)
command -v run-clang-tidy-14 >/dev/null || command -v run-clang-tidy >/dev/null || need+=(clang-tidy)
command -v taskset >/dev/null || need+=(util-linux)
command -v lintian >/dev/null || need+=(lintian)
# The fuzz targets need clang and its libFuzzer runtime: a target that links is proof of both.
fuzzer_links() {
  command -v clang++ >/dev/null || return 1
  local out status=0
  out=$(mktemp)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined -o "$out" - 2>/dev/null || status=1
  rm -f "$out"
  return $status
}
fuzzer_links || need+=(clang libclang-rt-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing ${need[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi

jobs=$(nproc)
# The tests are asked for outright: a build without them must not pass for a test run.
cmake --preset release -DKESTRO_TESTS=ON >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs" --no-tests=error
# The checks of .clang-tidy over the sources the release build compiled.
bash scripts/tidy.sh build/release

cmake --preset sanitize -DKESTRO_TESTS=ON >/dev/null
cmake --build --preset sanitize -j "$jobs"
# All of them, the end-to-end tests of the sanitized program included.
ctest --preset sanitize -j "$jobs" --no-tests=error

# A replay, not a fuzzing campaign: each seed and regression input runs once.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash fuzz/replay_inputs.sh build/fuzz
