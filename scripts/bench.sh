#!/usr/bin/env bash
# Builds Corvane and prints the benchmark figures: the frame loop in each mode (with the
# effect's dots beside one triangle fan per dot), start-up, load stalls, memory after a
# minute in effect mode, the movie player's own figures, and phone-sized movies (1080p and
# 4K H.264, 1080p HEVC in 10 bits) in map and effect mode beside GStreamer alone, and the
# frame pacing of map mode on movies that carry their frame numbers (640x480, 1080p, 4K).
# With a number of rounds, also the long pacing run: that many rounds of a 20-frame movie,
# silent and with sound as long as the picture, 100 ms longer and 100 ms shorter (300 rounds
# take about 14 minutes more).
# Not part of the test run. Usage: scripts/bench.sh [seconds per figure] [long rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=ON -DCORVANE_BENCH=ON
cmake --build build -j"$(nproc)" --target loop_bench video_bench phone_bench pacing_bench
run() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}
# The program's and the kit's lines go to standard output; the figures go to standard error.
run bin/build/linux/loop_bench "${1:-5}" >/dev/null
build/bench/video_bench
# The phone-sized movies are made once (about a minute) and kept in the build folder.
bash bench/make-phone-movies.sh build/phone-movies >/dev/null
for movie in h264-1080p30 h264-2160p30 hevc10-1080p30; do
  run build/bench/phone_bench "build/phone-movies/$movie.mov" "${1:-8}" >/dev/null
done
# Ten rounds of each numbered movie (made once, about a minute, into the build folder).
run build/bench/pacing_bench 10 >/dev/null
# The long run: the picture's phase and the sound against the picture, round by round.
if [ -n "${2:-}" ]; then
  run build/bench/pacing_bench --long "$2" >/dev/null
fi
