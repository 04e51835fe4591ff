#!/usr/bin/env python3
"""Times ztcapture's GDI desktop capture against FFmpeg's GDI grabber, the
tool many users run instead, under Wine in the same session, counting the
frames that were really captured.

    peer.py WINE_RUN ZTCAPTURE_EXE FFMPEG_EXE SCENE_EXE WIDTHxHEIGHT
            [--frames N] [--rounds N] [--scene-rate PER_SECOND] > run.json
    peer.py --join RUN_JSON... > peer.json

The session (cmake/wine-run.sh) must show one WIDTHxHEIGHT monitor. While the
rounds run, SCENE_EXE (bench/PeerScene.cpp) fills a window over the whole
screen with a new colour, PER_SECOND times a second (0: as fast as it can;
by default about a gigabyte of pixels a second).
Each round runs both tools, in turn (the order alternating from round to
round), each writing raw frames of the whole desktop into a pipe that this
script drains and hashes frame by frame. A rate is (distinct frames - 1)
over the time from the first to the last byte that reached the pipe, so a
Wine process's start and end count for neither. FFmpeg runs with -vsync 0,
so that it writes every grabbed frame once; a round whose statistics line
shows it duplicating any (dup=) is refused. A round in which either tool
repeats more than 1 % of its frames is kept apart, never in the medians.
"""
import argparse
import hashlib
import json
import os
import queue
import re
import statistics
import subprocess
import sys
import threading
import time

REPEAT_LIMIT = 0.01
# The scene's pace unless told: a gigabyte of pixels a second, some 800
# colours a second at 640x480 and 30 at 3840x2160, well above either tool's
# rate. Painting as fast as it can, it keeps Xvfb so busy that both tools
# capture a fraction of their rate (an unpaced run shows by how much).
SCENE_PIXELS_PER_SECOND = 250e6
JOINED_FORMAT = "ZTWinScreenCapture peer runs 2"


class Refused(Exception):
    """A round that cannot be counted at all."""


def ffmpeg_statistics(stderr):
    """{key: text} of the last statistics line that ffmpeg's -stats wrote
    (updates end in a carriage return, the last in a line feed), with frame,
    dup and drop as integers; ffmpeg leaves dup= and drop= out while they
    are 0."""
    lines = [line for line in re.split(r"[\r\n]+", stderr) if line.startswith("frame=")]
    if not lines:
        raise Refused("ffmpeg wrote no statistics line")
    fields = dict(re.findall(r"(\w+)=\s*(\S+)", lines[-1]))
    fields["line"] = lines[-1].strip()
    try:
        for key in ("frame", "dup", "drop"):
            fields[key] = int(fields.get(key, 0))
    except ValueError as e:
        raise Refused(f"ffmpeg's statistics line does not read: {lines[-1]!r}") from e
    return fields


def check_ffmpeg(stats, frames):
    """Refuses a round in which ffmpeg did not write each frame it grabbed
    once, or wrote another number of frames than asked for."""
    if stats["dup"] != 0:
        raise Refused(f"ffmpeg duplicated {stats['dup']} frames: {stats['line']}")
    if stats["frame"] != frames:
        raise Refused(f"ffmpeg wrote {stats['frame']} frames, not {frames}: {stats['line']}")


class FrameCounter:
    """Hashes a stream of frames of frame_bytes each, fed in chunks of any
    size, on a thread of its own, so that the pipe is drained at once."""

    def __init__(self, frame_bytes):
        self.frame_bytes = frame_bytes
        self.hashes = []
        self.rest = bytearray()
        self._chunks = queue.SimpleQueue()
        self._thread = threading.Thread(target=self._run)
        self._thread.start()

    def feed(self, chunk):
        self._chunks.put(chunk)

    def finish(self):
        """(frames, distinct frames, bytes beyond the last whole frame)."""
        self._chunks.put(None)
        self._thread.join()
        return len(self.hashes), len(set(self.hashes)), len(self.rest)

    def _run(self):
        while (chunk := self._chunks.get()) is not None:
            self.rest += chunk
            whole = len(self.rest) // self.frame_bytes * self.frame_bytes
            for at in range(0, whole, self.frame_bytes):
                self.hashes.append(hashlib.sha1(memoryview(self.rest)[at:at + self.frame_bytes])
                                   .digest())
            del self.rest[:whole]


def repeats(frames, distinct):
    """The share of frames that repeat an earlier one."""
    return (frames - distinct) / frames if frames else 1.0


def drain(command, frame_bytes):
    """A run's frames, distinct frames, rate, stream and process times, and
    its standard error."""
    began = time.perf_counter()
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    errors = []
    reader = threading.Thread(target=lambda: errors.append(proc.stderr.read()))
    reader.start()
    counter = FrameCounter(frame_bytes)
    first, last = None, None
    while chunk := proc.stdout.read1(1 << 20):
        last = time.perf_counter()
        if first is None:
            first = last
        counter.feed(chunk)
    status = proc.wait()
    ended = time.perf_counter()
    reader.join()
    err = errors[0].decode(errors="replace")
    frames, distinct, rest = counter.finish()
    if status != 0:
        sys.exit(f"peer: {' '.join(command)} failed ({status}):\n{err[-2000:]}")
    if rest:
        sys.exit(f"peer: {command[1]} wrote {rest} bytes beyond {frames} whole frames")
    seconds = last - first if first is not None else 0.0
    return {
        "frames": frames,
        "distinct": distinct,
        "seconds": seconds,
        "process_seconds": ended - began,
        "fps": (distinct - 1) / seconds if seconds > 0 else 0.0,
    }, err


def summarize(rounds):
    """Medians over the rounds in which neither tool repeated more than
    REPEAT_LIMIT of its frames; the others are named apart."""
    tools = ("ztcapture", "ffmpeg")
    kept = [i for i, r in enumerate(rounds)
            if all(repeats(r[t]["frames"], r[t]["distinct"]) <= REPEAT_LIMIT for t in tools)]
    counted = [rounds[i] for i in kept]
    ratios = [r["ztcapture"]["fps"] / r["ffmpeg"]["fps"] for r in counted if r["ffmpeg"]["fps"] > 0]
    return {
        "counted": kept,
        "repeated": [i for i in range(len(rounds)) if i not in kept],
        "median_fps": {t: statistics.median(r[t]["fps"] for r in counted) if counted else 0.0
                       for t in tools},
        "ratio": statistics.median(ratios) if ratios else 0.0,
        "ratio_spread": statistics.pstdev(ratios) / statistics.mean(ratios) if ratios else 0.0,
    }


def pe_machine(path):
    """win32 or win64, from a Windows program's header."""
    with open(path, "rb") as f:
        head = f.read(4096)
    at = int.from_bytes(head[60:64], "little")
    return "win64" if head[at + 4:at + 6] == b"\x64\x86" else "win32"


def run(args):
    width, _, height = args.size.partition("x")
    width, height = int(width), int(height)
    if args.scene_rate is None:
        args.scene_rate = round(SCENE_PIXELS_PER_SECOND / (width * height))
    arch = {pe_machine(p) for p in (args.ztcapture, args.ffmpeg, args.scene)}
    if len(arch) != 1:
        sys.exit("peer: ztcapture, ffmpeg and the scene are not of one architecture")
    n = str(args.frames)
    commands = {
        "ztcapture": [args.wine_run, args.ztcapture, "gdi", "--desktop", "--fps", "0", "--raw",
                      "--frames", n],
        "ffmpeg": [args.wine_run, args.ffmpeg, "-hide_banner", "-loglevel", "error", "-stats",
                   "-f", "gdigrab", "-framerate", "1000", "-i", "desktop", "-vsync", "0",
                   "-frames:v", n, "-f", "rawvideo", "-"],
    }
    version = subprocess.run([args.wine_run, args.ffmpeg, "-version"], capture_output=True,
                             text=True, errors="replace").stdout.partition("\n")[0].strip()
    scene = subprocess.Popen([args.wine_run, args.scene, str(args.scene_rate)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if scene.stdout.readline().strip() != "ready":
        sys.exit("peer: the scene did not start")
    rounds = []
    try:
        for r in range(args.rounds):
            order = list(commands) if r % 2 == 0 else list(commands)[::-1]
            found = {"order": order}
            for name in order:
                found[name], err = drain(commands[name], width * height * 4)
                if found[name]["frames"] != args.frames:
                    sys.exit(f"peer: {name} wrote {found[name]['frames']} frames, "
                             f"not {args.frames}")
                if name == "ztcapture" and f", {width}x{height}, " not in err:
                    sys.exit(f"peer: ztcapture did not capture {width}x{height}:\n{err[-2000:]}")
                if name == "ffmpeg":
                    stats = ffmpeg_statistics(err)
                    check_ffmpeg(stats, args.frames)
                    found[name].update(statistics_line=stats["line"], dup=stats["dup"],
                                       drop=stats["drop"])
            rounds.append(found)
    except Refused as e:
        sys.exit(f"peer: round {len(rounds) + 1} refused: {e}")
    finally:
        scene.stdin.close()
        painted = scene.stdout.read()
        scene.wait()
    done = re.search(r"painted (\d+) in ([\d.]+) s", painted)
    json.dump({
        "arch": arch.pop(),
        "width": width,
        "height": height,
        "frames": args.frames,
        "scene_rate": args.scene_rate,
        "scene_painted_per_second": int(done[1]) / float(done[2]) if done else 0.0,
        "ffmpeg_version": version,
        "commands": {name: " ".join([os.path.basename(c[1])] + c[2:])
                     for name, c in commands.items()},
        "rounds": rounds,
        **summarize(rounds),
        "date": time.strftime("%Y-%m-%d", time.gmtime()),
    }, sys.stdout, indent=1)
    print()


def join(paths):
    runs = []
    for path in paths:
        with open(path) as f:
            runs.append(json.load(f))
    json.dump({"format": JOINED_FORMAT, "runs": runs}, sys.stdout, indent=1)
    print()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--join":
        join(sys.argv[2:])
        return
    parser = argparse.ArgumentParser(description=__doc__.partition("\n\n")[0])
    for name in ("wine_run", "ztcapture", "ffmpeg", "scene", "size"):
        parser.add_argument(name)
    parser.add_argument("--frames", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--scene-rate", type=float)
    run(parser.parse_args())


if __name__ == "__main__":
    main()
