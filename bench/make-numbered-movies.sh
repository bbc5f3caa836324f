#!/usr/bin/env bash
# Makes the movies the pacing benchmark plays: make-numbered-movies.sh OUTDIR
# 128 frames at 30 frames/s, H.264 yuv420p with AAC sound as phones record, at 640x480,
# 1080p and 4K. Each frame carries its own number in its top-left corner, read back from
# the window by the benchmark; the rest is moving test pattern, so the decoder works as
# hard as on a real clip. Skips files that already exist.
#
# The number strip: 7 patches of 48 x 48 pixels side by side, bit c of the frame number
# in patch c (white for 1), and below them a second row holding the complement, so that
# a strip that is not there (the grey window, a half-drawn picture) never reads as a
# number. Patches on the 16-pixel macroblock grid come through chroma subsampling and
# compression untouched in their middles.
set -euo pipefail

out=${1:?usage: make-numbered-movies.sh OUTDIR}
mkdir -p "$out"
cd "$out"

frames=128
patch=48
bit="mod(floor(N/pow(2,floor(X/$patch))),2)"
# Video range luma: 16 is black and 235 white once converted to RGB.
strip="format=yuv420p,geq=lum='16+219*if(lt(Y,$patch),$bit,1-$bit)':cb=128:cr=128"
# 128 frames at 30/s last 4.2667 s: at most 204800 samples at 48 kHz, so that the sound
# ends with the picture (the encoder keeps a few ms less) and the loop point is the
# picture's, not a longer sound track's.
samples=204800

make() {  # name size preset
    local name=$1 size=$2 preset=$3
    [ -s "$name" ] && return 0
    # Written under a temporary name first, so an interrupted run leaves no half movie behind.
    ffmpeg -hide_banner -loglevel error -nostdin -y \
        -f lavfi -i "testsrc2=s=$size:r=30" \
        -f lavfi -i "color=black:s=$((7 * patch))x$((2 * patch)):r=30" \
        -f lavfi -i "sine=f=440:sample_rate=48000" \
        -filter_complex "[1:v]$strip[strip];[0:v][strip]overlay=0:0,format=yuv420p[v];[2:a]atrim=end_sample=$samples[a]" \
        -map "[v]" -map "[a]" -frames:v "$frames" \
        -c:v libx264 -preset "$preset" -profile:v high -pix_fmt yuv420p -g 30 -r 30 \
        -c:a aac -b:a 128k -f mov "$name.part"
    mv "$name.part" "$name"
    echo "make-numbered-movies: $out/$name"
}

make numbered-480p30.mov 640x480 veryfast
make numbered-1080p30.mov 1920x1080 veryfast
# The 4K one with the fastest preset that still compresses like a phone (CABAC, B-frames).
make numbered-2160p30.mov 3840x2160 superfast
