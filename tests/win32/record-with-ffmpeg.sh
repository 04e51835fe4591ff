#!/usr/bin/env bash
# The README's recording recipe, as a user runs it: ztcapture's raw frames
# of the test scene, through scripts/ztcapture, piped into Debian's ffmpeg, then the video checked with
# ffprobe and its first frame decoded and compared with the scene's pattern.
# A producer that fails must fail the pipe.
#
#   record-with-ffmpeg.sh WINE_RUN ZTCAPTURE_EXE SCENE_FRAME_CHECK_EXE WORK_DIR
set -euo pipefail
wine_run=$1 ztcapture=$2 check=$3 work=$4
wrapper=$(cd "$(dirname "$0")/../.." && pwd)/scripts/ztcapture
export ZTCAPTURE_EXE=$ztcapture
frames=25
rm -rf "$work"
mkdir -p "$work"

"$wrapper" gdi --scene --fps 25 --frames "$frames" --raw 2>"$work/ztcapture.log" |
  ffmpeg -v error -y -f rawvideo -pix_fmt bgra -video_size 640x480 -framerate 25 -i - \
    -pix_fmt yuv420p "$work/scene.mp4" ||
  { cat "$work/ztcapture.log"; echo "the recipe failed"; exit 1; }
grep -F 'ztcapture: gdi, window "ztcapture scene", 640x480, 25 frames at 25 fps' \
  "$work/ztcapture.log" >/dev/null ||
  { cat "$work/ztcapture.log"; echo "ztcapture did not say the size the recipe uses"; exit 1; }

probed=$(ffprobe -v error -select_streams v:0 -count_frames \
  -show_entries stream=width,height,pix_fmt,nb_read_frames -of csv=p=0 "$work/scene.mp4")
if [[ $probed != "640,480,yuv420p,$frames" ]]; then
  echo "ffprobe found width,height,pix_fmt,frames = $probed, not 640,480,yuv420p,$frames"
  exit 1
fi

# The stated rate, and so frames / rate seconds of video.
timing=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate,duration \
  -of csv=p=0 "$work/scene.mp4")
if [[ $timing != "25/1,1.000000" ]]; then
  echo "ffprobe found rate,duration = $timing, not 25/1,1.000000"
  exit 1
fi
grep -E ' repeated=[0-9]+ late=[0-9]+ max_miss_ms=' "$work/ztcapture.log" >/dev/null ||
  { cat "$work/ztcapture.log"; echo "the summary does not count repeats and late deadlines"; exit 1; }
# For a variable rate: each new image's time, one line each from 0, rising;
# a GDI frame is new every time it is taken, so the lines are the frames
# less the deadlines that passed during a capture (late=).
"$wrapper" gdi --scene --fps 25 --frames "$frames" --timestamps "Z:$work/times.txt" \
  2>"$work/timestamps.log" || { cat "$work/timestamps.log"; exit 1; }
late=$(sed -n 's/.* late=\([0-9]*\) .*/\1/p' "$work/timestamps.log")
if ! awk -v n=$((frames - late)) 'NR == 1 { ok = $0 == "# timestamp format v2"; next }
    NR == 2 { ok = ok && $0 == "0.000" } NR > 2 { ok = ok && $1 > last } { last = $1 }
    END { exit !(ok && NR == n + 1) }' "$work/times.txt"; then
  echo "the timestamps file is not $((frames - late)) rising lines in timestamp format v2:"
  cat "$work/times.txt" "$work/timestamps.log"
  exit 1
fi

ffmpeg -v error -y -i "$work/scene.mp4" -frames:v 1 -f rawvideo -pix_fmt rgb24 "$work/first.rgb"
"$wine_run" "$check" "Z:$work/first.rgb" 640 480

# A window that is not there: ztcapture fails, and with pipefail so does the pipe.
if "$wrapper" gdi --window "no such window" --fps 25 --raw 2>"$work/failed.log" |
  ffmpeg -v error -y -f rawvideo -pix_fmt bgra -video_size 640x480 -framerate 25 -i - \
    -pix_fmt yuv420p "$work/failed.mp4" 2>/dev/null; then
  echo "a pipe whose ztcapture failed succeeded"
  exit 1
fi
grep -q "no window titled no such window" "$work/failed.log"
echo "recorded $frames frames of 640x480 and decoded the scene from them"
