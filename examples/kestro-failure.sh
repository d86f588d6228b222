#!/bin/sh
# Tells of a failed night of one board, as cron mails one: kestro-failure@.service runs it
# when kestro@.service fails (its OnFailure=). It writes one line that names the board, the
# failed unit and how it ended, followed by that run's last lines in the journal (the
# nightly script's line, which holds kestro's own), joined with blanks. The line goes to
# standard output, and so to the journal, or, when KESTRO_FAILURE_COMMAND is set, to the
# standard input of that command, run by sh -c (for example
# KESTRO_FAILURE_COMMAND='mail -s "kestro failed" sysop').
# Installed as libexec/kestro/kestro-failure under the prefix.
#
#   kestro-failure BOARD_DIR UNIT
#
# systemd names the failed run in MONITOR_INVOCATION_ID, MONITOR_SERVICE_RESULT and
# MONITOR_EXIT_STATUS; without the first, the unit's last lines are read whatever run
# wrote them. KESTRO_FAILURE_LINES is how many lines are read (5 unless set). Reading the
# journal of another unit needs the group systemd-journal (or root).
#
# Exit status: 0 when the line was written (also when the journal could not be read: the
# line then says why); the command's status when it failed (the line is then written to
# standard output as well); 2 for a wrong command line.
set -u

if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: kestro-failure BOARD_DIR UNIT" >&2
  exit 2
fi
board=$1
unit=$2
lines=${KESTRO_FAILURE_LINES:-5}

# The run's own lines when systemd says which run failed, else the unit's latest.
if [ -n "${MONITOR_INVOCATION_ID:-}" ]; then
  match=_SYSTEMD_INVOCATION_ID=$MONITOR_INVOCATION_ID
else
  match=--unit=$unit
fi
status=0
last=$(journalctl --no-pager --quiet --output=cat --lines="$lines" "$match" 2>&1) || status=$?
last=$(printf '%s' "$last" | tr '\n' ' ' | sed 's/ *$//')
if [ "$status" -ne 0 ]; then
  last="its journal could not be read (status $status)${last:+: $last}"
elif [ -z "$last" ]; then
  last="it left no line in the journal"
fi

how=${MONITOR_SERVICE_RESULT:-failed}
[ -n "${MONITOR_EXIT_STATUS:-}" ] && how="$how, status $MONITOR_EXIT_STATUS"
line="kestro-failure: the night of the board in $board failed ($unit: $how): $last"

if [ -z "${KESTRO_FAILURE_COMMAND:-}" ]; then
  printf '%s\n' "$line"
  exit 0
fi
# A command that fails leaves the line in the journal all the same.
status=0
printf '%s\n' "$line" | sh -c "$KESTRO_FAILURE_COMMAND" || status=$?
if [ "$status" -ne 0 ]; then
  printf '%s (KESTRO_FAILURE_COMMAND failed with status %s)\n' "$line" "$status"
fi
exit "$status"
