#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file of src/ and tests/
# that the release build compiles; fails on anything it finds.
#
#   scripts/tidy.sh [BUILD_DIR]     (default build/release, configured when missing)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
[ -n "$tidy" ] || { echo "tidy.sh: run-clang-tidy not found (Debian package clang-tidy)" >&2; exit 1; }
if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset release >/dev/null
fi
# The sources named by their absolute paths, as compile_commands.json names them.
"$tidy" -quiet -p "$build" -j "$(nproc)" "$PWD/src/" "$PWD/tests/" >"$build/clang-tidy.log" 2>&1 ||
  { grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u >&2; echo "tidy.sh: clang-tidy found the above" >&2; exit 1; }
echo "tidy.sh: clang-tidy finds nothing in src/ and tests/"
