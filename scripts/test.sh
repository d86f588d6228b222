#!/usr/bin/env bash
# Builds KESTRO and runs every check, in this order:
#   1. format: every tracked C++ file as .clang-format lays it out (clang-format --dry-run)
#   2. release: the optimised build with g++, warnings as errors, and every unit and
#      end-to-end test
#   3. install: the program alone, configured as README.md's "Installing" builds it
#      (Release, without the tests), warnings as errors, installed into a scratch prefix
#   4. tidy: the checks of .clang-tidy over the sources the release build compiled
#   5. sanitize: every test again, the program and the tests built with g++ under
#      AddressSanitizer and UndefinedBehaviorSanitizer
#   6. clang: one clang build (the fuzz preset) of the program, its tests and the libFuzzer
#      targets, under the same sanitizers; every unit test again, then every saved fuzz
#      input replayed once through its target
#   7. tsan: the scan's tests (the scan in chunks on several threads) under ThreadSanitizer
# and prints the time each part took. The set-up before them installs from Debian's
# packages whatever the checks need and the machine lacks.
#
# The compiler's warnings are errors in these builds only (KESTRO_WERROR); a user's own
# build warns. A part that fails names the file and the command to fix or rebuild it.
set -euo pipefail
cd "$(dirname "$0")/.."

# --- Set-up: what the checks need ------------------------------------------------------

# Whether a test program links with the given flags and compiler.
links_with() {
  local compiler=$1 out status=0
  shift
  command -v "$compiler" >/dev/null || return 1
  out=$(mktemp)
  echo 'int main() { return 0; }' | "$compiler" -x c++ "$@" -o "$out" - 2>/dev/null || status=1
  rm -f "$out"
  return $status
}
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

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] ||
  [ -d /usr/lib/cmake/GTest ] || [ -d /usr/share/cmake/GTest ] ||
  ls /usr/lib/*/cmake/GTest >/dev/null 2>&1 || need+=(libgtest-dev libgmock-dev)
# The end-to-end tests preload libfaketime (tests/e2e_support.h).
compgen -G '/usr/lib/*/faketime/libfaketime.so.1' >/dev/null ||
  compgen -G '/usr/lib/faketime/libfaketime.so.1' >/dev/null || need+=(libfaketime)
# The history's digest (XXH3-128) comes from the xxHash library.
[ -f /usr/include/xxhash.h ] || need+=(libxxhash-dev)
command -v tmux >/dev/null || need+=(tmux)
# The end-to-end tests count the program's system calls and inject failures with strace.
command -v strace >/dev/null || need+=(strace)
command -v iconv >/dev/null || need+=(libc-bin)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v groff >/dev/null || need+=(groff-base)
command -v setpriv >/dev/null || need+=(util-linux)
# The end-to-end tests run the program under these, or skip a case with a line without
# them: in namespaces of its own with files mounted over (unshare, mount), under the
# operator's lock wrapper (flock), with a limit on a file's size (prlimit), on append-only
# files (chattr).
command -v unshare >/dev/null || need+=(util-linux)
command -v flock >/dev/null || need+=(util-linux)
command -v prlimit >/dev/null || need+=(util-linux)
command -v mount >/dev/null || need+=(mount)
command -v chattr >/dev/null || need+=(e2fsprogs)
# The example's log generator and the terminal checkers are Python.
command -v python3 >/dev/null || need+=(python3)
# The board's page (tests/history_page_test.py) is read by a strict HTML5 parser and shown
# in a headless browser; without them in CI that test fails.
/usr/bin/python3 -c 'import html5lib' 2>/dev/null || need+=(python3-html5lib)
command -v chromium >/dev/null || need+=(chromium)
# tests/install_test.sh verifies the systemd units only where systemd-analyze is, and the
# manual pages they name only where man is.
command -v systemd-analyze >/dev/null || need+=(systemd)
command -v man >/dev/null || need+=(man-db)
command -v run-clang-tidy-14 >/dev/null || command -v run-clang-tidy >/dev/null || need+=(clang-tidy)
command -v clang-format >/dev/null || need+=(clang-format)
command -v taskset >/dev/null || need+=(util-linux)
command -v lintian >/dev/null || need+=(lintian)
command -v git >/dev/null || need+=(git)
fuzzer_links || need+=(clang libclang-rt-dev)
links_with g++ -fsanitize=thread || need+=(libtsan2)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing ${need[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi

# --- The checks ------------------------------------------------------------------------

jobs=$(nproc)
times=()
current=""
part_started=0
# Ends the part under way, noting its time, and starts the next one (none for "").
part() {
  [ -z "$current" ] || times+=("$(printf '%-9s %4d s' "$current" $((SECONDS - part_started)))")
  current=$1
  part_started=$SECONDS
  [ -z "$current" ] || echo "=== test.sh: $current"
}
finish() {
  part ""
  echo "=== test.sh: every check passed on $jobs CPUs"
  printf '  %s\n' "${times[@]}"
}

# Configures and builds a preset; the tests are asked for outright, so that a build without
# them cannot pass for a test run. A failed build names its first errors and how to rerun.
build() {
  local preset=$1 log
  shift
  log=$(mktemp)
  cmake --preset "$preset" -DKESTRO_TESTS=ON -DKESTRO_WERROR=ON "$@" >/dev/null
  if ! cmake --build --preset "$preset" -j "$jobs" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "test.sh: the $preset build failed; warnings are errors here (-DKESTRO_WERROR=ON)." >&2
    echo "  first errors:" >&2
    grep -E '(error|warning):' "$log" | head -n 5 | sed 's/^/    /' >&2 || true
    echo "  rebuild with: cmake --preset $preset -DKESTRO_WERROR=ON &&" \
      "cmake --build --preset $preset" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}

part format
# The layout is the clang-format of Debian's clang-format package (14 on bookworm).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' sources < <(git ls-files -z -- '*.cc' '*.h')
else
  mapfile -d '' sources < <(find src tests bench fuzz -name '*.cc' -print0 -o -name '*.h' -print0)
fi
unformatted=()
for file in "${sources[@]}"; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "test.sh: not laid out as .clang-format asks:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "  see with: clang-format --dry-run ${unformatted[*]}" >&2
  echo "  fix with: clang-format -i ${unformatted[*]}" >&2
  exit 1
fi

part release
build release
ctest --preset release -j "$jobs" --no-tests=error

part install
# The user's own build warns (README.md's "Installing"); here its warnings are errors. Its
# own build tree: the settings of a user's build/program stay the user's.
install_log=$(mktemp)
install_prefix=$(mktemp -d)
if ! { cmake -S . -B build/install -DCMAKE_BUILD_TYPE=Release -DKESTRO_TESTS=OFF \
  -DKESTRO_WERROR=ON && cmake --build build/install -j "$jobs" &&
  cmake --install build/install --prefix "$install_prefix"; } >"$install_log" 2>&1; then
  tail -n 40 "$install_log"
  echo "test.sh: the install build failed; warnings are errors here (-DKESTRO_WERROR=ON)." >&2
  echo "  first errors:" >&2
  grep -E '(error|warning):' "$install_log" | head -n 5 | sed 's/^/    /' >&2 || true
  echo "  rebuild with: cmake -S . -B build/install -DCMAKE_BUILD_TYPE=Release" \
    "-DKESTRO_TESTS=OFF -DKESTRO_WERROR=ON && cmake --build build/install" >&2
  exit 1
fi
"$install_prefix/bin/kestro" --version >/dev/null ||
  { echo "test.sh: the installed $install_prefix/bin/kestro does not run" >&2; exit 1; }
rm -rf "$install_log" "$install_prefix"

part tidy
bash scripts/tidy.sh build/release

part sanitize
build sanitize
# All of them, the end-to-end tests of the sanitized program included.
ctest --preset sanitize -j "$jobs" --no-tests=error

part clang
build fuzz
# The unit tests only: the end-to-end ones preload libfaketime, whose start-up can hang in
# the sanitizer runtime that clang links into the program (the sanitize part runs them all).
ctest --preset fuzz -j "$jobs" -L unit --no-tests=error
# A replay, not a fuzzing campaign: each seed and regression input runs once.
bash fuzz/replay_inputs.sh build/fuzz

part tsan
build tsan
ctest --preset tsan -j "$jobs" --no-tests=error

finish
