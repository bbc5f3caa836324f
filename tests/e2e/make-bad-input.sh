#!/usr/bin/env bash
# Makes the data folders of the bad-input and exit runs: make-bad-input.sh OUTDIR
#   OUTDIR/matrix/data  what a user's own folder of .mov files may hold: the usual codecs,
#                       odd sizes, broken entries, awkward names; no map picture and no
#                       movie for place 1
#   OUTDIR/many/data    400 entries, 40 of them .mov hard links of one tiny movie
#   OUTDIR/exit/data    the three place movies and a short loop, all with sound, each one
#                       colour for its first half second and another for its second, so
#                       that a pixel shows the movie playing and looping
#   OUTDIR/huge/data    the three place movies, the first claiming frames of 16000 x 16000
#                       (a few hundred bytes), and a map picture that covers nothing
#   OUTDIR/4k/data      the three place movies at 3840 x 2160 (H.264, three frames, one
#                       colour), and the map picture that covers nothing
#   OUTDIR/expected.txt one line per .mov entry of matrix/: the lower-cased name, a tab, then
#                       "R G B" of its first frame or "broken"
# Every movie is one solid colour, so a pixel tells which one is shown. Clips are 1 s at 10 fps.
set -euo pipefail

out=${1:?usage: make-bad-input.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out/matrix/data" "$out/many/data" "$out/exit/data" "$out/huge/data" "$out/4k/data"
cd "$out/matrix/data"
expected="$out/expected.txt"
: > "$expected"

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
# Noise from a fixed seed: the same bytes every run. Fresh random bytes are now and then
# a stream GStreamer can play (one file in a few hundred passes for H.263 video).
noise() {  # seed bytes
    perl -e 'srand($ARGV[0]); print pack("C*", map { int(rand(256)) } 1 .. $ARGV[1])' "$1" "$2"
}
hex() { printf '0x%02x%02x%02x' "$1" "$2" "$3"; }
good() { printf '%s\t%s %s %s\n' "$1" "$2" "$3" "$4" >> "$expected"; }
broken() { printf '%s\tbroken\n' "$1" >> "$expected"; }

# movie NAME R G B WIDTH HEIGHT VIDEO-OPTIONS... [-- AUDIO-OPTIONS...]
# Sources are made a pixel larger and cropped: lavfi cannot make sizes below 2 x 2 or odd ones.
movie() {
    local name=$1 r=$2 g=$3 b=$4 w=$5 h=$6
    shift 6
    local video=() audio=() in_audio=0
    for a in "$@"; do
        if [ "$a" = "--" ]; then in_audio=1; continue; fi
        if [ $in_audio = 1 ]; then audio+=("$a"); else video+=("$a"); fi
    done
    local inputs=(-f lavfi -i "color=c=$(hex "$r" "$g" "$b"):s=$((w + 1))x$((h + 1)):r=10:d=1")
    if [ ${#audio[@]} -gt 0 ]; then
        inputs+=(-f lavfi -i "sine=f=440:d=1")
        audio+=(-shortest)
    fi
    ff "${inputs[@]}" -vf "format=rgb24,crop=$w:$h:0:0" "${video[@]}" "${audio[@]}" -f mov "./$name"
    good "$(echo "$name" | tr 'A-Z' 'a-z')" "$r" "$g" "$b"
}

# The codecs a desktop user meets in .mov files.
movie h264-aac.mov        200  60  60 320 240 -c:v libx264 -preset veryfast -pix_fmt yuv420p -- -c:a aac
movie mjpeg-pcm.mov        60 200  60 320 240 -c:v mjpeg -q:v 3 -pix_fmt yuvj420p -- -c:a pcm_s16le
movie mpeg4-part2.mov      60  60 200 320 240 -c:v mpeg4 -q:v 3 -- -c:a aac
movie prores.mov          200 200  60 320 240 -c:v prores_ks -profile:v 0 -- -c:a pcm_s16le
movie hevc.mov             60 200 200 320 240 -c:v libx265 -preset ultrafast -tag:v hvc1 -x265-params log-level=error -- -c:a aac
movie silent.mov          200  60 200 320 240 -c:v libx264 -preset veryfast -pix_fmt yuv420p
# Sizes: larger than the window, and the smallest (odd sizes need 4:4:4).
movie full-hd.mov         120 160 220 1920 1080 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -- -c:a aac
movie one-pixel.mov       220 120  40 1 1 -c:v libx264 -qp 0 -pix_fmt yuv444p
movie four-pixels.mov     40 120 220 4 4 -c:v libx264 -qp 0 -pix_fmt yuv444p
movie thirteen.mov        140 220 140 13 13 -c:v libx264 -qp 0 -pix_fmt yuv444p

# Awkward names, each its own colour (entries are looked up by the lower-cased name; the
# kit falls back to the entry that differs only in ASCII case; a ":" second is no drive
# letter here).
awkward() {  # name r g b
    movie "$1" "$2" "$3" "$4" 64 48 -c:v libx264 -preset veryfast -pix_fmt yuv420p
}
awkward "with space.mov"   100 180 100
awkward "hash#1.mov"       180 100 100
awkward "100%.mov"         100 100 180
awkward "what?.mov"        180 180 100
awkward "star*.mov"        100 180 180
awkward "-dash.mov"        180 100 180
awkward "ünïcødé.mov"      150 150  90
awkward "ÉTÉ.MOV"           90 150 150
awkward "MixedCase.MOV"    150  90 150
awkward "a:b.mov"          180 150  90

# Place movies: place 1's is missing, and so is the map picture.
awkward IMG_0139.MOV       240 240 240
awkward IMG_0142.MOV        30  30  30

# Broken entries.
: > empty.mov;                                        broken empty.mov
printf 'Holiday notes, not a movie.\n' > text.mov;    broken text.mov
noise 1 65536 > random.mov;                           broken random.mov
# The index sits at the end of the file: cut in half, the table of contents is gone.
head -c "$(( $(stat -c %s h264-aac.mov) / 2 ))" h264-aac.mov > truncated.mov
broken truncated.mov
ff -f lavfi -i "sine=f=440:d=1" -c:a aac -f mov audio-only.mov
broken audio-only.mov
mkdir old.mov;                                        broken old.mov
# A playlist under a movie's name whose only segment is a FIFO beside it: a player that
# followed it would block for ever opening the FIFO. And one that points at the network.
mkfifo segment.ts
printf '#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\nsegment.ts\n#EXT-X-ENDLIST\n' > playlist.mov
broken playlist.mov
printf '#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\nhttp://127.0.0.1:9/x.ts\n#EXT-X-ENDLIST\n' > stream.mov
broken stream.mov
# An MPEG transport stream under a movie's name, as some cameras write them.
ff -f lavfi -i "color=c=$(hex 120 60 160):s=64x48:r=10:d=1" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
   -f mpegts transport.mov
good transport.mov 120 60 160
# A valid-looking QuickTime header followed by noise.
{ printf '\x00\x00\x00\x14ftypqt  \x00\x00\x00\x00qt  '; noise 2 4096; } > header-only.mov
broken header-only.mov

# Several hundred entries, mostly not movies; the movies are hard links of one tiny clip.
cd "$out/many/data"
ff -f lavfi -i "color=c=black:s=64x48:r=10:d=1" -c:v libx264 -preset veryfast -pix_fmt yuv420p -f mov clip.mov
for i in $(seq -w 1 39); do ln clip.mov "clip-$i.mov"; done
for i in $(seq -w 1 360); do
    case $((10#$i % 3)) in
        0) printf 'note %s\n' "$i" > "note-$i.txt" ;;
        1) printf '\x89PNG\r\n' > "picture-$i.png" ;;
        2) mkdir "folder-$i" ;;
    esac
done

# Exit runs: every player alive, each with sound. The colours are bad_input_test.cpp's
# kLoopFirst and kLoopSecond.
cd "$out/exit/data"
half() { echo "color=c=$(hex "$1" "$2" "$3"):s=320x240:r=10:d=0.5"; }
ff -f lavfi -i "$(half 48 80 112)[a];$(half 208 160 64)[b];[a][b]concat=n=2:v=1:a=0[out0]" \
   -f lavfi -i "sine=f=440:d=1" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest -f mov loop.mov
for name in IMG_0139.MOV IMG_0141.MOV IMG_0142.MOV; do cp loop.mov "$name"; done

# Frames beyond the limits: a place movie that claims 16000 x 16000 (768 MB a frame as RGB)
# beside two good ones. The colours are bad_input_test.cpp's.
cd "$out/huge/data"
transparentMap() { ff -f lavfi -i "color=c=black@0.0:s=1024x768,format=rgba" -frames:v 1 map.png; }
transparentMap
ff -f lavfi -i "color=c=black:s=17x17:r=10:d=0.3" -vf "format=rgb24,crop=16:16:0:0,geq=r=30:g=60:b=90" \
   -c:v png -pix_fmt rgb24 -f mov source.mov
bash "$here/../fixtures/claim-size.sh" source.mov IMG_0139.MOV 16000 16000
rm source.mov
ff -f lavfi -i "color=c=$(hex 200 120 40):s=64x48:r=10:d=1" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
   -f mov IMG_0141.MOV
cp IMG_0141.MOV IMG_0142.MOV

# Place movies at 4K, for runs under a limit on the address space.
cd "$out/4k/data"
transparentMap
ff -f lavfi -i "color=c=$(hex 40 120 200):s=3840x2160:r=10:d=0.3" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
   -f mov IMG_0139.MOV
cp IMG_0139.MOV IMG_0141.MOV
cp IMG_0139.MOV IMG_0142.MOV

echo "make-bad-input: folders written to $out"
