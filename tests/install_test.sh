#!/usr/bin/env bash
# Installs a build into a scratch prefix and runs the installed kestro on the example board
# it ships, and the installed nightly script on a copy of it; runs the commands of the
# systemd template service, with its environment, on another copy, and checks the units
# (the failure unit too) and their hardening with systemd-analyze where it is installed; then, where the Debian tools are present, builds
# the package, passes it through lintian and runs the kestro that the package holds.
#
#   tests/install_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: install_test.sh BUILD_DIR}" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "install_test: $*" >&2
  exit 1
}

expect_file() {
  [[ -f $1 ]] || fail "missing $1"
}

# The totals of the example log, counted by hand: line 1 local log-ons, calls at 2400,
# 1200 and 300 baud, SysOp pages, ANSI colour, new users, door use, second passwords,
# inactivity log-offs, password failures, password changes, denied access, bad names;
# line 2 public, deleted and private messages, comments, downloads, uploads, batch and
# external transfers; line 3 the spare text (the month the statistics began in, that of
# the log's first line, kept by the first run), start day and year, call days, minutes,
# board list entries, phone changes, bulletins, the spare total.
one_run_totals=$' 3 , 11 , 4 , 3 , 3 , 4 , 3 , 3 , 2 , 1 , 3 , 1 , 2 , 2 \r
 5 , 3 , 3 , 3 , 6 , 4 , 2 , 1 \r
06, 14 , 91 , 3 , 498 , 2 , 1 , 6 , 0 \r'
# The second run counts the same log again; the start stays that of the first.
two_run_totals=$' 6 , 22 , 8 , 6 , 6 , 8 , 6 , 6 , 4 , 2 , 6 , 2 , 4 , 4 \r
 10 , 6 , 6 , 6 , 12 , 8 , 4 , 2 \r
06, 14 , 91 , 6 , 996 , 4 , 2 , 12 , 0 \r'

expect_totals() {
  local board=$1 want=$2 got
  got=$(cat "$board/data/KESTRO.DAT")
  [[ $got == "$want" ]] || fail "$board/data/KESTRO.DAT holds"$'\n'"$got"$'\n'"not"$'\n'"$want"
}

# A report has as many lines as its golden file (the same layout, whatever the figures).
golden_lines() {
  tr -cd '\n' <"$source/tests/golden/example/$1" | wc -c
}
plain_lines=$(golden_lines first/DAILY.TXT)
ansi_lines=$(golden_lines first/DAILY.ANS)

expect_report() {
  local file=$1 lines=$2 got
  expect_file "$file"
  got=$(tr -cd '\n' <"$file" | wc -c)
  [[ $got -eq $lines ]] || fail "$file has $got lines, not $lines"
  [[ $(tail -c 2 "$file" | od -An -c | tr -d ' ') == '\r\n' ]] || fail "$file does not end with CR LF"
}

# Copies the example board of an installed tree and runs that tree's kestro in it twice.
run_example_board() {
  local prefix=$1 board=$2 kestro=$1/bin/kestro status
  cp -R "$prefix/share/doc/kestro/examples/board" "$board"

  status=0
  (cd "$board" && "$kestro") >"$board.out1" || status=$?
  [[ $status -eq 0 ]] || fail "first run of $kestro exited $status"
  grep -q 'Reading ACTIVITY.LOG from data/' "$board.out1" || fail "first run printed no header"
  expect_report "$board/reports/DAILY.TXT" "$plain_lines"
  expect_report "$board/reports/DAILY.ANS" "$ansi_lines"
  [[ ! -e $board/reports/TODATE.TXT && ! -e $board/reports/TODATE.ANS ]] ||
    fail "the first run wrote a system-to-date report"
  expect_totals "$board" "$one_run_totals"
  [[ $(tail -n 1 "$board/KESTRO.CFG") == $' 16 \r' ]] || fail "KESTRO.CFG holds no last call day 16"

  status=0
  (cd "$board" && "$kestro") >"$board.out2" || status=$?
  [[ $status -eq 0 ]] || fail "second run of $kestro exited $status"
  expect_report "$board/reports/DAILY.TXT" "$plain_lines"
  expect_report "$board/reports/DAILY.ANS" "$ansi_lines"
  expect_report "$board/reports/TODATE.TXT" "$plain_lines"
  expect_report "$board/reports/TODATE.ANS" "$ansi_lines"
  expect_totals "$board" "$two_run_totals"
}

# The nightly script of an installed tree, run as the program it is installed as, on a
# copy of its example board, given the board's directory alone: a good night prints nothing and moves the counted log aside;
# the next night finds no log beside the one moved aside, says in one line that there is
# nothing to count, exits 0 and changes nothing.
# (tests/nightly_script_test.sh tries the script's every way on the build.)
run_nightly_script() {
  local prefix=$1 board=$2 status
  cp -R "$prefix/share/doc/kestro/examples/board" "$board"
  local script=$prefix/libexec/kestro/kestro-nightly
  [[ -x $script ]] || fail "missing the executable $script"
  status=0
  KESTRO=$prefix/bin/kestro "$script" "$board" >"$board.night1" 2>&1 || status=$?
  [[ $status -eq 0 ]] || fail "first night exited $status: $(cat "$board.night1")"
  [[ ! -s $board.night1 ]] || fail "a good night printed: $(cat "$board.night1")"
  [[ ! -e $board/data/ACTIVITY.LOG ]] || fail "the counted log was not moved aside"
  local aside=("$board"/data/ACTIVITY.LOG.*)
  [[ ${#aside[@]} -eq 1 ]] && cmp -s "${aside[0]}" "$source/example/data/ACTIVITY.LOG" ||
    fail "the log moved aside is not the one counted"
  expect_totals "$board" "$one_run_totals"
  status=0
  KESTRO=$prefix/bin/kestro "$script" "$board" >"$board.night2" 2>&1 || status=$?
  [[ $status -eq 0 ]] || fail "a night without a log exited $status, not 0"
  [[ $(wc -l <"$board.night2") -eq 1 ]] && grep -q -- 'nothing to count tonight' "$board.night2" ||
    fail "a night without a log printed, not one line: $(cat "$board.night2")"
  aside=("$board"/data/ACTIVITY.LOG.*)
  [[ ${#aside[@]} -eq 1 ]] || fail "a night without a log moved something aside"
  expect_totals "$board" "$one_run_totals"
}

# The command of an Exec...= line of a unit as sh runs it: what systemd makes of %% and
# $$, and of the one single-quoted word of "/bin/sh -c '...'".
unit_command() {
  local unit=$1 key=$2 line
  line=$(grep -m 1 "^$key=" "$unit") || fail "$unit has no $key="
  line=${line#"$key="}
  line=${line//%%/%}
  line=${line//\$\$/\$}
  if [[ $line == "/bin/sh -c '"*"'" ]]; then
    line=${line#"/bin/sh -c '"}
    line=${line%"'"}
  fi
  printf '%s\n' "$line"
}

# The assignments of a unit's Environment= lines, one KEY=VALUE a line (the units write
# one assignment a line, unquoted).
unit_environment() {
  sed -n 's/^Environment=//p' "$1"
}

# The template units of an installed tree, which name its kestro and its scripts:
# systemd-analyze verify on an instance of each says nothing, the run's security exposure
# is at most 2.0 and the failure unit's at most 1.0, and the service's command, run with
# its environment in a copy of the example board as systemd would run it, counts the
# board, moves its log aside and says so in one line, and the same night again has nothing
# to count. The failure unit is the one the service names in OnFailure=, for the same
# instance, and runs the installed kestro-failure.
check_systemd_units() {
  local prefix=$1 board=$2 units=$1/lib/systemd/system
  local service=$units/kestro@.service failure=$units/kestro-failure@.service
  expect_file "$service"
  expect_file "$units/kestro@.timer"
  expect_file "$failure"
  local nightly=$prefix/libexec/kestro/kestro-nightly
  [[ -x $nightly ]] || fail "missing the executable $nightly"
  cmp -s "$nightly" "$source/examples/kestro-nightly.sh" ||
    fail "$nightly is not examples/kestro-nightly.sh"
  local failure_script=$prefix/libexec/kestro/kestro-failure
  [[ -x $failure_script ]] || fail "missing the executable $failure_script"
  cmp -s "$failure_script" "$source/examples/kestro-failure.sh" ||
    fail "$failure_script is not examples/kestro-failure.sh"
  grep -qx 'OnFailure=kestro-failure@%i.service' "$service" ||
    fail "$service does not start kestro-failure@%i.service on failure"
  [[ $(unit_command "$failure" ExecStart) == "$failure_script %f kestro@%i.service" ]] ||
    fail "$failure runs '$(unit_command "$failure" ExecStart)'"
  # Reading another unit's journal takes the group, which a user namespace would hide.
  grep -qx 'SupplementaryGroups=systemd-journal' "$failure" && ! grep -q '^PrivateUsers=' "$failure" ||
    fail "$failure cannot read the journal of the failed unit"
  # The board's log is where its own KESTRO.CFG says.
  cp -R "$prefix/share/doc/kestro/examples/board" "$board"
  mkdir "$board/logs"
  mv "$board/data/ACTIVITY.LOG" "$board/logs/NIGHT.LOG"
  sed -i -e '2s|^data/|logs/|' -e '3s|^ACTIVITY.LOG|NIGHT.LOG|' "$board/KESTRO.CFG"
  grep -qx "Environment=KESTRO=$prefix/bin/kestro" "$service" ||
    fail "$service does not name $prefix/bin/kestro for its script"
  grep -qx 'WorkingDirectory=%f' "$service" || fail "$service does not run in %f"
  [[ $(grep -c '^Exec' "$service") -eq 1 ]] || fail "$service runs more than its ExecStart"
  local command night said environment
  command=$(unit_command "$service" ExecStart)
  [[ $command == "$nightly %f" ]] || fail "$service runs '$command', not $nightly %f"
  mapfile -t environment < <(unit_environment "$service")
  local size
  size=$(stat -c %s "$board/logs/NIGHT.LOG")
  for night in 1 2; do
    said=$(cd "$board" && env "${environment[@]}" sh -c "${command//%f/\"$board\"}" 2>&1) ||
      fail "night $night: ExecStart of $service failed in the board: $said"
    [[ $night -eq 1 && $said =~ ^"kestro-nightly: counted logs/NIGHT.LOG in $board ($size bytes), moved aside to logs/NIGHT.LOG."[0-9]{14}$ ||
      $night -eq 2 && $said == *"nothing to count tonight" ]] ||
      fail "night $night: ExecStart of $service said: $said"
  done
  [[ ! -e $board/logs/NIGHT.LOG ]] || fail "the service's command left the counted log"
  local aside=("$board"/logs/NIGHT.LOG.*)
  [[ ${#aside[@]} -eq 1 && -f ${aside[0]} ]] || fail "the service's command moved no log aside"
  [[ -f $board/logs/KESTRO.DAT ]] || fail "the service's run kept no totals in logs/"

  if ! command -v systemd-analyze >/dev/null; then
    echo "install_test: systemd-analyze not found, units not verified"
    return
  fi
  # An instance of each template, for the board in /srv/bbs.
  local instance
  instance=kestro@$(systemd-escape --path /srv/bbs)
  local man=--man=yes
  command -v man >/dev/null || man=--man=no
  MANPATH=$prefix/share/man systemd-analyze verify "$man" "$units/$instance.service" \
    "$units/$instance.timer" "$units/kestro-failure@srv-bbs.service" >"$scratch/verify.log" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$scratch/verify.log")"
  [[ ! -s $scratch/verify.log ]] || fail "systemd-analyze verify: $(cat "$scratch/verify.log")"
  local unit most exposure
  for unit in "$instance.service 2.0" "kestro-failure@srv-bbs.service 1.0"; do
    most=${unit#* }
    unit=${unit% *}
    systemd-analyze security --offline=true --no-pager "$units/$unit" \
      >"$scratch/security.log" 2>&1 || fail "systemd-analyze security: $(cat "$scratch/security.log")"
    exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9]*\.[0-9]\) .*/\1/p' \
      "$scratch/security.log")
    [[ -n $exposure ]] || fail "no exposure level in: $(cat "$scratch/security.log")"
    awk -v e="$exposure" -v most="$most" 'BEGIN { exit !(e <= most) }' ||
      fail "$unit's exposure is $exposure, more than $most: $(cat "$scratch/security.log")"
    echo "install_test: $unit exposure $exposure"
  done
  # The drop-in the service's comment shows (the bulletin, the page and its directory, the
  # header) is one systemd takes as it stands.
  local dropin=$units/$instance.service.d
  mkdir -p "$dropin"
  sed -n '/^#   \[Service\]/,/^#$/p' "$units/kestro@.service" | sed -e 's/^#   //' -e '/^#$/d' \
    >"$dropin/night.conf"
  grep -qx 'Environment=KESTRO_PAGE=.*' "$dropin/night.conf" &&
    grep -qx 'ReadWritePaths=.*' "$dropin/night.conf" ||
    fail "the service's drop-in sets no page and no ReadWritePaths=: $(cat "$dropin/night.conf")"
  MANPATH=$prefix/share/man systemd-analyze verify "$man" "$units/$instance.service" \
    >"$scratch/verify.log" 2>&1 || fail "systemd-analyze verify with the drop-in: $(cat "$scratch/verify.log")"
  [[ ! -s $scratch/verify.log ]] || fail "systemd-analyze verify with the drop-in: $(cat "$scratch/verify.log")"
  rm -r "$dropin"
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"

# Install into a scratch prefix.
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
  fail "cmake --install failed: $(cat "$scratch/install.log")"
[[ -x $prefix/bin/kestro ]] || fail "missing $prefix/bin/kestro"
[[ $("$prefix/bin/kestro" --version | head -n 1) == "kestro $version" ]] ||
  fail "kestro --version says '$("$prefix/bin/kestro" --version)', the project is $version"
doc=$prefix/share/doc/kestro
for file in share/man/man1/kestro.1.gz share/doc/kestro/README.md share/doc/kestro/copyright \
  share/doc/kestro/changelog.gz share/doc/kestro/examples/board/KESTRO.CFG \
  share/doc/kestro/examples/board/data/ACTIVITY.LOG \
  lib/systemd/system/kestro@.service lib/systemd/system/kestro@.timer \
  lib/systemd/system/kestro-failure@.service libexec/kestro/kestro-nightly \
  libexec/kestro/kestro-failure; do
  expect_file "$prefix/$file"
done
# The scripts are programs, not documentation.
[[ -z $(find "$doc" -name '*.sh') ]] || fail "scripts under $doc: $(find "$doc" -name '*.sh')"
[[ -d $doc/examples/board/reports ]] || fail "missing the example's reports directory"
cmp -s "$doc/examples/board/KESTRO.CFG" "$source/example/KESTRO.CFG" ||
  fail "the installed KESTRO.CFG differs from example/KESTRO.CFG (CR LF lost?)"
# The manual page and the changelog name the version the program reports.
# Read whole (sed -n 1p): a reader that stops at the first line would leave gzip writing
# into a closed pipe, which pipefail counts as a failure once the page is long enough.
[[ $(gzip -dc "$prefix/share/man/man1/kestro.1.gz" | sed -n 1p) == *"\"kestro $version\""* ]] ||
  fail "the manual page's title line does not name kestro $version"
[[ $(gzip -dc "$doc/changelog.gz" | head -n 1) == "kestro ($version) "* ]] ||
  fail "the changelog's latest entry is not for $version"
run_example_board "$prefix" "$scratch/board"
run_nightly_script "$prefix" "$scratch/nightly-board"
check_systemd_units "$prefix" "$scratch/unit-board"
echo "install_test: installed tree ok"

# The Debian package.
for tool in cpack dpkg-deb dpkg dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "install_test: $tool not found, Debian package not tried"
    exit 0
  fi
done
(cd "$build" && cpack -G DEB -B "$scratch/package") >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
debs=("$scratch"/package/kestro_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single kestro_*.deb"
deb=${debs[0]}

field() {
  dpkg-deb -f "$deb" "$1"
}
[[ $(field Package) == kestro ]] || fail "package name is '$(field Package)'"
[[ $(field Maintainer) == 'KESTRO developers <kestro@example.org>' ]] ||
  fail "maintainer is '$(field Maintainer)'"
[[ $(field Section) == utils ]] || fail "section is '$(field Section)'"
[[ -n $(field Description) ]] || fail "the package has no description"
[[ -n $(field Depends) ]] || fail "the package has no Depends"
# The history's digest comes from the shared xxHash library, found by dpkg-shlibdeps.
[[ $(field Depends) == *libxxhash0* ]] || fail "the package does not depend on libxxhash0: $(field Depends)"
[[ $(field Version) == "$version" ]] ||
  fail "package version is '$(field Version)', the project's '$version'"
[[ $(basename "$deb") == "kestro_${version}_$(field Architecture).deb" ]] ||
  fail "package file named $(basename "$deb")"

# Debian's own checks: no error and no warning (the informational notes are left).
command -v lintian >/dev/null || fail "lintian not found (scripts/test.sh installs it)"
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
  fail "lintian: $(cat "$scratch/lintian.log")"

root=$scratch/root
dpkg -x "$deb" "$root"
expect_file "$root/usr/share/man/man1/kestro.1.gz"
expect_file "$root/usr/share/doc/kestro/copyright"
expect_file "$root/usr/share/doc/kestro/changelog.gz"
for script in kestro-nightly kestro-failure; do
  [[ -x $root/usr/libexec/kestro/$script ]] || fail "the package has no usr/libexec/kestro/$script"
done
[[ -z $(find "$root/usr/share/doc" -name '*.sh') ]] || fail "the package has scripts under usr/share/doc"
# The units where systemd finds a package's own, naming the package's kestro.
for unit in kestro@.service kestro@.timer kestro-failure@.service; do
  cmp -s "$root/usr/lib/systemd/system/$unit" "$source/examples/$unit" ||
    fail "the package's usr/lib/systemd/system/$unit is not examples/$unit"
done
run_example_board "$root/usr" "$scratch/deb-board"
echo "install_test: Debian package $(basename "$deb") ok"
