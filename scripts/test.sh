#!/usr/bin/env bash
# Installs what is missing, builds Corvane with its tests and runs them all. Starts a
# virtual X server when there is no display: the display, movie and end-to-end tests
# open real windows.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${CORVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=ON -DCORVANE_BENCH=ON ${CORVANE_CMAKE_ARGS:-}
cmake --build "$build" -j"$(nproc)"
ctest_args=(--test-dir "$build" --output-on-failure -j"$(nproc)" "$@")
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  ctest "${ctest_args[@]}"
else
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" ctest "${ctest_args[@]}"
fi
