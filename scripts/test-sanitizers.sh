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
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_ASAN=ON -DCORVANE_TESTS=ON -DCORVANE_BENCH=OFF
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    # Tests without OpenGL: leaks checked, with full stacks on every allocation so that
    # suppressions can match frames inside system libraries built without frame pointers.
    passes=("fast_unwind_on_malloc=0:detect_leaks=1|unit|program|movie")
    # Tests in a window: memory errors and undefined behaviour, but no leak check. Mesa's
    # llvmpipe registers its compiled code's unwind tables while holding the unwinder's
    # lock, so the full-stack unwinder deadlocks there, and the fast one cannot attribute
    # leaks through system libraries; Mesa's own per-context blocks would need blanket
    # suppressions. The program code these tests reach is leak-checked by the passes above.
    passes+=("detect_leaks=0|display")
    ;;
  tsan)
    build=build-tsan
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TSAN=ON -DCORVANE_TESTS=ON -DCORVANE_BENCH=OFF
    passes=("|movie")
    ;;
  *)
    echo "usage: $0 asan|tsan" >&2
    exit 2
    ;;
esac
cmake --build "$build" -j"$(nproc)"
for pass in "${passes[@]}"; do
  options=${pass%%|*}
  labels=${pass#*|}
  ctest_args=(--test-dir "$build" --output-on-failure -j"$(nproc)" -L "^($labels)\$")
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    ASAN_OPTIONS=$options ctest "${ctest_args[@]}"
  else
    ASAN_OPTIONS=$options xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" ctest "${ctest_args[@]}"
  fi
done
