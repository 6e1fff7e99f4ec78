#!/usr/bin/env bash
# scripts/fuzz-target.sh TARGET [ARG...]
# Runs a libFuzzer target with its arguments and says how it ended:
#   0   it found nothing;
#   69  skipped: the request target said, as its whole output, that the
#       machine refuses to confine it, and ended with EX_UNAVAILABLE (69),
#       a status libFuzzer never gives; it ran no input;
#   1   anything else is a finding (libFuzzer's 77 included): the log is
#       shown and every input libFuzzer kept is named.
set -uo pipefail
if [ "$#" -eq 0 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
  sed -n '2,9s/^# \{0,1\}//p' "$0"
  [ "$#" -eq 0 ] && exit 2
  exit 0
fi
name="$(basename "$1")"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
"$@" >"$log" 2>&1
status=$?
refused='^cannot confine the request thread: .*; no body runs unconfined$'
if [ "$status" -eq 0 ]; then
  tail -n 25 "$log"
  exit 0
fi
if [ "$status" -eq 69 ] && [ "$(wc -l <"$log")" -eq 1 ] && grep -q "$refused" "$log"; then
  echo "$name skipped: $(cat "$log")"
  exit 69
fi
cat "$log"
kept="$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log")"
if [ -n "$kept" ]; then
  echo "$name found a fault (status $status); its input is kept in:"
  sed 's/^/  /' <<<"$kept"
else
  echo "$name failed with status $status and kept no input"
fi
exit 1
