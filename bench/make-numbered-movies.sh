#!/usr/bin/env bash
# Makes the movies the pacing benchmark plays: make-numbered-movies.sh OUTDIR [sizes|short]
# sizes (the default): 128 frames at 30 frames/s, H.264 yuv420p with AAC sound as phones
# record, at 640x480, 1080p and 4K.
# short: 20 frames at 30 frames/s (0.667 s) at 640x480 for long runs of many rounds, silent
# or with a sound track as long as the picture, or 33, 83 or 100 ms longer, or 100 ms
# shorter. The sound is silence but for a beep at the start of the first frame, so every
# round starts with one.
# Each frame carries its own number in its top-left corner, read back from the window by
# the benchmark; the rest is moving test pattern, so the decoder works as hard as on a real
# clip. Skips files that already exist.
#
# The number strip: 7 patches of 48 x 48 pixels side by side, bit c of the frame number
# in patch c (white for 1), and below them a second row holding the complement, so that
# a strip that is not there (the grey window, a half-drawn picture) never reads as a
# number. Patches on the 16-pixel macroblock grid come through chroma subsampling and
# compression untouched in their middles.
set -euo pipefail

out=${1:?usage: make-numbered-movies.sh OUTDIR [sizes|short]}
set=${2:-sizes}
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

# The beep: 25 ms of 1 kHz at half of full scale, from the very first sample (a sharp
# onset), then silence.
beep="aevalsrc='if(lt(t\\,0.025)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:d=2"
short_frames=20

makeShort() {  # name [sound samples at 48 kHz; none: silent]
    local name=$1 sound=${2:-}
    [ -s "$name" ] && return 0
    local audio_in=() audio_filter="" audio_out=()
    if [ -n "$sound" ]; then
        audio_in=(-f lavfi -i "$beep")
        audio_filter=";[2:a]atrim=end_sample=$sound[a]"
        audio_out=(-map "[a]" -c:a aac -b:a 128k)
    fi
    # The picture ends by its own trim, not by -frames:v, which would cut the sound short.
    # A movie timescale of 48000 lets the edit lists say the tracks' lengths to the sample
    # (the default of 1000 rounds them to whole milliseconds).
    ffmpeg -hide_banner -loglevel error -nostdin -y \
        -f lavfi -i "testsrc2=s=640x480:r=30" \
        -f lavfi -i "color=black:s=$((7 * patch))x$((2 * patch)):r=30" \
        "${audio_in[@]}" \
        -filter_complex "[1:v]$strip[strip];[0:v][strip]overlay=0:0,format=yuv420p,trim=end_frame=$short_frames[v]$audio_filter" \
        -map "[v]" "${audio_out[@]}" \
        -c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -g 30 -r 30 \
        -movie_timescale 48000 -f mov "$name.part"
    mv "$name.part" "$name"
    echo "make-numbered-movies: $out/$name"
}

case $set in
sizes)
    make numbered-480p30.mov 640x480 veryfast
    make numbered-1080p30.mov 1920x1080 veryfast
    # The 4K one with the fastest preset that still compresses like a phone (CABAC, B-frames).
    make numbered-2160p30.mov 3840x2160 superfast
    ;;
short)
    # The picture lasts 20 frames of 1600 samples: 32000.
    makeShort short20-silent.mov
    makeShort short20-sound-same.mov 32000
    makeShort short20-sound-longer33ms.mov 33600
    makeShort short20-sound-longer83ms.mov 36000
    makeShort short20-sound-longer100ms.mov 36800
    makeShort short20-sound-shorter100ms.mov 27200
    ;;
*)
    echo "make-numbered-movies: unknown set '$set' (sizes or short)" >&2
    exit 2
    ;;
esac
