"""peer.py's own statistics: ffmpeg's statistics line, the frames counted in
a stream and the rounds that count. The ffmpeg output here is what the
Windows ffmpeg.exe 4.1 (npm's @ffmpeg-installer) wrote under Wine on a
640x480 Xvfb screen."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer  # noqa: E402

# -framerate 1000 into rawvideo without -vsync 0: one grab, 99 copies of it.
REPEATING = (
    "    Stream #0:0: Video: rawvideo (BGRA / 0x41524742), bgra, 640x480, q=2-31, "
    "9830400000 kb/s, 1000k fps, 1000k tbn, 1000k tbc\r\n"
    "    Metadata:\r\n"
    "      encoder         : Lavc58.42.102 rawvideo\r\n"
    "frame=  100 fps=0.0 q=-0.0 Lsize=  120000kB time=00:00:00.00 "
    "bitrate=9830400000.0kbits/s dup=99 drop=1 speed=0.000171x    \r\n"
    "video:120000kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB "
    "muxing overhead: 0.000000%\r\n")

# The same with -vsync 0 and -loglevel error -stats: updates ending in a
# carriage return, then the last line; no dup= or drop= while both are 0.
EVERY_FRAME_ONCE = (
    "frame=   36 fps=0.0 q=-0.0 size=   43200kB time=00:00:00.58 bitrate=606676.5kbits/s "
    "speed=1.13x    \r"
    "frame=   67 fps= 65 q=-0.0 size=   80400kB time=00:00:01.10 bitrate=598760.7kbits/s "
    "speed=1.07x    \r"
    "frame=  100 fps= 68 q=-0.0 Lsize=  120000kB time=00:00:01.53 bitrate=641113.2kbits/s "
    "speed=1.04x    \r\n")


class FfmpegStatisticsTest(unittest.TestCase):
    def test_reads_the_last_statistics_line(self):
        for name, stderr, frame, dup, drop in (
                ("repeating", REPEATING, 100, 99, 1),
                ("every frame once", EVERY_FRAME_ONCE, 100, 0, 0),
                ("an update cut short", EVERY_FRAME_ONCE.rpartition("frame=")[0], 67, 0, 0)):
            with self.subTest(name):
                stats = peer.ffmpeg_statistics(stderr)
                self.assertEqual((stats["frame"], stats["dup"], stats["drop"]), (frame, dup, drop))

    def test_a_round_with_duplicated_frames_is_refused(self):
        with self.assertRaisesRegex(peer.Refused, "duplicated 99 frames: frame=  100 .*dup=99"):
            peer.check_ffmpeg(peer.ffmpeg_statistics(REPEATING), 100)
        peer.check_ffmpeg(peer.ffmpeg_statistics(EVERY_FRAME_ONCE), 100)

    def test_fewer_frames_or_no_statistics_are_refused(self):
        with self.assertRaisesRegex(peer.Refused, "wrote 100 frames, not 101"):
            peer.check_ffmpeg(peer.ffmpeg_statistics(EVERY_FRAME_ONCE), 101)
        for stderr in ("", "desktop: I/O error\r\n", "frame= many dup=0\r\n"):
            with self.subTest(stderr), self.assertRaises(peer.Refused):
                peer.ffmpeg_statistics(stderr)


class FrameCountTest(unittest.TestCase):
    def test_counts_whole_and_distinct_frames_across_chunk_boundaries(self):
        frames = [bytes([v]) * 6 for v in (1, 2, 2, 3, 1)]
        stream = b"".join(frames) + b"\x07\x07"
        counter = peer.FrameCounter(6)
        for at in range(0, len(stream), 4):
            counter.feed(stream[at:at + 4])
        self.assertEqual(counter.finish(), (5, 3, 2))

    def test_a_round_with_repeats_beyond_one_percent_stays_out_of_the_medians(self):
        def side(frames, distinct, fps):
            return {"frames": frames, "distinct": distinct, "fps": fps}

        rounds = [
            {"ztcapture": side(100, 100, 200.0), "ffmpeg": side(100, 100, 100.0)},
            {"ztcapture": side(100, 99, 210.0), "ffmpeg": side(100, 100, 105.0)},
            {"ztcapture": side(100, 100, 400.0), "ffmpeg": side(100, 98, 50.0)},
            {"ztcapture": side(100, 1, 9000.0), "ffmpeg": side(100, 100, 100.0)},
        ]
        found = peer.summarize(rounds)
        self.assertEqual((found["counted"], found["repeated"]), ([0, 1], [2, 3]))
        self.assertEqual(found["median_fps"], {"ztcapture": 205.0, "ffmpeg": 102.5})
        self.assertAlmostEqual(found["ratio"], 2.0)


if __name__ == "__main__":
    unittest.main()
