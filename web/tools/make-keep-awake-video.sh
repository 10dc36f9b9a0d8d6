#!/usr/bin/env bash
# Makes src/guest/keep-awake.mp4: the muted, looping video that keeps a
# phone's screen on while the guest page uploads over plain HTTP, where the
# Screen Wake Lock is not offered. Two seconds of a 16×16 black picture at
# 2 frames a second, H.264 baseline (which every phone plays), no sound, no
# metadata, the index at the front: about 1.5 KB. Run it again only to
# change the video; the result is committed.
#
#   web/tools/make-keep-awake-video.sh      (needs ffmpeg with libx264: apt-get install ffmpeg)
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/src/guest/keep-awake.mp4"
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i color=c=black:s=16x16:r=2:d=2 \
  -c:v libx264 -profile:v baseline -level 3.0 -pix_fmt yuv420p -preset veryslow -crf 51 \
  -x264-params keyint=4:min-keyint=4:scenecut=0 \
  -an -map_metadata -1 -fflags +bitexact -flags:v +bitexact -movflags +faststart \
  "$out"
echo "$out: $(stat -c %s "$out") bytes"
