#!/usr/bin/env python3
"""Writes bench/report.md from Google Benchmark's JSON output.

    report.py HOST_JSON WINE_JSON [PEER_JSON [WINE64_JSON [FOUR_JSON [FOUR64_JSON]]]]
        > bench/report.md

WINE_JSON is the 32-bit build's run, which the targets are judged on;
WINE64_JSON, the 64-bit build's, gets a section of its own. FOUR_JSON and
FOUR64_JSON are each build's run on four monitors (the composed desktop and
the shared output), which join their build's section.

Each benchmark measures a figure and its baseline in alternation within one
run (bench::Alternate) and repeats that several times. A time is the fastest
repetition's, since other work on the machine only ever adds time; a ratio
is the median of the repetitions' own ratios, each taken between moments
that the two sides shared. bench/before/ holds what ab.py recorded
for "What changed": the same benchmarks on the code before and after.

Either input may be Google Benchmark's own JSON or the summary of it that

    report.py --summary RUN_JSON > SUMMARY_JSON

writes: per benchmark only what the report reads, one line each, and the
run's context, with BENCH_NOTE's text (how the machine was, say) when it is
set. The repository keeps summaries (bench/before/, bench/runs/), not raw
output.
"""
import json
import os
import statistics
import sys
from dataclasses import asdict, dataclass

HERE = os.path.dirname(os.path.abspath(__file__))


@dataclass
class Pair:
    lib: float  # ns per call, fastest repetition
    base: float
    ratio: float  # median over repetitions of library / baseline
    spread: float  # coefficient of variation of that ratio
    lib_median: float = 0.0  # ns per call, median repetition
    base_median: float = 0.0
    lib_spread: float = 0.0  # coefficients of variation of each side
    base_spread: float = 0.0
    queries: float = -1.0  # the library's display queries per frame; -1: not counted
    lib_bytes: float = 0.0  # bytes copied per call, where a benchmark counts them
    base_bytes: float = 0.0
    calls: float = -1.0  # user32/gdi32 calls per steady frame (Wine); -1: not counted
    base_calls: float = -1.0
    lib_cpu: float = 0.0  # the process's CPU seconds per call, where a benchmark counts them
    base_cpu: float = 0.0
    lib_acquired: float = -1.0  # duplication frames acquired per call (Wine); -1: not counted
    base_acquired: float = -1.0


@dataclass
class Pacing:
    """A paced recording beside the hand loop, one run each: deadline misses
    in ms (median, 99th percentile) and frames against the schedule's."""
    ztcapture_median_ms: float
    ztcapture_p99_ms: float
    ztcapture_frames: float
    ztcapture_captured: float  # frames captured at their own deadline
    ztcapture_late: float  # deadlines that passed during a capture
    hand_median_ms: float
    hand_p99_ms: float
    hand_frames: float
    schedule_frames: float


SUMMARY_FORMAT = "ZTWinScreenCapture benchmark summary 1"
CONTEXT_KEYS = ("date", "num_cpus", "mhz_per_cpu")


def summarize(data):
    """({name: Pair or error text}, context) of one run, in registration order.
    A file may hold several runs of a benchmark (ab.py): then the fastest time
    and the median of the runs' median ratios count."""
    found = {}
    entries = sorted(data["benchmarks"], key=lambda b: b.get("family_index", 0))
    for b in entries:
        name = b["run_name"].removesuffix("/manual_time")
        if name.startswith("pacing/"):
            name = name.split("/iterations:")[0]
            if b.get("error_occurred"):
                found[name] = {"error": b.get("error_message", "failed")}
            else:
                found[name] = {"pacing": Pacing(**{k: b[k] for k in Pacing.__dataclass_fields__})}
            continue
        rec = found.setdefault(name, {"min": [], "median": [], "cv": []})
        if b.get("error_occurred"):
            rec["error"] = b.get("error_message", "failed")
        elif b.get("aggregate_name") in rec:
            rec[b["aggregate_name"]].append(b)
    runs = {}
    for name, rec in found.items():
        if "pacing" in rec:
            runs[name] = rec["pacing"]
            continue
        if "error" in rec or not rec["min"] or not rec["median"]:
            runs[name] = rec.get("error", "not run")
            continue

        def med(aggregate, counter):
            return statistics.median(b[counter] for b in rec[aggregate]) if rec[aggregate] else 0.0

        runs[name] = Pair(lib=min(b["library"] for b in rec["min"]) * 1e9,
                          base=min(b["baseline"] for b in rec["min"]) * 1e9,
                          ratio=med("median", "ratio"), spread=med("cv", "ratio"),
                          lib_median=med("median", "library") * 1e9,
                          base_median=med("median", "baseline") * 1e9,
                          lib_spread=med("cv", "library"), base_spread=med("cv", "baseline"),
                          queries=(max(b["display queries"] for b in rec["median"])
                                   if all("display queries" in b for b in rec["median"])
                                   else -1.0),
                          lib_bytes=med("median", "library_bytes")
                          if all("library_bytes" in b for b in rec["median"]) else 0.0,
                          base_bytes=med("median", "baseline_bytes")
                          if all("baseline_bytes" in b for b in rec["median"]) else 0.0,
                          calls=med("median", "platform calls")
                          if all("platform calls" in b for b in rec["median"]) else -1.0,
                          base_calls=med("median", "baseline platform calls")
                          if all("baseline platform calls" in b for b in rec["median"])
                          else -1.0,
                          lib_cpu=med("median", "library_cpu")
                          if all("library_cpu" in b for b in rec["median"]) else 0.0,
                          base_cpu=med("median", "baseline_cpu")
                          if all("baseline_cpu" in b for b in rec["median"]) else 0.0,
                          lib_acquired=med("median", "library_acquired")
                          if all("library_acquired" in b for b in rec["median"]) else -1.0,
                          base_acquired=med("median", "baseline_acquired")
                          if all("baseline_acquired" in b for b in rec["median"]) else -1.0)
    return runs, {k: data["context"][k] for k in CONTEXT_KEYS}


def load(path):
    """What summarize gives, from a run's JSON or from its summary."""
    if not path or not os.path.exists(path):
        return None, None
    with open(path) as f:
        data = json.load(f)
    if data.get("format") != SUMMARY_FORMAT:
        return summarize(data)
    runs = {name: v if isinstance(v, str) else Pacing(**v) if "hand_frames" in v else Pair(**v)
            for name, v in data["benchmarks"].items()}
    return runs, data["context"]


def summary_text(runs, context):
    """The summary of a run as JSON, one benchmark a line. Floats are written
    as Python's repr, which reads back exactly, so a report made from the
    summary is the report made from the run."""
    lines = [f"  {json.dumps(name)}: {json.dumps(p if isinstance(p, str) else asdict(p))}"
             for name, p in runs.items()]
    return "\n".join(["{", f' "format": {json.dumps(SUMMARY_FORMAT)},',
                      f' "context": {json.dumps(context)},', ' "benchmarks": {',
                      ",\n".join(lines), " }", "}", ""])


def fmt_time(t):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if t >= scale:
            return f"{t / scale:.3g} {unit}" if t < 100 * scale else f"{t / scale:.0f} {unit}"
    return f"{t:.3g} ns"


def frame_bytes(name):
    """Bytes of the frame that a copy benchmark's name gives as WxH."""
    for part in name.replace("/", " ").split():
        w, _, h = part.partition("x")
        if w.isdigit() and h.isdigit():
            return int(w) * int(h) * 4
    return 0


def get(runs, name):
    p = (runs or {}).get(name)
    return p if isinstance(p, Pair) else None


def failure(runs, name):
    p = (runs or {}).get(name)
    return p if isinstance(p, str) else "not run"


def names(runs, prefix):
    return [n for n in (runs or {}) if n.startswith(prefix)]


def ratio_text(p):
    return f"{p.ratio:.3f} ±{100 * p.spread:.1f}%" if p.spread >= 0.0005 else f"{p.ratio:.3f}"


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(out)


def pacing_section(runs):
    """ztcapture's paced recording beside the hand loop. Nothing for a run
    without it."""
    found = [n for n in names(runs, "pacing/")]
    if not found:
        return []
    rows = []
    for name in found:
        p = (runs or {}).get(name)
        case = name[len("pacing/"):].replace("/", " ")
        if not isinstance(p, Pacing):
            rows.append([case, failure(runs, name), "—", "—", "—", "—", "—"])
            continue
        rows.append([case, f"{p.ztcapture_median_ms:.2f} ms", f"{p.ztcapture_p99_ms:.2f} ms",
                     f"{p.ztcapture_captured:.0f} + {p.ztcapture_late:.0f} late of "
                     f"{p.schedule_frames:.0f}",
                     f"{p.hand_median_ms:.0f} ms", f"{p.hand_p99_ms:.0f} ms",
                     f"{p.hand_frames:.0f} of {p.schedule_frames:.0f}"])
    return [
        "### Pacing: a recording's deadlines",
        "",
        "ztcapture's own run, `gdi --rect 0,0,1280,800 --fps N --raw` into `NUL` for ten",
        "seconds of frames, beside a hand loop that captures the same rectangle with the",
        "same capturer and then sleeps 1000/N ms, for as long. Deadline k lies k/N s after",
        "the start; a miss is how late a capture started after its deadline. ztcapture's",
        "stream always has the schedule's frames: those captured at their own deadline,",
        "and *late* ones, deadlines that passed while a frame was captured and that repeat",
        "the image before. The hand loop drifts: each frame costs its capture on top of",
        "the sleep, so its misses grow and it falls short of the schedule. One run of",
        "each (a late deadline is a frame whose capture and write took longer than a",
        "period).",
        "",
        table(["rate", "ztcapture: median miss", "99th percentile", "frames",
               "hand loop: median miss", "99th percentile", "frames"], rows),
        "",
    ]


def auto_section(runs, chose):
    """The automatic capturer's steady frames beside those of the back end it
    chose: what its forwarding adds. Nothing for a run without them."""
    if not names(runs, "auto/"):
        return []
    return [
        "### The automatic capturer beside the back end it chose",
        "",
        f"It chose {chose}. Its probe frames (the first after an open) are left out:",
        "a steady frame is the chosen back end's frame and one forwarding call.",
        "",
        time_table(runs, "auto/", "chose / frame", "that back end"),
        "",
    ]


def queries_text(q):
    return "0" if q == 0 else f"{q:.2g}"


def time_table(runs, prefix, label, baseline_label):
    """With a column of the library's display queries per frame when they
    were counted."""
    found = [n for n in names(runs, prefix)]
    counted = any(get(runs, n) and get(runs, n).queries >= 0 for n in found)
    calls = any(get(runs, n) and get(runs, n).calls >= 0 for n in found)
    rows = []
    for name in found:
        case = name[len(prefix):]
        p = get(runs, name)
        if not p:
            rows.append([case, failure(runs, name), "—", "—", "—"] + (["—"] if counted else [])
                        + (["—"] if calls else []))
            continue
        extra = p.base * (p.ratio - 1)
        rows.append([case, fmt_time(p.lib), fmt_time(p.base), ratio_text(p),
                     fmt_time(extra) if extra > 0 else "—"]
                    + ([queries_text(p.queries) if p.queries >= 0 else "—"] if counted else [])
                    + ([calls_text(p) if p.calls >= 0 else "—"] if calls else []))
    return table([label, "library", baseline_label, "ratio", "library's extra"]
                 + (["display queries per frame"] if counted else [])
                 + (["user32/gdi32 calls per frame (library / by hand)"] if calls else []), rows)


def calls_text(p):
    return f"{p.calls:.3g} / {p.base_calls:.3g}"


def share_text(p):
    """The library's throughput as a share of its baseline's."""
    return f"{100 / p.ratio:.0f} %" + (f" ±{100 * p.spread:.0f}%" if p.spread >= 0.005 else "")


def copy_table(runs):
    rows = []
    for name in names(runs, "row copy/"):
        case = name[len("row copy/"):].replace("/", " ")
        p = get(runs, name)
        if not p:
            rows.append([case, failure(runs, name), "—", "—", "—", "—"])
            continue
        b = frame_bytes(name)
        hand = get(runs, "row copy by hand/" + name[len("row copy/"):])
        rows.append([case, f"{b / p.lib:.1f} GB/s", f"{b / p.base:.1f} GB/s", share_text(p),
                     f"{b / hand.base:.1f} GB/s" if hand else "—",
                     share_text(hand) if hand else "—"])
    return table(["copy", "library", "one memcpy", "of memcpy", "memcpy per row",
                  "of memcpy per row"], rows)


def fmt_bytes(b):
    for unit, scale in (("MB", 1e6), ("kB", 1e3)):
        if b >= scale:
            return f"{b / scale:.3g} {unit}"
    return f"{b:.0f} B"


def changed_table(runs):
    rows = []
    for name in names(runs, "changed regions"):
        case = name.removeprefix("changed regions/dxgi/").replace("changed regions by hand/dxgi/",
                                                                   "by hand, ")
        p = get(runs, name)
        if not p:
            rows.append([case, failure(runs, name), "—", "—", "—"])
            continue
        copied = (f"{fmt_bytes(p.lib_bytes)} / {fmt_bytes(p.base_bytes)}"
                  if "by hand" not in name else "—")
        rows.append([case, fmt_time(p.lib), fmt_time(p.base), ratio_text(p), copied])
    return table(["DXGI frame", "library", "baseline", "ratio", "bytes copied (library / baseline)"],
                 rows)


def changed_section(runs, platform):
    if not names(runs, "changed regions"):
        return []
    return [
        "### DXGI frames by what changed, 1920×1080",
        "",
        "The capturer copies only the move and dirty rectangles that the duplication",
        "reports, into its staging texture (the mirror) and from it into the frame. Each",
        "frame runs beside a whole-frame copy by the same capturer code of the same desktop",
        "change (a duplication that does not say what changed); the frame where",
        "everything changed runs beside the path the capturer took before (acquire,",
        "`CopyResource`, map, row copy) by hand. The bytes are what the capturer copied per",
        "frame, into the mirror and out of it, counted in the mirror (a figure rather than",
        "a time: it does not vary). " + platform,
        "",
        changed_table(runs),
        "",
    ]


def composed_table(runs):
    rows = []
    for name in names(runs, "composed desktop/") + names(runs, "shared output/"):
        case = name.removeprefix("composed desktop/dxgi/").replace("shared output/dxgi/",
                                                                    "one output, ")
        p = get(runs, name)
        if not p:
            rows.append([case, failure(runs, name), "—", "—", "—"])
            continue
        acquired = (f"{p.lib_acquired:g} / {p.base_acquired:g}" if p.lib_acquired >= 0 else "—")
        rows.append([case, fmt_time(p.lib), fmt_time(p.base), ratio_text(p), acquired])
    return table(["DXGI frame", "library", "baseline", "ratio",
                  "frames acquired a call (library / baseline)"], rows)


def composed_section(runs, ctx):
    if not names(runs, "composed desktop/") and not names(runs, "shared output/"):
        return []
    return [
        "### The composed desktop and the shared output, four monitors",
        "",
        f"A run of its own ({ctx['date'][:10]}"
        + (f", {ctx['note']}" if ctx.get("note") else "") + "),",
        "on the four monitors of `cmake/wine-run.sh`'s X.Org session",
        "(`ZT_WINE_DESKTOP=four`): DISPLAY1 (1280×800, the primary) with DISPLAY2",
        "(1024×768) left of it, the pair the tested capturers take, and the same pair",
        "below it (DISPLAY3, DISPLAY4) for the baselines, so that no side shares a",
        "duplication with the other, as on the host. Each output's duplication is scripted",
        "on the capturer's own device, its image in a real texture that takes each change by",
        "`UpdateSubresource`, which both sides pay. The composed frame with 1 % of each",
        "output changed runs beside the same change on the other pair, composed, with its",
        "rectangles unreadable (a whole copy of both outputs); the frame where everything",
        "changed beside the two single-monitor capturers of the other pair; two users of",
        "DISPLAY1, each taking every frame, beside one user of DISPLAY3; and one user of",
        "DISPLAY1 beside one of DISPLAY3, which shows that the baseline's output costs what",
        "the tested one does. Every call must deliver a new image to each capturer it asks",
        "(a new frame id, not a repeat), or the benchmark fails; the last column is the",
        "script's count of acquired frames, in which the two users' shared acquisition",
        "shows. The script asks no output for its mode here: Wine's",
        "`IDXGIOutput::GetDesc` takes a fraction of a millisecond, more for some outputs",
        "than for others, which made one user of DISPLAY1 cost about 0.8× one of DISPLAY3.",
        "Under Wine a frame's cost follows the area of its output's texture more than that",
        "of the change: the same 192×108 box uploaded, copied into a staging texture,",
        "mapped and read costs in proportion to the area of the texture it lies in (timed",
        "by hand in textures from 384×216 to 3840×2160), so the composed 1 % frame keeps",
        "much of the whole copy's time although it copies 1 % of the bytes, as the",
        "single-output frame above does. Where everything changed, the script's upload of",
        "both whole images is in both sides; each part of the composed frame is written",
        "straight into it from its output's staging copy, so what excess is left is those",
        "rows copied one by one into the wider frame (the single captures copy one block)",
        "and the composer's own calls.",
        "",
        composed_table(runs),
        "",
    ]


def host_cursor_table(runs):
    rows = []
    for name in names(runs, "cursor/"):
        case = name[len("cursor/"):]
        p = get(runs, name)
        if not p:
            rows.append([case, failure(runs, name), "—", "—", "—", "—"])
            continue
        calls = get(runs, "cursor calls/" + case)
        own = (p.lib - calls.lib) / p.base if calls else None
        rows.append([case, fmt_time(p.lib), fmt_time(calls.lib) if calls else "—",
                     f"{fmt_time(p.base)} ±{100 * p.base_spread:.0f}%",
                     f"{100 * p.lib / p.base:.2f} %", f"{100 * p.lib_median / p.base_median:.2f} %",
                     f"{100 * own:.2f} %" if own is not None else "—"])
    return table(["cursor", "per call", "its simulated calls", "frame copy",
                  "of frame copy, fastest", "of frame copy, medians", "own, of frame copy"],
                 rows)


def wine_cursor_table(runs, frame_copy):
    rows = []
    for name in names(runs, "cursor/"):
        case = name[len("cursor/"):]
        p = get(runs, name)
        if not p:
            rows.append([case, failure(runs, name), "—", "—", "—"])
            continue
        share = f"{100 * p.lib / frame_copy:.2f} %" if frame_copy else "—"
        rows.append([case, fmt_time(p.lib), fmt_time(p.base), ratio_text(p), share])
    return table(["cursor", "per call", "DrawIconEx", "ratio", "of frame copy"], rows)


COPY_LAYOUTS = [
    "*Contiguous*: the pitch is the row's length (a whole 1280-, 1920- or",
    "3840-pixel-wide monitor), so the library makes one `memcpy` of the whole frame,",
    "the baseline's own call: these rows show only that it adds nothing around it.",
    "The rest go row by row: *padded rows*, the source's rows 256 bytes longer than",
    "the frame's; *of 1920* and *of 2048*, a 640- or 1024-pixel-wide rectangle locked",
    "out of a 1920- or 2048-pixel-wide surface (pitch 7680 or 8192 bytes). Aliased,",
    "the destination of every fourth row of the first and of every row of the second",
    "sits 16 bytes past its source modulo 4 KiB. The baseline copies as many bytes in one",
    "block, so a rectangle out of a wider surface also pays for its stride: the rows",
    "that go one by one are also measured, in a benchmark of their own, against the",
    "loop a host would write, one `memcpy` per row (the last two columns).",
]


def host_section(host, ctx):
    if not host:
        return ["## Host build against simwin", "", "Not run."]
    return [
        "## Host build against simwin",
        "",
        f"{ctx['num_cpus']} CPUs at {ctx['mhz_per_cpu']} MHz, {ctx['date'][:10]}; the capture",
        "code and the benchmarks built `-O2` (the `host` preset), Google Benchmark from Debian.",
        "",
        "### `CaptureImage` against the same simulated calls by hand",
        "",
        "The baseline opens what the back end opens and repeats the calls that carry the",
        "pixels (GDI: `BitBlt` + `GetBitmapBits`; PrintWindow: `PrintWindow` + `GetBitmapBits`;",
        "Direct3D 9: `GetFrontBufferData`, `LockRect`, row copy, `UnlockRect`; DXGI: acquire,",
        "`CopyResource`, map, row copy, release; Magnifier: `SetWindowPos` and",
        "`MagSetWindowSource`, whose callback gets the pixels). The library adds its",
        "geometry check (the virtual screen's metrics; the display itself only after a",
        "change, and once a second), the timestamp and the cursor query (no cursor is",
        "shown). Frames are counted from the first steady one, after the mouse hook",
        "thread has begun to listen for display changes. simwin",
        "computes every pixel through a function call, so these frames cost milliseconds",
        "where a real copy costs a fraction of one: the ratio says how much the library",
        "adds to a frame whose platform calls are slow, not how fast a capture is; the",
        "library's extra is that ratio's excess in time.",
        "",
        time_table(host, "capture/", "back end / frame", "by hand"),
        "",
        *auto_section(host, "DXGI on the monitor that holds the rectangle (the baseline: the same "
                      "capturer on the second monitor, one duplication per output)"),
        *changed_section(host, "simwin computes each copied pixel through a function, so a "
                         "copy's cost follows its area, as on a GPU; the whole-frame copy runs "
                         "on the second monitor."),
        "### Row copies against one `memcpy` of the same bytes",
        "",
        "Native code and real memory: these are this machine's figures. The rows are the",
        "capturer's own copy code (`CopyRows` for Direct3D 9, the mirror's whole copy on an open DXGI",
        "capturer); the source's first row lies 2 KiB from the destination modulo 4 KiB,",
        "or, *4K-aliased*, 16 bytes before it, as a page-aligned surface and a heap block",
        "with a 16-byte header do.",
        "",
        *COPY_LAYOUTS,
        "",
        copy_table(host),
        "",
        "### HDR: half floats to 8 bits",
        "",
        "The DXGI mirror's conversion of a 1920×1080 frame of half floats (SDR content,",
        "highlights and shadows, at an SDR white level of 2500) into 8-bit BGRA through the",
        "65 536-entry table, beside one `memcpy` of the same half-float bytes (16.6 MB); and",
        "one changed region of 1 % of the frame (192×108) converted, beside the whole frame's",
        "conversion. Native code and real memory, as the row copies. The conversion is",
        "bound by the instructions it runs a pixel (three halves and three table entries),",
        "not by memory bandwidth as the `memcpy` is: the image's halves touch some 19 KB of",
        "the table, which already lies in the first-level cache, so a smaller table of the",
        "halves below white (the index clamped first) only adds work per channel; measured,",
        "it was slower.",
        "",
        time_table(host, "tone map/", "conversion / frame", "baseline"),
        "",
        "### Cursor compositing, per call, against the 1920×1080 frame copy it follows",
        "",
        "`DrawCursorIcon` (the system cursor, its bitmaps fetched through simwin on every",
        "call) and the DXGI capturer's `DrawCursor` (the duplication's pointer shape,",
        "already in memory) draw into the middle of a 1920×1080 frame, each right after",
        "that frame was filled with one `memcpy`, the frame copy they follow in a capture.",
        "For `DrawCursorIcon` the simulated calls it makes were also timed on their own in",
        "the same way (`GetCursorInfo`, `GetIconInfo`, two `GetObjectW`, two `GetBitmapBits`,",
        "two `DeleteObject`): the last column is what is left, the compositing itself.",
        "The frame copy is a memory-bound 8 MB `memcpy` whose time varies from repetition",
        "to repetition (its coefficient of variation is beside it), so the shares are",
        "taken between the fastest times of each side and between their medians, not",
        "as ratios of single repetitions.",
        "",
        host_cursor_table(host),
        "",
        "### `GetMonitorRect` against its display queries by hand",
        "",
        time_table(host, "monitor rect/", "selected by", "by hand"),
    ]


def wine_section(wine, ctx, bits=32, four=(None, None)):
    title = f"## {bits}-bit Windows build under Wine"
    if not wine:
        return [title, "", "Not run."]
    gdi = get(wine, "capture/gdi/1280x800")
    frame_copy = gdi.base if gdi else None
    return [
        title,
        "",
        f"The {bits}-bit MinGW build of the DLL and of Google Benchmark, under Wine on Xvfb's",
        f"1280×1024 display; {ctx['date'][:10]}. A real GDI sits under these figures (Wine's,",
        "drawing into X), so they show the platform's costs that simwin does not model.",
        "",
        "### Capture of a 1280×800 rectangle against the same calls by hand",
        "",
        "GDI of the desktop against `BitBlt` + `GetBitmapBits`; PrintWindow of the desktop",
        "and of a 1280×800 window against `PrintWindow` + `GetBitmapBits` (Wine prints the",
        "desktop window, so that capturer never falls back to its screen copy); Direct3D 9",
        "against its calls by hand (Wine's front buffer reads black, but is read). The",
        "cursor is switched off here and measured below. What the library adds is its",
        "geometry check before each frame: five `GetSystemMetrics` reads of the virtual",
        "screen and, for a window, four window queries; its display queries (see",
        "`GetMonitorRect` below: tens of microseconds under Wine) come only after a",
        "display change and once a second, counted through the DLL's import table. The",
        "last column counts every user32 and gdi32 call of a steady frame: the library's",
        "through the DLL's import table, the loop's through the program's, less those of the",
        "scene window's procedure, which `PrintWindow` runs on either side (the benchmark's",
        "log names each function).",
        "",
        time_table(wine, "capture/", "back end / frame", "by hand"),
        "",
        *auto_section(wine, "GDI, after DXGI failed to open and Direct3D 9 read black (the "
                      "baseline: the GDI capturer on the same rectangle)"),
        *changed_section(wine, "Wine has no desktop duplication: a scripted one shows a 1920×1080 "
                         "image in a real texture of the capturer's device and takes each desktop "
                         "change by `UpdateSubresource` of its rectangles, which both sides of a "
                         "row pay (its own check for mode changes, a call into Wine's output "
                         "per frame, is left out of both). The *by hand* row is Wine's own cost "
                         "of a 1 % region (`UpdateSubresource` and `CopySubresourceRegion` of the "
                         "box, map, rows) against its whole path (a whole `UpdateSubresource`, "
                         "`CopyResource`, map, rows). The library's 1 % frame costs about what that "
                         "by-hand region frame costs: Wine's own time for the small box's upload, "
                         "copy and map, which follows the texture's size rather than the box's "
                         "(see the composed section below), so "
                         "under Wine the 10 % goal is out of the library's reach although it copies "
                         "1 % of the bytes."),
        *composed_section(*four),
        "### Cursor compositing against `DrawIconEx` into the memory DC",
        "",
        "`DrawCursorIcon` into the 1280×800 frame, with the DPI helper's link up (so it",
        "makes no `AccessLink` call to the helper, as a host that never started it would",
        "on every frame), against",
        "what most GDI capturers do: `GetCursorInfo`, `GetIconInfo` for the hotspot,",
        "`DrawIconEx` into the memory DC before its bits are read, and the two",
        "`DeleteObject` calls. Both draw the same 32×32 or 64×64 cursor, made with",
        "`CreateIconIndirect` (colour, 32 bits with alpha) or `CreateCursor` (monochrome).",
        "Under Wine `GetCursorInfo` and `GetIconInfo` take most of either side's time; the",
        "library then reads both bitmaps (`GetObjectW`, `GetBitmapBits`) where `DrawIconEx`",
        "draws from the cursor itself."
        + (f" The frame copy is the `BitBlt` + `GetBitmapBits` loop, {fmt_time(frame_copy)}."
           if frame_copy else ""),
        "",
        wine_cursor_table(wine, frame_copy),
        "",
        "### Row copy and monitor geometry",
        "",
        f"The {bits}-bit code's row copy against the C runtime's `memcpy`, in the layouts of",
        "the host's;",
        "`GetMonitorRect` against its display queries (Wine numbers its display targets",
        "from 0, which means none, so the target-id row asks for an id no path has: the",
        "whole query runs, then the primary display is read).",
        "",
        copy_table(wine),
        "",
        time_table(wine, "monitor rect/", "selected by", "by hand"),
        "",
        *pacing_section(wine),
    ]


def peer_rows(runs, paced=None):
    """A row per build and screen: each tool's rate over the rounds that
    count and its time per frame, their ratio, and how many rounds counted;
    beside each rate its share of the rate in `paced`, where given."""
    rows = []
    for r in runs:
        n, counted = len(r["rounds"]), len(r["counted"])
        screen = f"{r['width']}×{r['height']}"
        if not counted:
            rows.append([r["arch"], screen, "—", "—", "—", "—", "—",
                         f"none of {n}: a tool repeated frames"])
            continue
        same = next((p for p in paced or [] if p["counted"] and (p["arch"], p["width"],
                     p["height"]) == (r["arch"], r["width"], r["height"])), None)
        cells = []
        for tool in ("ztcapture", "ffmpeg"):
            fps = r["median_fps"][tool]
            share = f" ({100 * fps / same['median_fps'][tool]:.0f} % of paced)" if same else ""
            cells += [f"{fps:.1f}{share}", f"{1000 / fps:.1f} ms"]
        each = ", ".join(f"{r['rounds'][i]['ztcapture']['fps'] / r['rounds'][i]['ffmpeg']['fps']:.2f}"
                         for i in r["counted"])
        rows.append([r["arch"], screen, *cells,
                     f"{r['ratio']:.2f} ±{100 * r['ratio_spread']:.0f}%",
                     f"{counted} of {n}" + (f" ({each})" if counted > 1 else "")])
    return table(["build", "screen", "ztcapture, frames/s", "a frame", "FFmpeg, frames/s",
                  "a frame", "ztcapture / FFmpeg", "rounds counted (their ratios)"], rows)


def growth(runs):
    """Per build, how each tool's time per frame grows from the smallest
    screen to the largest."""
    out = []
    for arch in sorted({r["arch"] for r in runs}):
        mine = sorted((r for r in runs if r["arch"] == arch and r["counted"]),
                      key=lambda r: r["width"] * r["height"])
        if len(mine) < 2:
            continue
        small, large = mine[0], mine[-1]
        pixels = large["width"] * large["height"] / (small["width"] * small["height"])
        times = [small["median_fps"][t] / large["median_fps"][t] for t in ("ztcapture", "ffmpeg")]
        out.append(f"{arch}: from {small['width']}×{small['height']} to "
                   f"{large['width']}×{large['height']}, {pixels:.0f} times the pixels, "
                   f"ztcapture's time a frame grows {times[0]:.1f}-fold and FFmpeg's "
                   f"{times[1]:.1f}-fold.")
    return out


def repeated_rounds(runs):
    """The rounds left out, each tool's distinct frames of all it wrote."""
    out = []
    for r in runs:
        for i in r["repeated"]:
            got = r["rounds"][i]
            sides = ", ".join(f"{tool} {got[tool]['distinct']} distinct of {got[tool]['frames']}"
                              for tool in ("ztcapture", "ffmpeg"))
            out.append(f"- {r['arch']} {r['width']}×{r['height']}, round {i + 1}: {sides}.")
    return out


def peer_section(peer):
    title = "## Beside FFmpeg's GDI grabber, under Wine"
    if not peer or not peer.get("runs"):
        return [title, "", "Not run."]
    paced = [r for r in peer["runs"] if r["scene_rate"] > 0]
    unpaced = [r for r in peer["runs"] if r["scene_rate"] == 0]
    first = (paced or unpaced)[0]
    versions = sorted({(r["arch"], r["ffmpeg_version"]) for r in peer["runs"]})
    said = (f"both say `{versions[0][1]}`" if len({v for _, v in versions}) == 1 else
            "; ".join(f"{arch}: `{v}`" for arch, v in versions))
    rounds = [g for r in peer["runs"] for g in r["rounds"]]
    dropped = sum(1 for g in rounds if g["ffmpeg"]["drop"])
    scene = ", ".join(f"{r['scene_rate']:.0f} at {r['width']}×{r['height']}"
                      for r in paced if r["arch"] == first["arch"])
    sizes = sorted({(r["width"], r["height"]) for r in peer["runs"]})
    frames = ", ".join(f"{r['frames']} at {r['width']}×{r['height']}"
                       for r in paced if r["arch"] == first["arch"])
    left_out = repeated_rounds(peer["runs"])
    lines = [
        title,
        "",
        "What many users run instead: the `gdigrab` input of FFmpeg's Windows build, the",
        "`ffmpeg.exe` of npm's `@ffmpeg-installer/win32-ia32` 4.1.0 beside the 32-bit build",
        "and of `@ffmpeg-installer/win32-x64` 4.1.0 beside the 64-bit one, of which only the",
        f"binaries are used ({said}).",
        "Both capture the whole desktop with GDI, as fast as they go, into a pipe that",
        "`bench/peer.py` drains, on one Xvfb monitor of each size ("
        + ", ".join(f"{w}×{h}" for w, h in sorted(sizes, key=lambda s: s[0] * s[1]))
        + "), each its own Wine session:",
        f"`{first['commands']['ztcapture']}` against",
        f"`{first['commands']['ffmpeg']}` (frames a run: {frames}).",
        "`-vsync 0` makes FFmpeg write every frame it grabs once; peer.py reads FFmpeg's own",
        "statistics line after every run and refuses a round whose `dup=` is not 0 (it was",
        f"0 in all {len(rounds)} runs; `drop=` was "
        + ("0 in all of them too)." if not dropped else f"not 0 in {dropped} of them)."),
        "Meanwhile a scene of ours (`bench/PeerScene.cpp`) fills a topmost window over the",
        "whole screen with a new colour, paced to about a gigabyte of pixels a second",
        f"(colours a second: {scene}), well above either tool's rate. peer.py hashes every frame of",
        "both streams; a rate is (distinct frames − 1) over the time from the first to the",
        "last byte that reached the pipe, so neither Wine process's start or end counts. A",
        "round in which either tool repeated more than 1 % of its frames is left out of the",
        "figures and named below. The rounds run ztcapture and FFmpeg interleaved, in turn,",
        "the order alternating from round to round, so that both meet the same moments",
        f"of the machine ({first['date']}). A ratio is the median of the rounds' own ratios (± their",
        "coefficient of variation).",
        "",
        peer_rows(paced),
        "",
        *growth(paced),
        "",
        "Rounds left out:" + (" none." if not left_out else ""),
        *left_out,
        "",
        "An earlier run of this comparison put ztcapture at well under half of FFmpeg's",
        "rate because FFmpeg ran without `-vsync 0`: at `-framerate 1000` it then filled a",
        "constant 1000-frames-a-second timeline with copies of each grab (its statistics",
        "line said `dup=99` for 100 frames), so the rate it was credited with was the",
        "pipe's, not a capture rate.",
    ]
    if unpaced:
        lines += [
            "",
            "### With the scene painting as fast as it can",
            "",
            "Unpaced, the scene paints as fast as Wine lets it (colours a second: "
            + ", ".join(f"{r['scene_painted_per_second']:.0f} at {r['width']}×{r['height']}"
                        for r in unpaced if r["arch"] == unpaced[0]["arch"])
            + f", {unpaced[0]['arch']}), and Xvfb, which both tools read the screen from,",
            "spends its time taking those colours in: what is left for each tool's reads",
            "depends on how the server shares out its time, and these figures vary from run",
            "to run far more than the paced ones. The same runs, fewer frames and rounds;",
            "beside each rate its share of the paced one above:",
            "",
            peer_rows(unpaced, paced),
        ]
    return lines


def verdict(ok, marginal=False):
    if marginal:
        return "marginal"
    return "met" if ok else "**missed**"


def near(value, limit, spread):
    """Whether `limit` lies within one coefficient of variation of `value`."""
    return abs(value - limit) <= spread * value


def overhead_row(label, caps, limit=1.03, note=""):
    """The worst of a set of capture ratios against `limit`, each named."""
    worst = max((p for _, p in caps), key=lambda p: p.ratio)
    shown = ", ".join(f"{n} {100 * (p.ratio - 1):+.1f} %" for n, p in caps)
    return [label, f"≤ {100 * (limit - 1):.0f} %", shown + note,
            verdict(worst.ratio <= limit, near(worst.ratio, limit, worst.spread))]


def queries_row(builds):
    """The most display queries per steady frame of any capture benchmark."""
    counted = [(build, n, p) for build, runs in builds for n in
               names(runs, "capture/") + names(runs, "auto/")
               if (p := get(runs, n)) and p.queries >= 0]
    if not counted:
        return []
    build, name, worst = max(counted, key=lambda c: c[2].queries)
    text = (f"none in {len(counted)} benchmarks" if worst.queries == 0 else
            f"at most {queries_text(worst.queries)} ({build} {name})")
    return [["display queries per steady frame, every back end (host and Wine)", "0", text,
             verdict(worst.queries == 0)]]


def copy_row(label, copies, by_hand, limit=0.9):
    worst_name, worst = max(copies, key=lambda c: c[1].ratio)
    share = 1 / worst.ratio
    text = f"worst {100 * share:.0f} % ({worst_name})"
    if by_hand:
        hand_name, hand = max(by_hand, key=lambda c: c[1].ratio)
        text += (f"; against one memcpy per row, worst {100 / hand.ratio:.0f} % "
                 f"({hand_name})")
    return [label, "≥ 90 %", text, verdict(share >= limit, near(share, limit, worst.spread))]


def share_row(label, p, limit, goal, percent):
    """A cursor's time against its baseline from the fastest time of each
    side and from their medians, with each side's spread: a ratio of single
    repetitions would carry the baseline's spread into the figure. Marginal
    when the two fall on different sides of the limit."""
    fastest, medians = p.lib / p.base, p.lib_median / p.base_median
    show = (lambda v: f"{100 * v:.2f} %") if percent else (lambda v: f"{v:.3f}")
    text = (f"{show(fastest)} fastest, {show(medians)} medians "
            f"(spread {100 * p.lib_spread:.0f} % / {100 * p.base_spread:.0f} %)")
    marginal = (fastest < limit) != (medians < limit)
    return [label, goal, text, verdict(fastest < limit and medians < limit, marginal)]


def gpu_frame_rows(builds):
    """GPU frames against CPU frames of the same change. The host's two
    capturers alternate on outputs of their own, and its simulated copies cost
    both alike: reported. Under Wine each capturer is measured beside the
    scripted change alone, and the goals hold there."""
    rows = []
    for build, runs in builds:
        on_host = build.startswith("host")
        for change, limit in (("whole change", 0.25), ("1% change", 0.05)):
            for size in ("1920x1080", "3840x2160"):
                label = (f"a GPU frame against the CPU frame of the same {change}, "
                         f"{size.replace('x', '×')} — {build}")
                if on_host:
                    p = get(runs, f"gpu frames/dxgi/{change}/{size}")
                    if p:
                        rows.append([label, "reported",
                                     f"{100 * p.ratio:.0f} % ({fmt_time(p.lib_median)} / "
                                     f"{fmt_time(p.base_median)})", "—"])
                    continue
                gpu = get(runs, f"gpu frames/dxgi/gpu frame/{change}/{size}")
                cpu = get(runs, f"gpu frames/dxgi/cpu frame/{change}/{size}")
                if not gpu or not cpu or cpu.lib_median <= 0:
                    continue
                ratio = gpu.lib_median / cpu.lib_median
                alone = (gpu.base_median + cpu.base_median) / 2
                text = (f"{100 * ratio:.0f} % ({fmt_time(gpu.lib_median)} / "
                        f"{fmt_time(cpu.lib_median)}; CPU time {fmt_time(gpu.lib_cpu * 1e9)} / "
                        f"{fmt_time(cpu.lib_cpu * 1e9)} a frame; the scripted change alone "
                        f"{fmt_time(alone)}")
                if cpu.lib_median > alone:
                    beyond = max(gpu.lib_median - alone, 0) / (cpu.lib_median - alone)
                    text += f", beyond it {100 * beyond:.0f} %"
                text += ")"
                spread = max(gpu.lib_spread, cpu.lib_spread)
                rows.append([label, f"≤ {100 * limit:.0f} %", text,
                             verdict(ratio <= limit, near(ratio, limit, spread))])
    return rows


def targets(host, wine, wine64=None):
    rows = []
    p = get(host, "tone map/dxgi fp16/1920x1080")
    if p:
        rows.append(["an HDR frame's half floats to 8 bits, 1920×1080, against one memcpy of "
                     "them (host)", "≤ 1.5×", ratio_text(p),
                     verdict(p.ratio <= 1.5, near(p.ratio, 1.5, p.spread))])
    p = get(host, "tone map/dxgi fp16 1% region/1920x1080")
    if p:
        rows.append(["one changed region of 1 % of that frame converted, against the whole "
                     "frame's conversion (host)", "reported", f"{100 * p.ratio:.1f} %", "—"])
    caps = [(n.split("/")[1], get(host, n)) for n in names(host, "capture/")
            if n.endswith("/1920x1080")]
    if caps and all(p for _, p in caps):
        rows.append(overhead_row("library overhead per 1920×1080 frame, every back end — "
                                 "host (simwin, whose platform calls cost milliseconds)", caps))
    for runs, build in ((wine, "32-bit"), (wine64, "64-bit")):
        caps = [(n.split("/")[1], get(runs, n)) for n in names(runs, "capture/")]
        if caps and all(p for _, p in caps):
            rows.append(overhead_row("the same per 1280×800 frame (Wine's whole primary "
                                     f"monitor), every back end that runs there — Wine, {build}",
                                     caps))
    for runs, build in ((wine, "32-bit"), (wine64, "64-bit")):
        caps = [(n.split("/")[1], get(runs, n)) for n in ("capture/printwindow window/1280x800",
                                                          "capture/gdi/1280x800")]
        if all(p for _, p in caps):
            rows.append(overhead_row(
                f"PrintWindow window frame and GDI desktop frame against their calls by hand, "
                f"cursor off — Wine, {build}", caps, 1.05,
                "".join(f"; {n} {calls_text(p)} user32/gdi32 calls a frame (library / by hand)"
                        for n, p in caps if p.calls >= 0)))
    rows += queries_row((("host", host), ("Wine", wine), ("Wine 64-bit", wine64)))
    copies, by_hand = {}, {}
    for build, runs in (("host", host), ("Wine", wine)):
        for prefix, found in (("row copy/", copies), ("row copy by hand/", by_hand)):
            for n in names(runs, prefix):
                p = get(runs, n)
                if not p:
                    continue
                kind = ("contiguous" if "contiguous" in n else
                        "aliased" if "aliased" in n else "rows")
                found.setdefault(kind, []).append((f"{build} {n[len(prefix):]}"
                                                   .replace("/", " "), p))
    if "rows" in copies:
        rows.append(copy_row("row copies against memcpy, row by row (host and Wine)",
                             copies["rows"], by_hand.get("rows")))
    if "aliased" in copies:
        rows.append(copy_row("the same, 4K-aliased layouts (host and Wine)", copies["aliased"],
                             by_hand.get("aliased")))
    if "contiguous" in copies:
        worst = min(1 / p.ratio for _, p in copies["contiguous"])
        rows.append(["contiguous rows: one memcpy, the baseline's own call (host and Wine)",
                     "≥ 90 %", f"worst {100 * worst:.0f} %", "not a test: equal by construction"])
    p = get(host, "cursor/DrawCursorIcon colour 32x32")
    if p:
        rows.append(share_row("32×32 colour cursor against the 1920×1080 frame copy — host",
                              p, 0.02, "< 2 %", True))
    p = get(wine, "cursor/DrawCursorIcon colour 32x32")
    if p:
        rows.append(share_row("32×32 colour cursor against DrawIconEx — Wine, DPI helper's "
                              "link up", p, 1.0, "< 1.00", False))
    for build, runs in (("host (simwin)", host), ("Wine (scripted duplication, real textures)", wine)):
        dirty = get(runs, "changed regions/dxgi/1% of the area dirty/1920x1080")
        if dirty:
            rows.append([f"one dirty rectangle of 1 % of a 1920×1080 frame against a whole copy — "
                         f"{build}", "≤ 10 %", f"{100 * dirty.ratio:.1f} % ({fmt_bytes(dirty.lib_bytes)}"
                         f" copied of {fmt_bytes(dirty.base_bytes)})",
                         verdict(dirty.ratio <= 0.10, near(dirty.ratio, 0.10, dirty.spread))])
        every = get(runs, "changed regions/dxgi/everything changed/1920x1080")
        if every:
            rows.append([f"everything changed against the previous path — {build}", "≤ 1.05",
                         ratio_text(every),
                         verdict(every.ratio <= 1.05, near(every.ratio, 1.05, every.spread))])
        still = [get(runs, f"changed regions/dxgi/{c}/1920x1080")
                 for c in ("time-out", "pointer-only update")]
        if all(still):
            rows.append([f"time-out and pointer-only frames copy no image — {build}", "0 bytes",
                         ", ".join(fmt_bytes(p.lib_bytes) for p in still),
                         verdict(all(p.lib_bytes == 0 for p in still))])
    # The shared and composed duplications: (benchmark, target, goal, as a share), on the
    # host and on Wine's four X.Org monitors.
    for build, runs in (("host (simwin)", host),
                        ("Wine, 32-bit (scripted duplications, real textures)", wine),
                        ("Wine, 64-bit (scripted duplications, real textures)", wine64)):
        for name, label, goal, share in (
                ("composed desktop/dxgi/1% change/1280x800+1024x768",
                 "the composed DXGI desktop of 1280×800 + 1024×768 with 1 % of it changed, "
                 "against a whole copy of both outputs", 0.10, True),
                ("composed desktop/dxgi/everything changed/1280x800+1024x768",
                 "the same desktop with everything changed, against the two single-monitor "
                 "captures", 1.05, False),
                ("shared output/dxgi/two users/1280x800",
                 "two users of one 1280×800 output, 1 % changed, against one user of the same "
                 "frames", 1.1, False)):
            p = get(runs, name)
            if p:
                rows.append([f"{label} — {build}", f"≤ {100 * goal:.0f} %" if share else f"≤ {goal}",
                             f"{100 * p.ratio:.1f} %" if share else ratio_text(p),
                             verdict(p.ratio <= goal, near(p.ratio, goal, p.spread))])
    for case in ("unchanged", "1% changed", "everything changed"):
        p = get(host, f"block differ/{case}/1920x1080")
        if p:
            rows.append([f"the block differ, 1920×1080, {case}, against memcmp of every row to "
                         "its end, frames from memory (host)", "≤ 1.1×", ratio_text(p),
                         verdict(p.ratio <= 1.1, near(p.ratio, 1.1, p.spread))])
    for build, runs in (("host (simwin)", host), ("Wine, 32-bit", wine), ("Wine, 64-bit", wine64)):
        for n in names(runs, "change detection/"):
            p = get(runs, n)
            if p:
                rows.append([f"a steady {n[len('change detection/'):].replace('/', ' ')} frame "
                             f"with change detection against without — {build}", "≤ 1.05×",
                             ratio_text(p), verdict(p.ratio <= 1.05, near(p.ratio, 1.05, p.spread))])
        p = get(runs, "opaque copy/1920x1080")
        if p:
            rows.append([f"a 1920×1080 frame's copy made opaque against the plain copy — {build}",
                         "≤ 1.01×", ratio_text(p),
                         verdict(p.ratio <= 1.01, near(p.ratio, 1.01, p.spread))])
    rows += gpu_frame_rows((("host (simwin)", host), ("Wine, 32-bit", wine),
                            ("Wine, 64-bit", wine64)))
    for runs, build in ((wine, "32-bit"), (wine64, "64-bit")):
        paced = [(n, p) for n in names(runs, "pacing/") if isinstance(p := runs[n], Pacing)]
        if paced:
            worst = max(p.ztcapture_median_ms for _, p in paced)
            late = sum(p.ztcapture_late for _, p in paced)
            shown = "; ".join(f"{n.split('/')[-1]}: median {p.ztcapture_median_ms:.2f} ms, "
                              f"p99 {p.ztcapture_p99_ms:.2f} ms, {p.ztcapture_late:.0f} late"
                              for n, p in paced)
            rows.append([f"ztcapture --fps: every deadline met within 2 ms at the median, none "
                         f"skipped — Wine, {build}", "≤ 2 ms, 0 late", shown,
                         verdict(worst <= 2.0 and late == 0)])
    rows.append(["allocations per steady frame", "0",
                 "counted by `SteadyFrameAllocationTest`", "tested"])
    return ["## Targets", "",
            "Each verdict names the platform it rests on. A ratio's verdict is *marginal* when",
            "the limit lies within one coefficient of variation of it. The cursor shares are",
            "taken between the fastest times of each side and between their medians, since",
            "the frame copy they are measured against varies widely from one repetition to",
            "the next; each side's spread (cursor / baseline) is beside them, and the verdict",
            "is marginal when the two shares fall on different sides of the limit.", "",
            table(["target", "goal", "this run", ""], rows)]


# The changes that bench/before/ spans, in rounds, each change with the
# figures of the code it touched. One before/after pair per build was
# recorded across each round, so every figure shows the round's sum.
FIRST_ROUND = [
    {
        "title": "Cursor compositing without a division per channel",
        "text": [
            "`DrawCursorIcon` blended every colour pixel with `MixARGBColor`: three",
            "divisions by a variable alpha per pixel. The frame pixel it blends over is made",
            "opaque first, which makes that alpha 255, so the blend is now",
            "(s·a + d·(255 − a)) / 255 with a constant divisor, the same values (a test checks",
            "all 256 alphas against `MixARGBColor`), with alpha 0 and 255 taken directly. The",
            "cursor's rows and columns outside the frame are cut off before the loop instead",
            "of being tested pixel by pixel, and the rotation is chosen once per row. The DXGI",
            "colour shape likewise skips its float blend for alpha 0 and 255, whose results",
            "are exactly the destination and the source.",
        ],
        "figures": [
            ("host", "cursor/DrawCursorIcon colour 32x32", "share"),
            ("host", "cursor/DrawCursorIcon colour 64x64", "share"),
            ("host", "cursor/DrawCursorIcon monochrome 64x64", "share"),
            ("host", "cursor/DrawCursor colour 64x64", "share"),
        ],
    },
    {
        "title": "Rows that lie back to back copied as one block",
        "text": [
            "With the destination 1 to 31 bytes past the source modulo 4 KiB, this machine's",
            "`memcpy` of one frame row (glibc's `rep movsb` on this AMD processor) runs at a",
            "fraction of its speed; one `memcpy` of the whole frame does not. The Direct3D 9",
            "and DXGI capturers now copy a rectangle whose rows are contiguous in the surface",
            "(its pitch is the row's length, as for a whole 1280-, 1920- or 3840-pixel-wide",
            "monitor) with one `memcpy`, the same bytes. Rows that do not lie back to back",
            "still go one by one and still meet the slow case when they alias (the",
            "*4K-aliased* rectangles of wider surfaces above). Wine's C runtime does not",
            "show the effect in the contiguous layout.",
        ],
        "figures": [
            ("host", "row copy/d3d9/1920x1080 4K-aliased", "copy"),
            ("host", "row copy/dxgi/1920x1080 4K-aliased", "copy"),
            ("wine", "row copy/d3d9/1280x800 4K-aliased", "copy"),
        ],
    },
    {
        "title": "No allocation in a steady frame",
        "text": [
            "The cursor's bitmap copies go into two scratch buffers that the capturer keeps",
            "and grows, and `GetMonitorRect` in target-id mode keeps its display-",
            "configuration arrays, instead of allocating, zeroing and freeing them on every",
            "call.",
        ],
        "figures": [
            ("host", "monitor rect/target id", "ratio"),
        ],
    },
]


SECOND_ROUND = [
    {
        "title": "Cursor rows drawn without a bounds test per pixel, their lines fetched first",
        "text": [
            "`DrawCursorIcon` tested, for every cursor pixel, that its mask and colour bytes",
            "lay inside the copies it made of the cursor's bitmaps. A row whose bytes all do",
            "(every row of a well-formed cursor) is now drawn without those tests: unrotated,",
            "four pixels at a time with SSE2 (one mask byte per eight columns, every channel",
            "in a 16-bit lane, the division by 255 as a shift), otherwise pixel by pixel with",
            "red and blue blended together. Both give exactly what `MixARGBColor` gives (a",
            "test compares every alpha, source and frame channel; another the vector rows",
            "with the single pixels, in the 32-bit build too). The frame lines under the",
            "cursor are asked for before the drawing starts: right after a frame-sized copy,",
            "which bypasses the cache, they come from memory, one line per row, and now their",
            "misses overlap. The DXGI pointer shape's drawing was measured asking for its",
            "lines the same way (its rows below): no gain, so it was left as it was.",
        ],
        "figures": [
            ("host", "cursor/DrawCursorIcon colour 32x32", "share"),
            ("host", "cursor/DrawCursorIcon monochrome 32x32", "share"),
            ("host", "cursor/DrawCursorIcon colour 64x64", "share"),
            ("host", "cursor/DrawCursor colour 32x32", "share"),
            ("host", "cursor/DrawCursor monochrome 64x64", "share"),
            ("wine", "cursor/DrawCursorIcon colour 32x32", "drawiconex"),
        ],
    },
    {
        "title": "Aliased rows copied with vector moves",
        "text": [
            "A row whose destination lies 1 to 63 bytes past its source modulo 4 KiB is",
            "copied with 16-byte loads and stores instead of `memcpy`, whose `rep movsb`",
            "runs at a fraction of its speed there on this machine. Rows at other distances,",
            "and rows that lie back to back, still go through `memcpy`. The 32-bit build",
            "takes the same path when the processor has SSE2 (every one that runs Windows 8).",
            "The last host row is such a row at another distance: its code differs by one",
            "test per row, and its ratio to its own baseline stays within that ratio's spread.",
        ],
        "figures": [
            ("host", "row copy/d3d9/640x1080 of 1920 4K-aliased", "copy"),
            ("host", "row copy/d3d9/1024x1080 of 2048 4K-aliased", "copy"),
            ("host", "row copy/dxgi/1024x1080 of 2048 4K-aliased", "copy"),
            ("host", "row copy/d3d9/1024x1080 of 2048", "copy"),
            ("wine", "row copy/d3d9/1024x800 of 2048 4K-aliased", "copy"),
        ],
    },
]

THIRD_ROUND = [
    {
        "title": "The display asked only when it may have changed",
        "text": [
            "The geometry check before each frame asked the display for the monitor's",
            "current mode (`EnumDisplaySettingsW`, `QueryDisplayConfig` too for a target id,",
            "and the DXGI capturer its orientation) on every frame. It now reads the",
            "virtual screen's origin, size and monitor count (`GetSystemMetrics`) and asks",
            "the display only when those moved, when the mouse hook thread's hidden window",
            "heard `WM_DISPLAYCHANGE`, `WM_SETTINGCHANGE` or `WM_DPICHANGED`, and once a",
            "second; a steady frame makes no display query (counted: 0 per frame in every",
            "row after, host and Wine). The metrics are compared at most every 100 ms: under",
            "Wine each `GetSystemMetrics` of the virtual screen is a round trip to wineserver",
            "that cost more than the query it spared when made on every frame. These pairs",
            "ran while six other sessions ran their Wine suites on the same machine: a",
            "wineserver round trip took 200 to 500 µs then (`GetCursorInfo` 523 µs,",
            "`GetSystemMetrics` 192 µs, against some 30 µs for a display query on a quiet",
            "machine), so every call that reaches the server weighs there many times what",
            "it weighs on the machine of the runs above, on both sides of each pair. What",
            "is left of the library's extra under Wine is such calls: the system cursor read",
            "for the pointer layer (`GetCursorInfo`, every frame) and, for a window, its four",
            "window queries.",
        ],
        "figures": [
            ("host", "capture/gdi/1920x1080", "ratio"),
            ("host", "capture/printwindow/1920x1080", "ratio"),
            ("host", "capture/d3d9/1920x1080", "ratio"),
            ("host", "capture/dxgi/1920x1080", "ratio"),
            ("host", "auto/dxgi/1920x1080", "ratio"),
            ("wine", "capture/gdi/1280x800", "ratio"),
            ("wine", "capture/printwindow desktop/1280x800", "ratio"),
            ("wine", "capture/printwindow window/1280x800", "ratio"),
            ("wine", "capture/d3d9/1280x800", "ratio"),
            ("wine", "auto/gdi/1280x800", "ratio"),
            ("wine64", "capture/gdi/1280x800", "ratio"),
            ("wine64", "capture/printwindow desktop/1280x800", "ratio"),
            ("wine64", "capture/printwindow window/1280x800", "ratio"),
            ("wine64", "capture/d3d9/1280x800", "ratio"),
            ("wine64", "auto/gdi/1280x800", "ratio"),
        ],
    },
]


FOURTH_ROUND = [
    {
        "title": "The system cursor read only when a frame wants it, and once",
        "text": [
            "Every back end read the system cursor (`GetCursorInfo`) on every frame for the",
            "pointer layer, cursor off or not, and GDI and Direct3D 9 read it a second time to",
            "draw it. A frame now reads it once at most, and only when it draws it or the host",
            "has asked for the layer before; the drawing and the layer share that reading.",
            "The capture benchmarks run with the cursor off and the layer never asked, so",
            "their frames now make one call fewer: the library's user32/gdi32 calls a frame,",
            "counted after in the import table, are 7 for the PrintWindow window (the loop by",
            "hand: 2), 3 for the PrintWindow desktop and 3 to 3.2 for GDI (2), 1.1 for",
            "Direct3D 9 (0); the rest is the geometry check.",
        ],
        "figures": [
            ("wine", "capture/gdi/1280x800", "ratio"),
            ("wine", "capture/printwindow desktop/1280x800", "ratio"),
            ("wine", "capture/printwindow window/1280x800", "ratio"),
            ("wine", "capture/d3d9/1280x800", "ratio"),
            ("wine64", "capture/gdi/1280x800", "ratio"),
            ("wine64", "capture/printwindow desktop/1280x800", "ratio"),
            ("wine64", "capture/printwindow window/1280x800", "ratio"),
            ("wine64", "capture/d3d9/1280x800", "ratio"),
        ],
    },
]

ROUNDS = [
    {
        "suffix": "",
        "title": "First round",
        "intro": [
            "Three changes made the library's own costs smaller. `bench/ab.py` recorded one",
            "before/after pair per build across all three together: the benchmarks built from",
            "the code before the first and after the last, run in turn three times each, so",
            "that both met the same stretch of this shared machine (`bench/before/`). Each",
            "change below lists the figures of the code it touched, but every figure is the",
            "sum of all three; where two touched the same code (the cursor's scratch buffers",
            "and its blend), the table cannot tell their shares apart. Times are the fastest;",
            "ratios are to each side's own baseline, measured beside it. The rows named",
            "*4K-aliased* here are the *contiguous 4K-aliased* ones above.",
        ],
        "changes": FIRST_ROUND,
    },
    {
        "suffix": "-2",
        "title": "Second round",
        "intro": [
            "Two more changes, recorded the same way in a pair of their own",
            "(`bench/before/*-2*.json`): the code after the first round against the code",
            "after both changes.",
        ],
        "changes": SECOND_ROUND,
    },
    {
        "suffix": "-3",
        "title": "Third round",
        "intro": [
            "One change, recorded the same way in a pair of its own (`bench/before/*-3*.json`,",
            "the 64-bit Wine build's too), on the capture benchmarks alone, on 2026-12-25.",
            "The times moved with the machine's load between the runs of the two programs;",
            "the ratios, each side against its own baseline measured beside it, are what",
            "compare.",
        ],
        "changes": THIRD_ROUND,
    },
    {
        "suffix": "-4",
        "title": "Fourth round",
        "intro": [
            "One change, recorded the same way (`bench/before/*-4*.json`), on the capture",
            "benchmarks of both Windows builds, on 2027-01-03, while six other sessions built",
            "and tested on the same machine.",
        ],
        "changes": FOURTH_ROUND,
    },
]


def show(kind, p):
    if p is None:
        return "—"
    if kind == "copy":
        return f"{fmt_time(p.lib)}, {100 / p.ratio:.0f} % of memcpy"
    if kind == "share":
        return f"{fmt_time(p.lib)}, {100 * p.ratio:.2f} % of the frame copy"
    if kind == "drawiconex":
        return f"{fmt_time(p.lib)}, {p.ratio:.2f} × DrawIconEx"
    return f"{fmt_time(p.lib)}, {p.ratio:.2f} × by hand"


def gain(then, now):
    if not (then and now):
        return ""
    factor = then.lib / now.lib
    digits = 2 if 1 / 1.1 < factor < 1.1 else 1
    if factor >= 1:
        return f"{factor:.{digits}f}× less time"
    return f"{1 / factor:.{digits}f}× the time: slower"


def changes(recorded):
    out = ["## What changed", ""]
    for round_ in ROUNDS:
        runs = recorded.get(round_["suffix"])
        if not runs:
            continue
        out += [f"### {round_['title']}", ""] + round_["intro"] + [""]
        for change in round_["changes"]:
            out += [f"#### {change['title']}", ""] + change["text"] + [""]
            rows = []
            for build, name, kind in change["figures"]:
                then, now = get(runs[build][0], name), get(runs[build][1], name)
                rows.append([f"{build}: {name}", show(kind, then), show(kind, now),
                             gain(then, now)])
            out += [table(["figure", "before", "after", ""], rows), ""]
    return out


def joined(runs, more):
    """A build's runs with those of its run on another desktop."""
    return {**(runs or {}), **(more or {})} if runs or more else None


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--summary":
        runs, context = load(sys.argv[2])
        if os.environ.get("BENCH_NOTE"):
            context["note"] = os.environ["BENCH_NOTE"]
        sys.stdout.write(summary_text(runs, context))
        return
    host, host_ctx = load(sys.argv[1] if len(sys.argv) > 1 else None)
    wine, wine_ctx = load(sys.argv[2] if len(sys.argv) > 2 else None)
    peer = None
    if len(sys.argv) > 3 and os.path.exists(sys.argv[3]):
        with open(sys.argv[3]) as f:
            peer = json.load(f)
    wine64, wine64_ctx = load(sys.argv[4] if len(sys.argv) > 4 else None)
    four = [load(sys.argv[i] if len(sys.argv) > i else None) for i in (5, 6)]
    recorded = {}
    for round_ in ROUNDS:
        suffix = round_["suffix"]
        pairs = {build: (load(os.path.join(HERE, "before", f"{build}{suffix}.json"))[0],
                         load(os.path.join(HERE, "before", f"{build}{suffix}-after.json"))[0])
                 for build in ("host", "wine", "wine64")}
        if any(before for before, _ in pairs.values()):
            recorded[suffix] = pairs
    lines = [
        "# Benchmarks",
        "",
        "Written by `scripts/bench` from the JSON of one host run and one Wine run"
        + (" of each Windows build" if wine64 else "") + "; do not",
        "edit. Every benchmark runs the library's operation and its baseline in turn, each",
        "timed on its own, so both meet the same moments of the machine, and repeats that",
        "several times in an order shuffled with the other benchmarks. Times are the",
        "fastest repetition's, since other work only ever adds time; a ratio is library",
        "over baseline, the median of the repetitions' own ratios (± their coefficient of",
        "variation), so 1.00 means the library adds nothing.",
        "",
    ]
    lines += targets(host, joined(wine, four[0][0]), joined(wine64, four[1][0])) + [""]
    lines += host_section(host, host_ctx) + [""]
    lines += wine_section(wine, wine_ctx, four=four[0]) + [""]
    if wine64:
        lines += wine_section(wine64, wine64_ctx, 64, four[1]) + [""]
    lines += peer_section(peer) + [""]
    lines += changes(recorded)
    print("\n".join(lines).rstrip())


if __name__ == "__main__":
    main()
