#!/usr/bin/env bash
# Makes the screenshots of the board's page that README.md shows (doc/page-360.png and
# doc/page-1280.png): a copy of the example board in the build tree counts a log of one
# night each morning for 30 mornings (the clock set by libfaketime), as the nightly script
# does, and kestro --history=html writes the page, which headless Chromium shows at 360
# and 1280 pixels wide, 800 high.
#
#   bash scripts/page-screenshots.sh
#
# Needs the release build's kestro, libfaketime and chromium (scripts/test.sh installs
# them).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target kestro >/dev/null
kestro=$PWD/build/release/kestro
libfaketime=$(compgen -G '/usr/lib/*/faketime/libfaketime.so.1' | head -n 1 || true)
[ -n "$libfaketime" ] || { echo "page-screenshots: libfaketime not found" >&2; exit 1; }
command -v chromium >/dev/null || { echo "page-screenshots: chromium not found" >&2; exit 1; }

board=build/release/page-board
rm -rf "$board"
cp -R example "$board"
: >"$board/data/KESTRO.HIS"
for ((night = 0; night < 30; night++)); do
  day=$(date -u -d "2026-12-05 +$night days" +%F)
  morning=$(date -u -d "$day +1 day" +%F)
  python3 example/make_activity_log.py --first-date "$day" --nights 1 \
    --output "$board/data/ACTIVITY.LOG" >/dev/null
  (cd "$board" && env TZ=UTC LD_PRELOAD="$libfaketime" FAKETIME="@$morning 05:00:00" \
    "$kestro" >/dev/null)
  mv "$board/data/ACTIVITY.LOG" "$board/data/ACTIVITY.LOG.$night"
done
page=$PWD/build/release/page.html
(cd "$board" && "$kestro" --history=html) >"$page"

profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
for width in 360 1280; do
  chromium --headless --disable-gpu "${sandbox[@]}" --user-data-dir="$profile" \
    --disable-background-networking --no-first-run --hide-scrollbars \
    --window-size="$width,800" --screenshot="$PWD/doc/page-$width.png" "file://$page" \
    2>/dev/null
done
ls -l doc/page-360.png doc/page-1280.png
