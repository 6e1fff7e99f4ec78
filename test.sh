#!/usr/bin/env bash
# Installs what is missing, builds everything (tests, benchmarks and programs),
# and runs every test through CTest.
# With --full (as CI runs it) it then also runs every test built with the
# address and undefined-behaviour sanitizers, and each fuzz target for 30 s
# (scripts/check-sanitized.sh).
set -euo pipefail
cd "$(dirname "$0")"
full=0
[ "${1:-}" = "--full" ] && full=1
scripts/install-deps.sh
scripts/build.sh
scripts/ctest.sh build
if [ "$full" = 1 ]; then
  scripts/check-sanitized.sh
fi
