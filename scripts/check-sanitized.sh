#!/usr/bin/env bash
# The longer checks (./test.sh --full, and CI): every test built with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in a second build folder
# (build-check/, or $LEDGRA_CHECK_DIR), then each fuzz target for
# $LEDGRA_FUZZ_SECONDS (30) seconds (scripts/fuzz-step.sh), which skips the
# request target, with its reason, only where the machine refuses to
# confine it and it ran no input. A finding fails the check; libFuzzer
# keeps the input under fuzz/regressions/<corpus>/, to be committed with
# the fix, and from then on it runs as a test of this build.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null; then
  echo "clang++ is not installed: the sanitizer build and the fuzzing are skipped" >&2
  exit 0
fi
dir="${LEDGRA_CHECK_DIR:-build-check}"
seconds="${LEDGRA_FUZZ_SECONDS:-30}"
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$PWD")}" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# -O1 with line tables only: the sanitizers' usual trade of build time, run
# time and readable stack traces.
[ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Check \
  -DCMAKE_CXX_FLAGS_CHECK="-O1 -gline-tables-only" -DCMAKE_CXX_COMPILER=clang++ \
  -DLEDGRA_SANITIZE=ON -DLEDGRA_FUZZ=ON "${launcher[@]}"
cmake --build "$dir" -j "$(nproc)"

# Servers forked by the tests end with _exit, so leak checking stays on.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
scripts/ctest.sh "$dir"

scripts/fuzz-step.sh "$dir/bin" fuzz "$seconds"
