#!/usr/bin/env bash
# scripts/ctest.sh BUILD_DIR [CTEST ARG...]: runs the tests of BUILD_DIR
# (every one, or those the arguments select, such as -R REGEX) through
# CTest, in parallel, showing a failing test's output, then lists each
# skipped test with its reason, and apart from them each test that could
# not run. Ends with CTest's status; where CTest passed, with 1 when a test
# did not run or the skips could not be listed.
set -uo pipefail
dir="$1"
shift
junit="$(mktemp)"
trap 'rm -f "$junit"' EXIT
(cd "$dir" && ctest --output-on-failure -j "$(nproc)" --output-junit "$junit" "$@")
status=$?
listed=0
if [ ! -s "$junit" ]; then
  echo "ctest.sh: CTest wrote no JUnit report, so the skipped tests cannot be listed" >&2
  listed=1
else
  python3 "$(dirname "$0")/skipped-tests.py" "$junit" || listed=$?
  # 3: a test did not run, listed as a failure.
  if [ "$listed" -ne 0 ] && [ "$listed" -ne 3 ]; then
    echo "ctest.sh: the skipped tests could not be listed (skipped-tests.py ended with $listed)" >&2
  fi
fi
[ "$status" -eq 0 ] && [ "$listed" -ne 0 ] && status=1
exit "$status"
