#!/usr/bin/env bash
# Soak: runs the real program for N minutes (default 10) in effect mode on a one-second
# looping movie while the map's and the browser's players stay alive, keeps the pointer
# moving, and samples resident memory and thread count every ~10 s: scripts/soak.sh [minutes]
# Ends with a verdict line: the least-squares slope of resident memory from minute 2 on
# (start-up caches and pools settle in the first minutes), which fails above
# SOAK_SLOPE_KIB (32 KiB a minute), the threads, which must not grow, and the exit status.
# With SOAK_HEAPTRACK=1 the program runs under heaptrack, and the heap it still holds at
# exit is printed: runs of different lengths should hold the same.
set -euo pipefail

minutes=${1:-10}
cd "$(dirname "$0")/.."
project=$(pwd)
build=${CORVANE_BUILD_DIR:-build-soak}
interval=${SOAK_INTERVAL:-10}
# Growth allowed from minute 2 on, as a slope: a week of one-second loops at 32 KiB a minute
# is 320 MB.
allowed_slope=${SOAK_SLOPE_KIB:-32}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target Corvane >/dev/null
exe_built="$project/bin/$(basename "$build")/linux/Corvane"

tmp=$(mktemp -d /tmp/corvane-soak-XXXXXX)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

# The program's data folder: the bundled map picture, and every movie (places included)
# a copy of one short clip with sound, so that whichever the browser lists first, the
# effect plays a one-second loop and the map's movie loops as well.
mkdir -p "$tmp/data" "$tmp/a/b/c"
cp "$exe_built" "$tmp/a/b/c/Corvane"
[ -f data/map.png ] && cp data/map.png "$tmp/data/"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=s=320x240:r=30:d=1" \
    -f lavfi -i "sine=f=330:d=1" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest \
    -f mov "$tmp/data/loop.mov"
for name in IMG_0139.MOV IMG_0141.MOV IMG_0142.MOV; do cp "$tmp/data/loop.mov" "$tmp/data/$name"; done

# A private X server, so the soak can run beside tests and other sessions.
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$tmp/display")"

launcher=()
if [ -n "${SOAK_HEAPTRACK:-}" ]; then
    command -v heaptrack >/dev/null || { echo "soak: heaptrack is not installed (apt-get install heaptrack)"; exit 1; }
    launcher=(heaptrack -o "$tmp/heap")
fi
"${launcher[@]}" "$tmp/a/b/c/Corvane" >"$tmp/out.log" 2>"$tmp/err.log" </dev/null &
app_pid=$!
if [ ${#launcher[@]} -gt 0 ]; then
    # heaptrack runs the program as its child; watch the program itself.
    launcher_pid=$app_pid
    for _ in $(seq 100); do
        app_pid=$(pgrep -n -f "^$tmp/a/b/c/Corvane" || true)
        [ -n "$app_pid" ] && break
        sleep 0.1
    done
fi
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Corvane$' | head -n1)
sleep 1
xdotool windowfocus --sync "$window" key --delay 200 space
sleep 0.5
xdotool windowfocus --sync "$window" key space
# Slow under heaptrack: the keys wait their turn behind the start-up's loads.
for _ in $(seq 300); do grep -q "creating VideoEffector with" "$tmp/out.log" && break; sleep 0.1; done
grep -q "creating VideoEffector with" "$tmp/out.log" || { echo "soak: effect mode not entered"; cat "$tmp/out.log" "$tmp/err.log"; exit 1; }
echo "soak: $(grep "creating VideoEffector with" "$tmp/out.log"), pid $app_pid, display $DISPLAY, $minutes min"

# Sweeps the pointer across the window, about ten moves a second.
(
    x=0
    while kill -0 "$app_pid" 2>/dev/null; do
        xdotool mousemove --window "$window" "$x" 384 >/dev/null 2>&1 || true
        x=$(( (x + 37) % 1024 ))
        sleep 0.1
    done
) &
mover_pid=$!

field() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$app_pid/status"; }
start=$(date +%s)
end=$(( start + minutes * 60 ))
first_rss=""; first_threads=""; base_rss=""; base_threads=""; max_threads=0
samples="$tmp/samples"
: > "$samples"
printf 'soak: %6s %10s %8s\n' "sec" "VmRSS_KiB" "threads"
while :; do
    now=$(date +%s)
    if ! kill -0 "$app_pid" 2>/dev/null; then
        echo "soak: verdict: FAIL: the program ended after $(( now - start )) s"; tail -n 5 "$tmp/out.log"; exit 1
    fi
    rss=$(field VmRSS); threads=$(field Threads)
    printf 'soak: %6d %10d %8d\n' "$(( now - start ))" "$rss" "$threads"
    echo "$(( now - start )) $rss $threads" >> "$samples"
    [ -z "$first_rss" ] && { first_rss=$rss; first_threads=$threads; }
    if [ -z "$base_rss" ] && [ $(( now - start )) -ge 120 ]; then base_rss=$rss; base_threads=$threads; fi
    [ "$threads" -gt "$max_threads" ] && max_threads=$threads
    [ "$now" -ge "$end" ] && break
    sleep "$interval"
done
[ -z "$base_rss" ] && { base_rss=$first_rss; base_threads=$first_threads; }
# Least-squares slope of VmRSS against time, from minute 2 on, in KiB a minute.
slope=$(awk '$1 >= 120 { n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2 }
             END { d = n * sxx - sx * sx; if (n < 3 || d == 0) print "nan"; else printf "%.1f", 60 * (n * sxy - sx * sy) / d }' "$samples")

kill "$mover_pid" 2>/dev/null || true
wait "$mover_pid" 2>/dev/null || true
xdotool windowfocus --sync "$window" key Escape >/dev/null 2>&1 || true
status=0
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then status=124; elif [ ${#launcher[@]} -eq 0 ]; then wait "$app_pid" || status=$?; fi
app_pid=""
if [ ${#launcher[@]} -gt 0 ]; then
    wait "$launcher_pid" || status=$?
    held=$(heaptrack_print -f "$tmp"/heap*.zst 2>/dev/null | awk -F': ' '/^total memory leaked/ { print $2 }')
    echo "soak: heap still held at exit: ${held:-unknown}"
fi
errors=$(grep -c '^\[ error \]' "$tmp/out.log" || true)

verdict=OK
if [ "$slope" = nan ]; then
    verdict=FAIL; slope_text="no slope: run at least 3 minutes"
else
    awk -v s="$slope" -v a="$allowed_slope" 'BEGIN { exit !(s > a) }' && verdict=FAIL
    slope_text="slope from minute 2 on ${slope} KiB a minute (allowed ${allowed_slope})"
fi
# Threads come and go by a few (GStreamer's pools keep idle workers a while, a stop runs on
# its own thread): growth is a rise that stays, the fewest threads over the last minute
# more than two above the most over minutes 2 to 4.
settled=$(awk '$1 >= 120 && $1 < 240 { if ($3 > m) m = $3 } END { print m + 0 }' "$samples")
lately=$(awk -v end="$(( $(date +%s) - start ))" '$1 >= end - 60 { if (m == "" || $3 < m) m = $3 } END { print m + 0 }' "$samples")
[ "$lately" -gt $(( settled + 2 )) ] && verdict=FAIL
[ "$status" -ne 0 ] && verdict=FAIL
echo "soak: verdict: $verdict: VmRSS ${first_rss} KiB at start, ${base_rss} KiB after 2 min, ${rss} KiB at the end;" \
     "${slope_text}; threads ${first_threads} -> ${base_threads} at 2 min -> ${threads} (max ${max_threads}," \
     "fewest over the last minute ${lately}, most over minutes 2 to 4 ${settled});" \
     "exit status ${status} on Escape; ${errors} error lines"
grep '^\[ error \]' "$tmp/out.log" | head -n 5 | sed 's/^/soak: /' || true
[ "$verdict" = OK ]
