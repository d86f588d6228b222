#!/usr/bin/env bash
# The peak resident memory of each view of the history (kestro --history, =all, =csv,
# =json, =ansi) and of a whole run, over histories of many nights, and over a history
# that does not parse.
#
# Usage: bench/history_memory.sh [KESTRO ...]
#
# Each KESTRO is a kestro binary to measure (default: build/release/kestro in the source
# tree); give two to set one build beside another. A board is made from example/ in a
# scratch directory, and its KESTRO.HIS is written with one record a night, as a run
# writes them, for each size of SIZES; the views write to /dev/null. A history of about
# BAD_MB megabytes that does not parse is made two ways: good records with a last line
# that is no record (every record is read before the fault is found), and one line with
# no line end at all. Peak memory is GNU time's "Maximum resident set size".
#
# Settings, all optional, from the environment:
#   BENCH_DIR  scratch directory (default: a temporary directory, removed at the end)
#   SIZES      numbers of nights (default "10000 100000 1000000")
#   BAD_MB     size of the history that does not parse, in MB (default 1000; 0 skips it)
set -euo pipefail

source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if (($# == 0)); then set -- "$source_root/build/release/kestro"; fi
programs=()
for kestro in "$@"; do
  [[ -x $kestro ]] || { echo "history_memory: no program at $kestro" >&2; exit 1; }
  programs+=("$(cd "$(dirname "$kestro")" && pwd)/$(basename "$kestro")")
done
set -- "${programs[@]}"
[[ -x /usr/bin/time ]] || { echo "history_memory: GNU time is missing (apt-get install time)" >&2; exit 1; }
sizes=${SIZES:-10000 100000 1000000}
bad_mb=${BAD_MB:-1000}
if [[ -n ${BENCH_DIR:-} ]]; then
  scratch=$BENCH_DIR
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
fi

board=$scratch/board
rm -rf "$board"
cp -R "$source_root/example" "$board"
his=$board/data/KESTRO.HIS

# Writes `nights` records after the header row, then `tail`, into KESTRO.HIS.
write_history() {
  python3 - "$his" "$1" "$2" <<'PY'
import sys
path, nights, tail = sys.argv[1], int(sys.argv[2]), sys.argv[3]
columns = ("run_time,log_start,local_logons,calls_2400,calls_1200,calls_300,new_users,"
           "sysop_paged,ansi_color,bltns_read,door_use,change_phone,change_password,"
           "invalid_password,invalid_2nd_pswd,inactive_log_off,denied_access,bad_name_used,"
           "bbs_listing_added,messages_public,messages_pvt,messages_deleted,comments,"
           "downloaded_files,uploaded_files,batch_file_trans,external_trans,call_days,"
           "minutes_used,log_bytes,log_digest,last_call_day,in_call,logon_hour,logon_minute,"
           "logoff_hour,logoff_minute,called_at_column,fractional_minutes,from_month,from_day,"
           "from_year,to_month,to_day,to_year").split(",")
values = {"run_time": "2026-12-30T05:00:07+01:00", "log_start": "06-14-89", "calls_2400": "37",
          "calls_1200": "12", "new_users": "3", "minutes_used": "1234.5", "log_bytes": "4566",
          "log_digest": "0123456789abcdef0123456789abcdef", "last_call_day": "15",
          "logon_hour": "23", "logon_minute": "41", "logoff_hour": "24", "logoff_minute": "7",
          "called_at_column": "31", "in_call": "0", "fractional_minutes": "0", "from_month": "06", "from_day": "14", "from_year": "89",
          "to_month": "06", "to_day": "15", "to_year": "89"}
row = ",".join(values.get(c, "7") for c in columns) + "\r\n"
with open(path, "w", newline="") as out:
    out.write(",".join(columns) + "\r\n")
    block = row * 10000
    for _ in range(nights // 10000):
        out.write(block)
    out.write(row * (nights % 10000))
    out.write(tail)
PY
}

# The peak resident memory of `kestro ARGS` in the board, in KiB, and its exit status.
peak() {
  local kestro=$1
  shift
  (cd "$board" && /usr/bin/time -f '%M %x' -o "$scratch/time.out" "$kestro" "$@" >/dev/null \
    2>"$scratch/err.out") || true
  # GNU time writes "Command exited with non-zero status N" first when the status is not 0.
  kib=$(tail -n 1 "$scratch/time.out" | cut -d' ' -f1)
  status=$(tail -n 1 "$scratch/time.out" | cut -d' ' -f2)
  printf '%8.1f MiB (%s)' "$(echo "$kib / 1024" | bc -l)" "$status"
}

views=(--history --history=all --history=csv --history=json --history=ansi)
echo "history_memory: $(nproc) CPUs, $(uname -r), scratch in $scratch"
for nights in $sizes; do
  write_history "$nights" ""
  echo
  echo "== $nights nights, $(stat -c %s "$his") bytes"
  for kestro in "$@"; do
    echo "-- $kestro"
    for view in "${views[@]}"; do printf '  %-16s %s\n' "$view" "$(peak "$kestro" "$view")"; done
    printf '  %-16s %s\n' "--check" "$(peak "$kestro" --check)"
  done
done

if ((bad_mb > 0)); then
  nights=$((bad_mb * 1000000 / 170))
  for shape in "a last line that is no record" "one line without an end"; do
    if [[ $shape == one* ]]; then
      python3 -c "
import sys
with open(sys.argv[1], 'wb') as out:
    block = b'7' * (1 << 20)
    for _ in range(int(sys.argv[2]) * 1000000 >> 20):
        out.write(block)
" "$his" "$bad_mb"
    else
      write_history "$nights" "this is no record"$'\r\n'
    fi
    echo
    echo "== a history that does not parse, $shape: $(stat -c %s "$his") bytes"
    for kestro in "$@"; do
      echo "-- $kestro"
      for view in --history --history=json; do
        printf '  %-16s %s\n' "$view" "$(peak "$kestro" "$view")"
      done
      printf '  %-16s %s\n' "(a run)" "$(peak "$kestro")"
    done
  done
fi
