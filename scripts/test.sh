#!/usr/bin/env bash
# Checks the layout of the sources, then builds and runs every test: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, the tests of concurrent code under
# ThreadSanitizer, and each libFuzzer target for a bounded time. Benchmarks are built, not timed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run() {  # run <flavour> [ctest args]
  local flavour=$1; shift
  echo "== $flavour build"
  "$root/scripts/build.sh" "$flavour"
  echo "== $flavour tests"
  ctest --test-dir "$root/build/$flavour" --output-on-failure -j "$jobs" "$@"
}

echo "== format check"
"$root/scripts/format.sh" check

run release
run asan
run tsan -L tsan
run fuzz -L fuzz
