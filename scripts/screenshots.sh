#!/usr/bin/env bash
# Photographs the real program in each of its three modes under a private virtual X
# server and writes docs/screenshot-{map,browser,effect}.png (the 1024x768 window only).
# Usage: scripts/screenshots.sh   (env BUILD_DIR=build picks the build folder; OUT_DIR=docs)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${BUILD_DIR:-build}"
outdir="${OUT_DIR:-$root/docs}"
exe="$root/bin/$(basename "$build")/linux/Corvane"
settle="${SETTLE_SECONDS:-2}"

for tool in Xvfb xdotool xwininfo ffmpeg ffprobe cmake; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  # Only what this script started, by process id.
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then kill "$xvfb_pid" 2>/dev/null || true; fi
  [ -n "$app_pid" ] && wait "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "screenshots: $*" >&2
  if [ -s "$work/app.log" ]; then echo "--- program output (last lines):" >&2; tail -n 20 "$work/app.log" >&2; fi
  exit 1
}

# An incremental build of the program alone is cheap when nothing changed, and it makes
# sure the pictures show the current sources. A failed build still lets an existing
# executable be photographed, with a warning, so a broken test folder does not block it.
if { [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" >"$work/build.log" 2>&1; } &&
   cmake --build "$build" -j2 --target Corvane >>"$work/build.log" 2>&1; then
  :
elif [ -x "$exe" ]; then
  echo "screenshots: warning: the build failed, photographing the existing $exe" >&2
  tail -n 5 "$work/build.log" >&2
else
  echo "screenshots: the build failed and there is no $exe:" >&2
  tail -n 20 "$work/build.log" >&2
  exit 1
fi

# A private X server on the first free display from :91 up, so a desktop session or
# another test run is never disturbed. Whether it started is read from its socket.
display=""
for n in $(seq 91 140); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do
    [ -S "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$xvfb_pid" 2>/dev/null && [ -S "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
[ -n "$display" ] || fail "no free X display between :91 and :140"
export DISPLAY="$display"

( cd "$(dirname "$exe")" && exec ./Corvane ) >"$work/app.log" 2>&1 </dev/null &
app_pid=$!

# freeglut does not set _NET_WM_PID, so "search --sync --pid" alone could wait forever;
# the window is also found by its title, which is unique on this private server.
win=""
for _ in $(seq 1 300); do
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended before showing its window"
  win="$(xdotool search --pid "$app_pid" 2>/dev/null | head -n 1 || true)"
  [ -n "$win" ] || win="$(xdotool search --name '^Corvane$' 2>/dev/null | head -n 1 || true)"
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "no program window appeared on $display within 30 s"

# With no window manager freeglut leaves the window at (-1, -1), one pixel off screen;
# move it fully on screen, then grab exactly its inside.
xdotool windowmove "$win" 0 0
for _ in $(seq 1 50); do
  ax="$(xwininfo -id "$win" | awk '/Absolute upper-left X/ {print $4}')"
  ay="$(xwininfo -id "$win" | awk '/Absolute upper-left Y/ {print $4}')"
  [ "${ax:--1}" -ge 0 ] && [ "${ay:--1}" -ge 0 ] && break
  sleep 0.1
done
[ "${ax:--1}" -ge 0 ] && [ "${ay:--1}" -ge 0 ] || fail "could not move the window on screen"

capture() {
  local name="$1"
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended before the $name screenshot"
  ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -draw_mouse 0 -video_size 1024x768 \
    -i "$display+$ax,$ay" -frames:v 1 -y "$work/screenshot-$name.png" || fail "capture of $name failed"
  local size
  size="$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x \
    "$work/screenshot-$name.png")"
  [ "$size" = "1024x768" ] || fail "screenshot-$name.png is $size, not 1024x768"
}

press() {
  timeout 10 xdotool windowfocus --sync "$win" || fail "could not focus the program window"
  xdotool key "$1"
}

sleep "$settle"
capture map

press space
sleep "$settle"
capture browser

press space
# Sweep the pointer left to right so the dots' colour follows it; leave it at 70 %.
for x in 0 128 256 384 512 640 716; do
  xdotool mousemove --window "$win" "$x" 384
  sleep 0.1
done
sleep "$settle"
capture effect

press Escape
for _ in $(seq 1 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then echo "screenshots: the program did not end on Escape" >&2; fi

mkdir -p "$outdir"
for name in map browser effect; do
  mv -f "$work/screenshot-$name.png" "$outdir/screenshot-$name.png"
  echo "screenshots: wrote $outdir/screenshot-$name.png"
done
