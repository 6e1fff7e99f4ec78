#!/usr/bin/env bash
# scripts/fuzz-step.sh BIN_DIR FUZZ_DIR SECONDS
# The fuzzing step of the longer checks (scripts/check-sanitized.sh): each
# libFuzzer target of BIN_DIR in turn, for SECONDS seconds, on its seeds
# (FUZZ_DIR/corpus/<corpus>) and on the inputs that once made it fail
# (FUZZ_DIR/regressions/<corpus>), through scripts/fuzz-target.sh:
#   xmlrpc_decoder_fuzz   corpus decoder
#   request_handler_fuzz  corpus requests
# Ends with 0 when each target found nothing or was skipped (where the
# machine refuses to confine it: its line is shown); with 1 at the first
# finding, after naming the inputs it kept under FUZZ_DIR/regressions/
# <corpus>/, to be committed with the fix.
set -uo pipefail
if [ "$#" -ne 3 ]; then
  sed -n '2,12s/^# \{0,1\}//p' "$0"
  exit 2
fi
bin="$1" fuzz="$2" seconds="$3"
run_target="$(dirname "$0")/fuzz-target.sh"
for pair in xmlrpc_decoder_fuzz:decoder request_handler_fuzz:requests; do
  target="${pair%%:*}" corpus="${pair##*:}"
  regressions="$fuzz/regressions/$corpus"
  work="$(mktemp -d)"
  before="$(ls -A "$regressions")"
  echo "== fuzzing $target for ${seconds}s"
  status=0
  "$run_target" "$bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$regressions/" "$work" "$fuzz/corpus/$corpus" "$regressions" || status=$?
  rm -rf "$work"
  # 69: skipped, as fuzz-target.sh has just said with the target's line.
  [ "$status" -eq 0 ] || [ "$status" -eq 69 ] && continue
  # Only an input that is new there is the user's to commit: a target that
  # failed before any input kept none, and one that failed again on a kept
  # regression wrote it over under its old name.
  kept="$(comm -13 <(sort <<<"$before") <(ls -A "$regressions" | sort) | grep -v '^$')"
  if [ -n "$kept" ]; then
    echo "commit the input kept under $regressions/ with the fix:" >&2
    sed "s|^|  $regressions/|" <<<"$kept" >&2
  fi
  exit 1
done
