#!/bin/sh
# The nightly statistics run of one board, for cron: runs kestro in the board's directory
# and, only when the run completed, moves the activity log aside so that the board starts
# a new one and no line is counted twice. Prints nothing on a good night but the run's
# warnings; on a failed one it prints one line (which cron mails), with kestro's own line
# in it, and leaves the log where it is.
#
#   kestro-nightly.sh BOARD_DIR
#
# The log's path is the one KESTRO.CFG names, as kestro --log-path gives it; it is asked
# before the run, so that no night is counted whose log the script could not name.
# A crontab line:
#
#   0 5 * * * /usr/local/bin/kestro-nightly /srv/bbs
#
# Exit status: 0 on a good night; kestro's own status when kestro failed (the log is left
# in place); 1 when kestro or the board's directory cannot be found (nothing is run), the
# counted log could not be moved aside or the bulletin could not be refreshed; 2 for a
# wrong command line.
# KESTRO names the program when it is neither /usr/local/bin/kestro nor /usr/bin/kestro.
# KESTRO_BULLETIN, when set, names a bulletin (from the board's directory, e.g.
# bulletins/HISTORY.ANS) that a good night refreshes with kestro --history=ansi, on a
# board that keeps a history: written beside it first and renamed over it, so that no
# caller ever reads half of one.
set -u
# A cd through CDPATH would print the directory it found.
unset CDPATH

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: kestro-nightly.sh BOARD_DIR (the log's path comes from the board's KESTRO.CFG)" >&2
  exit 2
fi
board=$1
if [ -z "${KESTRO:-}" ]; then
  KESTRO=/usr/bin/kestro
  [ -x /usr/local/bin/kestro ] && KESTRO=/usr/local/bin/kestro
fi

if ! command -v "$KESTRO" >/dev/null 2>&1; then
  echo "kestro-nightly: no program $KESTRO (KESTRO names it); kestro was not run" >&2
  exit 1
fi

# Newlines in what kestro said become blanks: the night is reported in one line.
one_line() {
  printf '%s' "$1" | tr '\n' ' '
}

# A cd that fails returns 2 in some shells, which is not kestro's status 2.
if ! cd -- "$board" 2>/dev/null; then
  echo "kestro-nightly: cannot enter the board's directory $board; kestro was not run" >&2
  exit 1
fi
# Standard error is kept for the report; --log-path prints nothing else on it.
status=0
log=$("$KESTRO" --log-path 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  echo "kestro-nightly: no log path from KESTRO.CFG in $board (status $status)," \
    "kestro was not run${log:+: $(one_line "$log")}" >&2
  exit "$status"
fi
status=0
said=$("$KESTRO" 2>&1 >/dev/null) || status=$?
if [ "$status" -ne 0 ]; then
  echo "kestro-nightly: kestro failed in $board with status $status, $log left in place" \
    "(kestro --check there says more)${said:+: $(one_line "$said")}" >&2
  exit "$status"
fi
# A completed run prints its warnings on standard error; cron mails them.
[ -z "$said" ] || printf '%s\n' "$said" >&2
# The log goes aside under the time of the move, and a number after it when a log was
# already moved aside in the same second.
stamp=$(date +%Y%m%d%H%M%S)
aside=$log.$stamp
n=1
while [ -e "$aside" ] || [ -L "$aside" ]; do
  aside=$log.$stamp-$n
  n=$((n + 1))
done
if ! mv -n -- "$log" "$aside" || [ -e "$log" ]; then
  echo "kestro-nightly: kestro counted $log in $board but it could not be moved aside" \
    "to $aside; move it before the next run" >&2
  exit 1
fi
# The callers' bulletin of the history, when asked for.
if [ -n "${KESTRO_BULLETIN:-}" ]; then
  status=0
  said=$("$KESTRO" --history=ansi 2>&1 >"$KESTRO_BULLETIN.new") || status=$?
  if [ "$status" -ne 0 ] || ! mv -f -- "$KESTRO_BULLETIN.new" "$KESTRO_BULLETIN"; then
    rm -f -- "$KESTRO_BULLETIN.new"
    echo "kestro-nightly: kestro counted $log in $board but the bulletin $KESTRO_BULLETIN" \
      "could not be refreshed (status $status)${said:+: $(one_line "$said")}" >&2
    exit 1
  fi
fi
