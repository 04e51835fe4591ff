#!/usr/bin/env python3
"""Times ztcapture's GDI desktop capture against FFmpeg's GDI grabber, the
tool many users run instead, under Wine in the same run.

    peer.py WINE_RUN ZTCAPTURE_EXE FFMPEG_EXE [FRAMES [ROUNDS]] > peer.json

Each round runs both, in turn (the order alternating from round to round),
each writing raw frames of the whole desktop into a pipe that this script
drains. A rate is taken between the first and the last bytes that reach the
pipe, so a Wine process's start and end count for neither: (frames - 1) over
that time. Both must deliver every frame, of the same size.
"""
import json
import re
import statistics
import subprocess
import sys
import time


def drain(command):
    """(bytes, seconds from first to last byte, standard error) of a run."""
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    total, first, last = 0, None, None
    while True:
        chunk = proc.stdout.read1(1 << 20)
        if not chunk:
            break
        last = time.perf_counter()
        if first is None:
            first = last
        total += len(chunk)
    err = proc.stderr.read().decode(errors="replace")
    if proc.wait() != 0:
        sys.exit(f"peer: {' '.join(command)} failed ({proc.returncode}):\n{err[-2000:]}")
    return total, (last - first) if first is not None else 0.0, err


def main():
    wine_run, ztcapture, ffmpeg = sys.argv[1:4]
    frames = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    n = str(frames)
    commands = {
        "ztcapture": [wine_run, ztcapture, "gdi", "--desktop", "--fps", "0", "--raw",
                      "--frames", n],
        "ffmpeg": [wine_run, ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "gdigrab",
                   "-framerate", "1000", "-i", "desktop", "-frames:v", n, "-f", "rawvideo", "-"],
    }
    version = subprocess.run([wine_run, ffmpeg, "-version"], capture_output=True, text=True,
                             errors="replace").stdout.partition("\n")[0]
    fps = {name: [] for name in commands}
    size = None
    for r in range(rounds):
        order = list(commands) if r % 2 == 0 else list(commands)[::-1]
        runs = {name: drain(commands[name]) for name in order}
        found = re.search(r", (\d+)x(\d+), ", runs["ztcapture"][2])
        if not found:
            sys.exit(f"peer: ztcapture named no frame size:\n{runs['ztcapture'][2]}")
        size = (int(found[1]), int(found[2]))
        for name, (total, seconds, _) in runs.items():
            if total != frames * size[0] * size[1] * 4:
                sys.exit(f"peer: {name} wrote {total} bytes, not {frames} frames of "
                         f"{size[0]}x{size[1]}")
            fps[name].append((frames - 1) / seconds if seconds > 0 else 0.0)
    ratios = [z / f for z, f in zip(fps["ztcapture"], fps["ffmpeg"]) if f > 0]
    json.dump({
        "ffmpeg_version": version,
        "frames": frames,
        "rounds": rounds,
        "width": size[0],
        "height": size[1],
        "fps": fps,
        "median_fps": {name: statistics.median(v) for name, v in fps.items()},
        "ratio": statistics.median(ratios) if ratios else 0.0,
        "ratio_spread": statistics.pstdev(ratios) / statistics.mean(ratios) if ratios else 0.0,
        "date": time.strftime("%Y-%m-%d", time.gmtime()),
    }, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
