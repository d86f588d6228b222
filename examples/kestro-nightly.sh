#!/bin/sh
# The nightly statistics run of one board, for cron: runs kestro in the board's directory
# and, only when the run completed, moves the activity log aside so that the board starts
# a new one and no line is counted twice. Prints nothing on a good night but kestro's
# warnings; on a failed one it prints one line (which cron mails) that holds kestro's own,
# and leaves the log where it is.
#
#   kestro-nightly.sh BOARD_DIR LOG
#
# LOG is the activity log's path from the board's directory: line 2 of KESTRO.CFG followed
# by line 3, data/ACTIVITY.LOG for the example board. A crontab line:
#
#   0 5 * * * /usr/local/bin/kestro-nightly /srv/bbs data/ACTIVITY.LOG
#
# KESTRO names the program when it is neither /usr/local/bin/kestro nor /usr/bin/kestro.
set -u

board=${1:?usage: kestro-nightly.sh BOARD_DIR LOG}
log=${2:?usage: kestro-nightly.sh BOARD_DIR LOG}
if [ -z "${KESTRO:-}" ]; then
  KESTRO=/usr/bin/kestro
  [ -x /usr/local/bin/kestro ] && KESTRO=/usr/local/bin/kestro
fi

cd "$board" || exit 1
status=0
# kestro's own lines: why a failed run failed, or the warnings of a completed one.
said=$("$KESTRO" 2>&1 >/dev/null) || status=$?
if [ "$status" -ne 0 ]; then
  echo "${said:-kestro failed with status $status} in $board, $log left in place; see: cd $board && $KESTRO --check" >&2
  exit "$status"
fi
[ -z "$said" ] || printf '%s\n' "$said" >&2
aside="$log.$(date +%Y%m%d%H%M%S)"
if ! mv -n -- "$log" "$aside" || [ -e "$log" ]; then
  echo "kestro counted $log in $board but could not move it aside to $aside; move it before the next run" >&2
  exit 1
fi
