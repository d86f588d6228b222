#!/bin/sh
# The nightly statistics run of one board, for cron and for the systemd units: runs
# kestro in the board's directory and, only when the run completed, moves the activity
# log aside so that the board starts a new one and no line is counted twice. Prints
# nothing on a good night but the run's warnings; on a failed one it prints one line
# (which cron mails), with kestro's own line in it, and leaves the log where it is.
# Installed as libexec/kestro/kestro-nightly under the prefix (from the package,
# /usr/libexec/kestro/kestro-nightly), where kestro@.service runs it.
#
#   kestro-nightly BOARD_DIR
#
# The log's path is the one KESTRO.CFG names, as kestro --log-path gives it; it is asked
# before the run, so that no night is counted whose log the script could not name.
# No log at that path beside a log moved aside (by an earlier night, or by this script
# earlier tonight) is a night with nothing to count: one line, and no run. The log is
# moved only if its path still leads to the file that was there before the run: a log
# the board replaced meanwhile was not the one counted, and stays.
# A crontab line:
#
#   0 5 * * * /usr/libexec/kestro/kestro-nightly /srv/bbs
#
# Exit status: 0 on a good night, and on a night with nothing to count; kestro's own
# status when kestro failed (the log is left in place); 1 when kestro or the board's
# directory cannot be found (nothing is run), the counted log could not be moved aside
# or was replaced during the run, or the bulletin or the page could not be refreshed; 2
# for a wrong command line.
# KESTRO names the program when it is neither /usr/local/bin/kestro nor /usr/bin/kestro.
# KESTRO_BULLETIN, when set, names a bulletin (from the board's directory, e.g.
# bulletins/HISTORY.ANS) that a good night refreshes with kestro --history=ansi, on a
# board that keeps a history: written beside it first and renamed over it, so that no
# caller ever reads half of one.
# KESTRO_PAGE, when set, names the board's web page (e.g. /var/www/bbs/index.html) that a
# good night refreshes the same way with kestro --history=html, readable by all (a web
# server's user too) before it is renamed into place.
# KESTRO_SAY_COUNTED=yes (set by kestro@.service) makes a good night say what it counted
# in one line on standard output, for the journal; cron leaves it unset, so that a good
# night mails nothing.
# KESTRO_HEADER=yes passes kestro's console header on to standard output instead of
# throwing it away.
set -u
# A cd through CDPATH would print the directory it found.
unset CDPATH

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: kestro-nightly BOARD_DIR (the log's path comes from the board's KESTRO.CFG)" >&2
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
# The file the log's path leads to (links followed), as device:inode; empty when there is
# none.
identity() {
  stat -L -c %d:%i -- "$1" 2>/dev/null || true
}

# The latest log this script moved aside: the log's path, a dot and the time of the move
# (YYYYMMDDhhmmss), and whatever came after it (-N for a second one in the same second,
# .gz for one compressed since). Fails when there is none.
moved_aside() {
  latest=
  for moved in "$1".[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]*; do
    if [ -e "$moved" ] || [ -L "$moved" ]; then latest=$moved; fi
  done
  [ -n "$latest" ] && printf '%s\n' "$latest"
}

if [ ! -e "$log" ] && [ ! -L "$log" ]; then
  if earlier=$(moved_aside "$log"); then
    echo "kestro-nightly: no $log in $board since $earlier was moved aside:" \
      "nothing to count tonight" >&2
    exit 0
  fi
fi
counted=$(identity "$log")
size=$(stat -L -c %s -- "$log" 2>/dev/null || echo 0)
# The header goes to descriptor 3: the script's standard output, or nowhere.
if [ "${KESTRO_HEADER:-}" = yes ]; then exec 3>&1; else exec 3>/dev/null; fi
status=0
said=$("$KESTRO" 2>&1 >&3 3>&-) || status=$?
exec 3>&-
if [ "$status" -ne 0 ]; then
  if [ -e "$log" ]; then
    where="$log left in place"
  else
    where="no $log there"
  fi
  echo "kestro-nightly: kestro failed in $board with status $status, $where" \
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
# The board may have put a new log at the path during the run: that one was not counted.
if [ -z "$counted" ] || [ "$(identity "$log")" != "$counted" ]; then
  echo "kestro-nightly: kestro counted $log in $board but another file took its path" \
    "during the run; that one was not counted, and stays for the next night" >&2
  exit 1
fi
if ! mv -n -- "$log" "$aside" || [ -e "$log" ]; then
  echo "kestro-nightly: kestro counted $log in $board but it could not be moved aside" \
    "to $aside; move it before the next run" >&2
  exit 1
fi
refreshed=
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
  refreshed="; bulletin $KESTRO_BULLETIN refreshed"
fi
# The board's web page, when asked for: the same way, and readable by all.
if [ -n "${KESTRO_PAGE:-}" ]; then
  status=0
  said=$("$KESTRO" --history=html 2>&1 >"$KESTRO_PAGE.new") || status=$?
  if [ "$status" -ne 0 ] || ! chmod a+r -- "$KESTRO_PAGE.new" ||
    ! mv -f -- "$KESTRO_PAGE.new" "$KESTRO_PAGE"; then
    rm -f -- "$KESTRO_PAGE.new"
    echo "kestro-nightly: kestro counted $log in $board but the page $KESTRO_PAGE" \
      "could not be refreshed (status $status)${said:+: $(one_line "$said")}" >&2
    exit 1
  fi
  refreshed="$refreshed; page $KESTRO_PAGE refreshed"
fi
if [ "${KESTRO_SAY_COUNTED:-}" = yes ]; then
  echo "kestro-nightly: counted $log in $board ($size bytes), moved aside to $aside$refreshed"
fi
