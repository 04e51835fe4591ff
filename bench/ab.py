#!/usr/bin/env python3
"""Records the before and after figures of a change for report.py.

    ab.py NAME BEFORE_EXE AFTER_EXE FILTER [WINE_RUN]

Runs the two builds' benchmark programs in turn, three times each, so that
both meet the same stretch of a busy machine, and writes the summaries
(report.py --summary) of the concatenated results to bench/before/NAME.json
and bench/before/NAME-after.json. With WINE_RUN (cmake/wine-run.sh) the
programs run under Wine.
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import report  # noqa: E402
ROUNDS = 3


def run(exe, filt, wine_run, out):
    cmd = ([wine_run] if wine_run else []) + [
        exe, f"--benchmark_filter={filt}", "--benchmark_repetitions=8",
        "--benchmark_min_time=0.2", "--benchmark_enable_random_interleaving=true",
        "--benchmark_report_aggregates_only=true", "--benchmark_out_format=json",
        f"--benchmark_out={os.path.basename(out)}"]
    # Wine resolves a relative path against the current directory.
    subprocess.run(cmd, cwd=os.path.dirname(out), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        return json.load(f)


def main():
    name, before_exe, after_exe, filt = sys.argv[1:5]
    wine_run = sys.argv[5] if len(sys.argv) > 5 else None
    merged = {"before": None, "after": None}
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(ROUNDS):
            for side, exe in (("before", before_exe), ("after", after_exe)):
                data = run(exe, filt, wine_run, os.path.join(tmp, f"{side}.json"))
                if merged[side] is None:
                    merged[side] = data
                else:
                    merged[side]["benchmarks"] += data["benchmarks"]
    for side, suffix in (("before", ""), ("after", "-after")):
        with open(os.path.join(HERE, "before", f"{name}{suffix}.json"), "w") as f:
            f.write(report.summary_text(*report.summarize(merged[side])))


if __name__ == "__main__":
    main()
