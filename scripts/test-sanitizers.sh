#!/usr/bin/env bash
# Builds Corvane with a sanitizer and runs the unit, program, display and movie tests
# under it (the end-to-end runs are left out: they time a real program).
#   scripts/test-sanitizers.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer (CI runs this)
#   scripts/test-sanitizers.sh tsan   ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-asan}
bash scripts/install-deps.sh
case "$kind" in
  asan)
    build=build-asan
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_ASAN=ON -DCORVANE_BENCH=OFF
    # Full stacks on every allocation, so that suppressions can match frames inside system
    # libraries that are built without frame pointers.
    export ASAN_OPTIONS="fast_unwind_on_malloc=0:detect_leaks=1:abort_on_error=0"
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    labels=(-LE e2e)
    ;;
  tsan)
    build=build-tsan
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TSAN=ON -DCORVANE_BENCH=OFF
    labels=(-L movie)
    ;;
  *)
    echo "usage: $0 asan|tsan" >&2
    exit 2
    ;;
esac
cmake --build "$build" -j"$(nproc)"
ctest_args=(--test-dir "$build" --output-on-failure -j"$(nproc)" "${labels[@]}")
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  ctest "${ctest_args[@]}"
else
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" ctest "${ctest_args[@]}"
fi
