#!/usr/bin/env bash
# The nightly cron script, examples/kestro-nightly.sh, run by sh on the built kestro over
# a board whose log is not where the example keeps it: it learns the log's path from
# KESTRO.CFG alone, moves the log aside only after a completed run, reports a failed night
# in one line that holds kestro's own line, and never passes a failed cd off as a kestro
# status. Under the service's KESTRO_SAY_COUNTED=yes a good night says in one line what it
# counted, and KESTRO_HEADER=yes gives kestro's header back. Also the failure script,
# examples/kestro-failure.sh, on a journal of its own, and the plain crontab line of the
# README, on a board it cannot enter.
#
#   tests/nightly_script_test.sh BUILD_DIR
set -euo pipefail
export LC_ALL=C

build=$(cd "${1:?usage: nightly_script_test.sh BUILD_DIR}" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
script=$source/examples/kestro-nightly.sh
export KESTRO=$build/kestro
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "nightly_script_test: $*" >&2
  exit 1
}

# The log's directory and name: a blank and a code page 437 byte (0x84), which the
# script must pass on as they are.
log_dir='call logs/'
log_name=$'S\x84LEN.LOG'

# A board whose KESTRO.CFG keeps the log and KESTRO.DAT in "call logs/" and which has no
# data/ directory at all. $2, when given, is the log's name instead.
make_board() {
  local board=$1 name=${2:-$log_name}
  mkdir -p "$board/$log_dir" "$board/reports"
  cp "$source/example/data/ACTIVITY.LOG" "$board/$log_dir$name"
  sed -e "2s|^data/|$log_dir|" -e "3s|^ACTIVITY.LOG|$name|" "$source/example/KESTRO.CFG" \
    >"$board/KESTRO.CFG"
  [[ $(sed -n 2,3p "$board/KESTRO.CFG") == "$log_dir"$'\r\n'"$name"$'\r' ]] ||
    fail "the board's KESTRO.CFG does not name $log_dir$name"
}

# Runs the script by sh with the given arguments; sets night_status and night_said
# (standard output and standard error together).
night() {
  night_status=0
  night_said=$(sh "$script" "$@" 2>&1) || night_status=$?
}

lines_of() {
  printf '%s\n' "$1" | wc -l
}

# A good night, then a night without a log.
board=$scratch/board
make_board "$board"
night "$board"
[[ $night_status -eq 0 ]] || fail "a good night exited $night_status: $night_said"
[[ -z $night_said ]] || fail "a good night printed: $night_said"
[[ ! -e $board/$log_dir$log_name ]] || fail "the counted log was not moved aside"
aside=("$board/$log_dir$log_name".*)
[[ ${#aside[@]} -eq 1 ]] && cmp -s "${aside[0]}" "$source/example/data/ACTIVITY.LOG" ||
  fail "the log moved aside is not the one counted: ${aside[*]}"
[[ ${aside[0]} =~ \.[0-9]{14}$ ]] || fail "the log moved aside is named ${aside[0]}"
[[ -f $board/${log_dir}KESTRO.DAT && ! -e $board/data ]] ||
  fail "the run did not keep its totals in $log_dir"
[[ -f $board/reports/DAILY.TXT ]] || fail "the run wrote no daily report"
totals=$(cat "$board/${log_dir}KESTRO.DAT")

# Each failing night leaves the log (when there is one) and KESTRO.DAT as they were,
# moves nothing aside, exits with kestro's status and prints one line that holds what
# kestro itself said: the run, or --log-path when the path could not be learnt and no
# run was made. Each case: a name, the status, the command whose words the line holds,
# a text the line must hold, the board's fault, and the log's name when not the usual.
failing_night() {
  local name=$1 want_status=$2 asked=$3 want_text=$4 fault=$5 file=${6:-$log_name}
  local board=$scratch/failing-$want_status-${name// /-}
  local log=$board/$log_dir$file
  make_board "$board" "$file"
  # A first night is counted by hand, so that KESTRO.DAT is there to stay unchanged.
  (cd "$board" && "$KESTRO" >/dev/null) || fail "$name: the board's first run failed"
  cp "$source/example/data/ACTIVITY.LOG" "$log"
  local dat
  dat=$(cat "$board/${log_dir}KESTRO.DAT")
  eval "$fault"
  night "$board"
  [[ $night_status -eq $want_status ]] ||
    fail "$name: exited $night_status, not $want_status: $night_said"
  [[ $(lines_of "$night_said") -eq 1 ]] || fail "$name: printed, not one line: $night_said"
  [[ $night_said == *"$board"* && $night_said == *"status $want_status"* ]] ||
    fail "$name: the line names not the board and the status: $night_said"
  [[ $night_said == *"$want_text"* ]] || fail "$name: the line holds no '$want_text': $night_said"
  # What kestro says on standard error about this board, asked again as it is.
  local own
  own=$( (cd "$board" && "$KESTRO" ${asked:+"$asked"} 2>&1 >/dev/null) || true)
  own=$(printf '%s' "$own" | tr '\n' ' ')
  [[ $night_said == *"$own"* ]] || fail "$name: the line holds not kestro's '$own': $night_said"
  if [[ -e $log ]]; then
    cmp -s "$log" "$source/example/data/ACTIVITY.LOG" || fail "$name: the log was changed"
  fi
  local left=("$log".*)
  [[ ! -e ${left[0]} ]] || fail "$name: something was moved aside: ${left[*]}"
  [[ $(cat "$board/${log_dir}KESTRO.DAT") == "$dat" ]] || fail "$name: KESTRO.DAT changed"
}

failing_night "no reports directory" 7 "" "$log_name left in place" 'rm -r "$board/reports"'
# No log, and none moved aside beside it: a failure, which says the log is not there.
failing_night "no log" 6 "" "status 6, no $log_dir$log_name there (" 'rm "$log"'
failing_night "no KESTRO.CFG" 4 --log-path \
  "kestro: reading KESTRO.CFG: KESTRO.CFG: no such file in " 'rm "$board/KESTRO.CFG"'
# A run would count this log; the night is not run, since the log could not be moved.
# Its line shows the path as --check does: code page 437 as UTF-8, control bytes escaped.
failing_night "a tab in the log name" 4 --log-path $'S\xc3\xa4\\x09LEN.LOG: holds a control byte' \
  ':' $'S\x84\tLEN.LOG'

# Whatever a failing run says on standard error, on any number of lines, is in the one
# line: here a kestro that adds two lines of its own to a failing run.
saying=$scratch/kestro-saying
cat >"$saying" <<EOF
#!/bin/sh
"$KESTRO" "\$@" && exit 0
status=\$?
printf 'kestro: one thing (status %s)\nkestro: another\n' "\$status" >&2
exit "\$status"
EOF
chmod +x "$saying"
saying_board=$scratch/saying-board
make_board "$saying_board"
rm -r "$saying_board/reports"
KESTRO=$saying night "$saying_board"
[[ $night_status -eq 7 && $(lines_of "$night_said") -eq 1 ]] ||
  fail "a failing run that said two lines: status $night_status: $night_said"
[[ $night_said == *"kestro: one thing (status 7) kestro: another" ]] ||
  fail "a failing run's own lines are not in the line: $night_said"

# The script again the same night, and nights on which the board wrote no log: a log
# moved aside beside the missing one (tonight's, one of the same second, one compressed
# since) means nothing to count. One line, status 0, no run: every file of the board
# stays as it was.
nothing_tonight() {
  local name=$1 board=$2 latest=$3
  local before
  before=$(cd "$board" && find . -printf '%p %s %T@\n' | LC_ALL=C sort)
  night "$board"
  [[ $night_status -eq 0 && $(lines_of "$night_said") -eq 1 ]] ||
    fail "$name: exited $night_status: $night_said"
  [[ $night_said == "kestro-nightly: no $log_dir$log_name in $board since $log_dir$latest was moved aside: nothing to count tonight" ]] ||
    fail "$name: said: $night_said"
  [[ $(cd "$board" && find . -printf '%p %s %T@\n' | LC_ALL=C sort) == "$before" ]] ||
    fail "$name: a file of the board was made, changed, moved or removed"
}
# Files beside the missing log that no night moved aside are no sign of one.
decoys=$scratch/decoys
make_board "$decoys"
rm "$decoys/$log_dir$log_name"
: >"$decoys/$log_dir$log_name.old"
: >"$decoys/$log_dir$log_name.2027"
night "$decoys"
[[ $night_status -eq 6 && $night_said == *"status 6, no $log_dir$log_name there ("* ]] ||
  fail "no log beside files not moved aside: status $night_status: $night_said"
moved=$(basename "${aside[0]}")
nothing_tonight "the same night again" "$board" "$moved"
later=$moved-1
cp -p "${aside[0]}" "$board/$log_dir$later"
nothing_tonight "two moved aside in one second" "$board" "$later"
mv "$board/$log_dir$later" "$board/$log_dir$log_name.29991231235959.gz"
nothing_tonight "one moved aside and compressed since" "$board" "$log_name.29991231235959.gz"
[[ $(cat "$board/${log_dir}KESTRO.DAT") == "$totals" ]] || fail "a night with nothing changed KESTRO.DAT"

# A log the board replaced while the run went on (here by a kestro that puts a new log
# at the path once it counted the old one) is not the one counted: it stays at the path
# and nothing is moved aside, with one line and status 1. A log grown in place is the
# same file, and goes aside.
changing=$scratch/kestro-changing
cat >"$changing" <<EOF
#!/bin/sh
"$KESTRO" "\$@" || exit
[ "\$#" -eq 0 ] || exit 0
log=\$("$KESTRO" --log-path)
if [ -e .replace ]; then
  printf 'a new log\r\n' >"\$log.new" && mv -f -- "\$log.new" "\$log"
else
  printf 'more\r\n' >>"\$log"
fi
EOF
chmod +x "$changing"
board=$scratch/replaced
make_board "$board"
: >"$board/.replace"
KESTRO=$changing night "$board"
[[ $night_status -eq 1 && $(lines_of "$night_said") -eq 1 &&
  $night_said == *"another file took its path during the run"* ]] ||
  fail "a log replaced during the run: status $night_status: $night_said"
[[ $(cat "$board/$log_dir$log_name") == $'a new log\r' ]] || fail "the new log did not stay"
left=("$board/$log_dir$log_name".*)
[[ ! -e ${left[0]} ]] || fail "a log replaced during the run: moved aside: ${left[*]}"
board=$scratch/grown
make_board "$board"
KESTRO=$changing night "$board"
left=("$board/$log_dir$log_name".*)
[[ $night_status -eq 0 && -z $night_said && ! -e $board/$log_dir$log_name && -f ${left[0]} ]] ||
  fail "a log grown during the run: status $night_status, not moved aside: $night_said"
board=$scratch/board

# A board directory that is not there: nothing is run, and the status is the script's,
# never the 2 of a failed cd.
night "$scratch/no-such-board"
[[ $night_status -eq 1 ]] || fail "a missing board directory exited $night_status, not 1"
[[ $(lines_of "$night_said") -eq 1 && $night_said == *"$scratch/no-such-board"* ]] ||
  fail "a missing board directory printed: $night_said"

# The old form, with the log's path typed again, and no board at all: refused.
for arguments in "$board|${log_dir}ACTIVITY.LOG" ""; do
  IFS='|' read -r -a argv <<<"$arguments"
  night "${argv[@]}"
  [[ $night_status -eq 2 && $night_said == usage:* ]] ||
    fail "kestro-nightly.sh ${argv[*]} exited $night_status: $night_said"
done

# A board with a history and a bulletin to refresh: the bulletin is the one --history=ansi
# prints after the night, and nothing is left beside it; on a board without a history the
# night is still counted, the bulletin is left as it was and the script says so with 1.
board=$scratch/history
make_board "$board"
: >"$board/${log_dir}KESTRO.HIS"
mkdir "$board/bulletins"
KESTRO_BULLETIN=bulletins/HISTORY.ANS night "$board"
[[ $night_status -eq 0 && -z $night_said ]] ||
  fail "a night with a bulletin exited $night_status: $night_said"
(cd "$board" && "$KESTRO" --history=ansi) >"$scratch/bulletin" || fail "--history=ansi failed"
cmp -s "$board/bulletins/HISTORY.ANS" "$scratch/bulletin" ||
  fail "the bulletin is not what --history=ansi prints"
[[ $(ls "$board/bulletins") == HISTORY.ANS ]] || fail "the refresh left: $(ls "$board/bulletins")"
[[ $(grep -c $'\r$' "$board/${log_dir}KESTRO.HIS") -eq 2 ]] ||
  fail "the history does not hold one night"
board=$scratch/no-history
make_board "$board"
mkdir "$board/bulletins"
echo old >"$board/bulletins/HISTORY.ANS"
KESTRO_BULLETIN=bulletins/HISTORY.ANS night "$board"
[[ $night_status -eq 1 && $night_said == *"bulletin bulletins/HISTORY.ANS could not be refreshed (status 66)"*"no history"* ]] ||
  fail "a bulletin without a history exited $night_status: $night_said"
[[ ! -e $board/$log_dir$log_name && $(cat "$board/bulletins/HISTORY.ANS") == old ]] ||
  fail "a bulletin without a history changed the bulletin or left the log"
[[ $(ls "$board/bulletins") == HISTORY.ANS ]] || fail "the failed refresh left: $(ls "$board/bulletins")"

# Under the service a good night says on standard output, in one line, what it counted and
# where it moved it, and names the bulletin it refreshed; with KESTRO_HEADER=yes kestro's
# eight header lines come before it. Standard error stays empty.
board=$scratch/told
make_board "$board"
: >"$board/${log_dir}KESTRO.HIS"
mkdir "$board/bulletins"
size=$(stat -c %s "$board/$log_dir$log_name")
told=0
KESTRO_SAY_COUNTED=yes KESTRO_HEADER=yes KESTRO_BULLETIN=bulletins/HISTORY.ANS \
  sh "$script" "$board" >"$scratch/told.out" 2>"$scratch/told.err" || told=$?
[[ $told -eq 0 && ! -s $scratch/told.err ]] ||
  fail "a told night exited $told: $(cat "$scratch/told.err")"
aside=("$board/$log_dir$log_name".*)
[[ ${#aside[@]} -eq 1 ]] || fail "a told night moved aside: ${aside[*]}"
[[ $(tail -n 1 "$scratch/told.out") == "kestro-nightly: counted $log_dir$log_name in $board ($size bytes), moved aside to $log_dir$(basename "${aside[0]}"); bulletin bulletins/HISTORY.ANS refreshed" ]] ||
  fail "a told night said: $(cat "$scratch/told.out")"
[[ $(wc -l <"$scratch/told.out") -eq 9 && $(head -n 1 "$scratch/told.out") != *$'\e'* &&
  $(sed -n 3p "$scratch/told.out") == "Reading $log_name from $log_dir" ]] ||
  fail "KESTRO_HEADER=yes gave no header: $(cat "$scratch/told.out")"
# Told again the same night, there is nothing to count, on standard error as ever.
cp "${aside[0]}" "$scratch/told.log"
KESTRO_SAY_COUNTED=yes night "$board"
[[ $night_status -eq 0 && $night_said == *"nothing to count tonight" && $(lines_of "$night_said") -eq 1 ]] ||
  fail "a told night with nothing to count said: $night_said"

# The failure script, with a journalctl of the test's that prints the lines it holds for
# the run or the unit asked for (or fails), and records what it was asked.
failure=$source/examples/kestro-failure.sh
fake=$scratch/fake-journal
mkdir "$fake"
cat >"$fake/journalctl" <<'EOF2'
#!/bin/sh
printf '%s\n' "$*" >>"$FAKE_ASKED"
[ -z "${FAKE_FAIL:-}" ] || { echo "No journal files were opened due to insufficient permissions." >&2; exit 1; }
printf '%s' "${FAKE_LINES:-}"
EOF2
chmod +x "$fake/journalctl"
export FAKE_ASKED=$scratch/fake-asked
# Each case: a name, the line wanted, what journalctl was asked, and the environment.
failure_case() {
  local name=$1 want=$2 asked=$3 out status=0
  shift 3
  : >"$FAKE_ASKED"
  out=$(env -i PATH="$fake:/usr/bin:/bin" FAKE_ASKED="$FAKE_ASKED" "$@" \
    sh "$failure" /srv/bbs kestro@srv-bbs.service 2>&1) || status=$?
  [[ $status -eq 0 && $out == "$want" ]] || fail "failure: $name: status $status: $out"
  [[ $(cat "$FAKE_ASKED") == "$asked" ]] || fail "failure: $name: asked $(cat "$FAKE_ASKED")"
}
run_lines=$'kestro-nightly: kestro failed in /srv/bbs with status 6 (kestro --check there says more): kestro: reading the activity log: data/ACTIVITY.LOG: no such file (status 6)\n'
prefix='kestro-failure: the night of the board in /srv/bbs failed'
failure_case "the run systemd names" \
  "$prefix (kestro@srv-bbs.service: exit-code, status 6): ${run_lines%$'\n'}" \
  "--no-pager --quiet --output=cat --lines=5 _SYSTEMD_INVOCATION_ID=0123abcd" \
  MONITOR_INVOCATION_ID=0123abcd MONITOR_SERVICE_RESULT=exit-code MONITOR_EXIT_STATUS=6 \
  FAKE_LINES="$run_lines"
failure_case "two lines, the unit's latest, three asked" \
  "$prefix (kestro@srv-bbs.service: failed): one two" \
  "--no-pager --quiet --output=cat --lines=3 --unit=kestro@srv-bbs.service" \
  KESTRO_FAILURE_LINES=3 FAKE_LINES=$'one\ntwo\n'
failure_case "no line" \
  "$prefix (kestro@srv-bbs.service: timeout): it left no line in the journal" \
  "--no-pager --quiet --output=cat --lines=5 --unit=kestro@srv-bbs.service" \
  MONITOR_SERVICE_RESULT=timeout
failure_case "a journal it may not read" \
  "$prefix (kestro@srv-bbs.service: failed): its journal could not be read (status 1): No journal files were opened due to insufficient permissions." \
  "--no-pager --quiet --output=cat --lines=5 --unit=kestro@srv-bbs.service" \
  FAKE_FAIL=yes
# The line handed to a command instead, on its standard input; a command that fails
# leaves the line on standard output and its status.
told=$scratch/told-command
status=0
out=$(PATH="$fake:$PATH" FAKE_LINES=one KESTRO_FAILURE_COMMAND="cat >$(printf %q "$told")" \
  sh "$failure" /srv/bbs kestro@srv-bbs.service 2>&1) || status=$?
[[ $status -eq 0 && -z $out && $(cat "$told") == "$prefix (kestro@srv-bbs.service: failed): one" ]] ||
  fail "failure: a command: status $status, said $out, was given $(cat "$told")"
status=0
out=$(PATH="$fake:$PATH" FAKE_LINES=one KESTRO_FAILURE_COMMAND="cat >/dev/null; exit 3" \
  sh "$failure" /srv/bbs kestro@srv-bbs.service 2>&1) || status=$?
[[ $status -eq 3 && $out == "$prefix (kestro@srv-bbs.service: failed): one (KESTRO_FAILURE_COMMAND failed with status 3)" ]] ||
  fail "failure: a failing command: status $status: $out"
status=0
out=$(sh "$failure" /srv/bbs 2>&1) || status=$?
[[ $status -eq 2 && $out == usage:* ]] || fail "failure: one argument: status $status: $out"
# The board's web page, refreshed the same way under a umask that lets no one else read a
# new file: the page is the one --history=html prints, readable by all, with nothing left
# beside it, and the told line names it; on a board without a history the old page stays
# and the script says so.
board=$scratch/page
make_board "$board"
: >"$board/${log_dir}KESTRO.HIS"
mkdir "$board/www"
(umask 077 && KESTRO_SAY_COUNTED=yes KESTRO_PAGE=www/index.html night "$board" &&
  [[ $night_status -eq 0 && $night_said == "kestro-nightly: counted "*"; page www/index.html refreshed" ]]) ||
  fail "a night with a page failed, or did not say that it refreshed the page"
(cd "$board" && "$KESTRO" --history=html) >"$scratch/page.html" || fail "--history=html failed"
cmp -s "$board/www/index.html" "$scratch/page.html" || fail "the page is not what --history=html prints"
[[ $(stat -c %A "$board/www/index.html") == -rw?r??r?? ]] ||
  fail "the page is not readable by all: $(stat -c %A "$board/www/index.html")"
[[ $(ls "$board/www") == index.html ]] || fail "the page's refresh left: $(ls "$board/www")"
board=$scratch/no-history-page
make_board "$board"
mkdir "$board/www"
echo old >"$board/www/index.html"
KESTRO_PAGE=www/index.html night "$board"
[[ $night_status -eq 1 && $night_said == *"page www/index.html could not be refreshed (status 66)"*"no history"* ]] ||
  fail "a page without a history exited $night_status: $night_said"
[[ $(cat "$board/www/index.html") == old && $(ls "$board/www") == index.html ]] ||
  fail "a page without a history changed the page or left: $(ls "$board/www")"

# The README's plain crontab line, with the board and the program of this test: on a
# board it cannot enter it passes no status off as kestro's; on a failing board it
# reports kestro's status.
cron=$(grep -m 1 '^  0 5 \* \* \* cd /srv/bbs' "$source/README.md" | sed 's/^  0 5 \* \* \* //') ||
  fail "the README has no plain crontab line"
cron_night() {
  local line=${cron//\/srv\/bbs/$1}
  line=${line//\/usr\/bin\/kestro/$KESTRO}
  night_status=0
  night_said=$(sh -c "$line" 2>&1) || night_status=$?
}
cron_night "$scratch/no-such-board"
[[ $night_said != *"status 2"* && -n $night_said ]] ||
  fail "the crontab line on a missing board said: $night_said"
cron_night "$board"
[[ $night_said == *"status 6"* ]] ||
  fail "the crontab line on a board without a log said: $night_said"
echo "nightly_script_test: ok"
