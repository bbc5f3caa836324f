#!/usr/bin/env bash
# Regenerates the bundled data folder: the map picture and the three place movies.
# Usage: scripts/make-sample-data.sh [OUT_DIR]   (default: data/ of this project)
# Safe to run again: every file is rebuilt in a scratch folder and then moved into place.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/data}"
mkdir -p "$out"

for tool in g++ ffmpeg; do
  command -v "$tool" >/dev/null || { echo "make-sample-data: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The map: painted by a small FreeImage program, built fresh so no build tree is needed.
g++ -std=c++17 -O2 -Wall -Wextra "$root/scripts/make_map.cpp" -lfreeimage -o "$work/make_map"
"$work/make_map" "$work/map.png"
mv -f "$work/map.png" "$out/map.png"
echo "make-sample-data: wrote $out/map.png"

# The place movies look like phone clips: QuickTime, H.264 640x480 at 30 fps, yuv420p,
# AAC stereo. Each has its own dominant colour (blue sky, red-orange fractal zoom,
# green cell growth) so a screenshot tells at once which place is playing.
# Fixed seeds, one encoder thread and bit-exact flags keep reruns identical.
encode() {
  local name="$1" video="$2" audio="$3"
  ffmpeg -hide_banner -loglevel error -nostdin \
    -f lavfi -i "$video" -f lavfi -i "$audio" \
    -t 4.5 -map 0:v -map 1:a \
    -c:v libx264 -preset medium -crf 26 -pix_fmt yuv420p -profile:v high -g 30 -threads 1 \
    -c:a aac -b:a 96k -ar 48000 -ac 2 \
    -map_metadata -1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
    -brand qt -movflags +faststart -f mov -y "$work/$name"
  mv -f "$work/$name" "$out/$name"
  echo "make-sample-data: wrote $out/$name"
}

# A sky: slowly turning gradients from deep blue to hazy white; wind as pink noise.
encode IMG_0139.MOV \
  "gradients=s=640x480:r=30:c0=0x0b2a7a:c1=0x2f6fd0:c2=0xe4f2ff:c3=0x4a90e8:n=4:seed=139:speed=0.03" \
  "anoisesrc=color=pink:amplitude=0.15:seed=139:r=48000,aformat=channel_layouts=stereo"

# A zoom into the Mandelbrot set, tinted red-orange; a warbling 440 Hz tone.
encode IMG_0141.MOV \
  "mandelbrot=s=640x480:r=30:start_scale=3:end_scale=0.05:end_pts=135,lutrgb=r='clip(val*0.45+140,0,255)':g='val*0.45+20':b='val*0.25'" \
  "sine=f=440:r=48000,tremolo=f=4:d=0.6,volume=0.4,aformat=channel_layouts=stereo"

# Game-of-life cells growing mould, in greens, in 4x4 blocks; rumble under a 660 Hz tone.
encode IMG_0142.MOV \
  "life=s=160x120:r=30:mold=10:ratio=0.15:seed=142:life_color=0xb0ffb0:death_color=0x0a4a14:mold_color=0x1e8a2a,scale=640:480:flags=neighbor" \
  "anoisesrc=color=brown:amplitude=0.3:seed=142:r=48000,aformat=channel_layouts=stereo[n];sine=f=660:r=48000,volume=0.15,aformat=channel_layouts=stereo[s];[n][s]amix=inputs=2"

# Check that GStreamer, which the program plays through, reads each movie.
if command -v gst-discoverer-1.0 >/dev/null; then
  for m in IMG_0139.MOV IMG_0141.MOV IMG_0142.MOV; do
    info="$(timeout 60 gst-discoverer-1.0 "$out/$m" 2>&1 || true)"
    if grep -q 'H.264' <<<"$info" && grep -q 'Width: 640' <<<"$info" && grep -q 'AAC' <<<"$info"; then
      echo "make-sample-data: $m decodes through GStreamer (H.264 640x480, AAC)"
    else
      echo "make-sample-data: $m: GStreamer does not see H.264 640x480 with AAC:" >&2
      echo "$info" >&2
      exit 1
    fi
  done
else
  echo "make-sample-data: gst-discoverer-1.0 not found, movies not checked (run scripts/install-deps.sh)" >&2
fi
