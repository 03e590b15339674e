#!/usr/bin/env python3
"""Time of satmon's file decoding (key F) on a large recording of telemetry
frames, beside kissdecode decoding the same file into a file.

    bench/file_mode.py [--build DIR] [--mb 100] [--runs 3]

The recording is the one bench/kissdecode.py makes (DOVE frames to TLM, no
status frames, so F runs to the end without a pause). satmon runs in an
80 x 25 pty that this script reads, with a DOVE calibration file; the time
runs from the Enter that answers the file prompt until "File end, strike a
key" is in the terminal output. Best of --runs each, warm page cache.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl  # noqa: E402

FILE_END = b"File end, strike a key"


def time_file_mode(build, cwd, name, runs):
    best = None
    with bl.PtyTnc() as tnc:
        t = bl.start_satmon(build, tnc.device, cwd)
        try:
            for _ in range(runs):
                at = t.mark()
                t.send(b"f")
                t.wait_for(b"Input raw data file to read:", start=at)
                t.send(name.encode())
                time.sleep(0.05)  # the name echoed; the Enter alone starts the clock
                at = t.mark()
                t0 = bl.now_ns()
                t.send(b"\r")
                t1 = t.wait_for(FILE_END, start=at, timeout=600)
                took = (t1 - t0) / 1e9
                best = took if best is None else min(best, took)
                at = t.mark()
                t.send(b"x")
                t.wait_for(bl.MENU, start=at)
                t.forget()
        finally:
            t.close()
    return best


def run(build, mb=100, runs=3):
    """{"size", "frames", "cat_s", "kissdecode_s", "f_s"}: best times, cat and
    kissdecode writing into a file beside the recording."""
    with tempfile.TemporaryDirectory() as cwd:
        bl.write_dove_cal(cwd)
        name = "bench.raw"
        rec = os.path.join(cwd, name)
        size, frames = bl.make_recording(rec, mb)
        subprocess.run(["cat", rec], stdout=subprocess.DEVNULL, check=True)  # warm the cache
        out = os.path.join(cwd, "bench.txt")
        cat = bl.best_time(["cat", rec], out, runs)
        kd = bl.best_time([os.path.join(build, "kissdecode"), rec], out, runs)
        f = time_file_mode(build, cwd, name, runs)
    return {"size": size, "frames": frames, "cat_s": cat, "kissdecode_s": kd, "f_s": f}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=bl.default_build())
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    for p in ("satmon", "kissdecode"):
        bl.need(os.path.join(args.build, p))
    r = run(args.build, args.mb, args.runs)
    size, frames, kd = r["size"], r["frames"], r["kissdecode_s"]
    print(f"recording: {size / 1e6:.1f} MB, {frames} frames")
    for label, t in (("cat > file", r["cat_s"]), ("kissdecode > file", kd),
                     ("satmon F (to File end)", r["f_s"])):
        print(f"{label:24s} {t:7.3f} s  {size / t / 1e6:8.1f} MB/s  {frames / t / 1e6:6.2f} M frames/s"
              f"  {t / kd:5.2f} x kissdecode's time")


if __name__ == "__main__":
    main()
