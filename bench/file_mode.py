#!/usr/bin/env python3
"""Time of satmon's file decoding (key F) on a large recording of telemetry
frames, beside kissdecode on the same file.

    bench/file_mode.py [--build DIR] [--mb 50] [--runs 3]

The recording is the one bench/kissdecode.py makes (DOVE frames to TLM, no
status frames, so F runs to the end without a pause). satmon runs in tmux at
80 x 25 with a DOVE calibration file; the time is taken from the Enter that
answers the file prompt to "File end" on the screen (the screen is polled every
few milliseconds, which adds at most that much). Best of --runs each, warm cache.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(ROOT, "tests")]

from harness import Tmux  # noqa: E402
from kissdecode import make_recording  # noqa: E402
from tnc import PtyTnc  # noqa: E402

MENU = "D = Toggle Dump"


def dove_cal():
    """80 lines of calibration: every channel of the recording shown."""
    return "".join(f"{ch:02X}    {'Chan ' + str(ch):<15}{'1.5':<13}{'0.25':<12}{'0.001':<13}V\n"
                   for ch in range(80))


def time_file_mode(satmon, cwd, name, runs):
    best = None
    with PtyTnc() as tnc:
        t = Tmux([satmon], cwd=cwd, env={"SATMON_COM1": tnc.device})
        try:
            t.wait_for(MENU, row=25)
            for _ in range(runs):
                t.send_keys("f")
                t.wait_for("Input raw data file to read:", row=1)
                t.type(name)
                t0 = time.perf_counter()
                t.send_keys("Enter")
                end = time.monotonic() + 600
                while "File end" not in t.row(25):
                    if time.monotonic() > end:
                        raise SystemExit("F did not reach the end of the file:\n" + t.screen())
                    time.sleep(0.002)
                took = time.perf_counter() - t0
                best = took if best is None else min(best, took)
                t.send_keys("x")
                t.wait_for(MENU, row=25)
            t.send_keys("q")
            t.wait_exit()
        finally:
            t.close()
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.environ.get("SATMON_BUILD", os.path.join(ROOT, "build")))
    ap.add_argument("--mb", type=int, default=50)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    satmon = os.path.join(args.build, "satmon")
    kissdecode = os.path.join(args.build, "kissdecode")
    for prog in (satmon, kissdecode):
        if not os.access(prog, os.X_OK):
            sys.exit(f"{prog}: not built")

    with tempfile.TemporaryDirectory() as cwd:
        with open(os.path.join(cwd, "DOVE"), "w") as f:
            f.write(dove_cal())
        name = "bench.raw"
        size, frames = make_recording(os.path.join(cwd, name), args.mb)
        subprocess.run(["cat", name], cwd=cwd, stdout=subprocess.DEVNULL, check=True)

        best_kd = None
        for _ in range(args.runs):
            t0 = time.perf_counter()
            subprocess.run([kissdecode, name], cwd=cwd, stdout=subprocess.DEVNULL, check=True)
            took = time.perf_counter() - t0
            best_kd = took if best_kd is None else min(best_kd, took)
        best_f = time_file_mode(satmon, cwd, name, args.runs)

    print(f"recording: {size / 1e6:.1f} MB, {frames} frames")
    for label, t in (("kissdecode > /dev/null", best_kd), ("satmon F (to File end)", best_f)):
        print(f"{label:24s} {t:7.3f} s  {size / t / 1e6:8.1f} MB/s  {frames / t / 1e6:6.2f} M frames/s"
              f"  {best_kd / t:5.2f} x kissdecode")


if __name__ == "__main__":
    main()
