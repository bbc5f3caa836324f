#!/usr/bin/env bash
# Makes the phone-sized movies the phone benchmark plays: make-phone-movies.sh OUTDIR
# Moving test-pattern content, 6 s each, as phones record them today: 1080p30 H.264 with
# AAC sound, 4K30 H.264, and 1080p30 HEVC in 10 bits. Skips files that already exist.
set -euo pipefail

out=${1:?usage: make-phone-movies.sh OUTDIR}
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
# Written under a temporary name first, so an interrupted run leaves no half movie behind.
make() {  # name ffmpeg-arguments...
    local name=$1
    shift
    [ -s "$name" ] && return 0
    ff "$@" -f mov "$name.part" && mv "$name.part" "$name"
    echo "make-phone-movies: $out/$name"
}

make h264-1080p30.mov -f lavfi -i "testsrc2=s=1920x1080:r=30:d=6" -f lavfi -i "sine=f=440:d=6" \
    -c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -g 60 -c:a aac -b:a 128k -shortest
make h264-2160p30.mov -f lavfi -i "testsrc2=s=3840x2160:r=30:d=6" \
    -c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -g 60
make hevc10-1080p30.mov -f lavfi -i "testsrc2=s=1920x1080:r=30:d=6" \
    -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -tag:v hvc1 -x265-params log-level=error
