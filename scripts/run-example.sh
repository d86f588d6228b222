#!/usr/bin/env bash
# Builds KESTRO and runs it on the example board, on a copy in the build tree so that the
# repository's files stay as they are. Run it twice to see the system-to-date reports.
set -euo pipefail
cd "$(dirname "$0")/.."
# The one library the program links beyond the C++ runtime: xxHash, for the history's digest.
if [ ! -f /usr/include/xxhash.h ]; then
  echo "Installing libxxhash-dev"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq libxxhash-dev >/dev/null
fi
cmake --preset release >/dev/null
cmake --build --preset release --target kestro
board=build/release/example-board
if [ ! -d "$board" ]; then
  cp -R example "$board"
fi
cd "$board"
status=0
../kestro || status=$?
echo
echo "kestro exited with status $status; its files are in $board:"
ls -l . data reports 2>/dev/null || true
exit "$status"
