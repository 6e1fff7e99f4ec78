#!/usr/bin/env bash
# scripts/ctest.sh BUILD_DIR [CTEST ARG...]: runs the tests of BUILD_DIR
# (every one, or those the arguments select, such as -R REGEX) through
# CTest, in parallel, showing a failing test's output, then lists each
# skipped test with its reason. Ends with CTest's status.
set -uo pipefail
dir="$1"
shift
junit="$(mktemp)"
trap 'rm -f "$junit"' EXIT
(cd "$dir" && ctest --output-on-failure -j "$(nproc)" --output-junit "$junit" "$@")
status=$?
[ -s "$junit" ] && python3 "$(dirname "$0")/skipped-tests.py" "$junit"
exit "$status"
