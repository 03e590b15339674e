#!/usr/bin/env python3
"""Export speed of tlmexport on large ascii dumps, against wc -l.

    bench/tlmexport.py [--build DIR] [--mb 100] [--runs 3] [--stream one,interleaved]

Two streams, each an ascii dump of about --mb megabytes, repeated with the
stamps moved on by a minute each round, line ends made CR LF:
  one          the generated passes of tncsim (telemetry, status and other
               traffic, one satellite after the other: the satellite changes
               only between passes)
  interleaved  telemetry of the four satellites, the source changing on every
               frame, as when several are heard in one pass
With a warm page cache and samples/ as the calibration, wc -l FILE and
tlmexport FILE > /dev/null run in turn, --runs times each; the figures are the
medians, and the ratio is tlmexport's time to wc -l's in the same run.
"""
import argparse
import calendar
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kissdecode import best_time, make_recording  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STAMP = re.compile(rb"(?<=^.{18})[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4}(?=\r$)", re.M)


def make_dump(build, path, megabytes, tmp, interleaved=False):
    """Writes the dump; returns its size in bytes. interleaved: the ascii dump
    of the four satellites' frames, the source changing on every frame."""
    raw = os.path.join(tmp, "round.kiss")
    if interleaved:
        make_recording(raw, 1, interleaved=True)
    else:
        subprocess.run([os.path.join(build, "tncsim"), "--generate", "--write", raw, "--count",
                        "2000"], check=True, stdout=subprocess.DEVNULL)
    text = subprocess.run([os.path.join(build, "kissdecode"), raw], check=True,
                          capture_output=True).stdout.replace(b"\n", b"\r\n")
    start = calendar.timegm((1991, 3, 10, 14, 0, 0))
    size = 0
    with open(path, "wb") as f:
        r = 0
        while size < megabytes * 1_000_000:
            stamp = time.strftime("%a %b %d %H:%M:%S %Y", time.gmtime(start + 60 * r)).encode()
            chunk = STAMP.sub(stamp, text)
            f.write(chunk)
            size += len(chunk)
            r += 1
    return size


def run(build, mb=100, runs=3, streams=("one", "interleaved")):
    """{stream: {"size", "wc_s", "tlmexport_s"}}: medians of runs runs of
    wc -l and tlmexport (CSV to /dev/null) in turn."""
    build = os.path.abspath(build)
    samples = os.path.join(ROOT, "samples")
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        for stream in streams:
            dump = os.path.join(tmp, "bench.txt")
            size = make_dump(build, dump, mb, tmp, interleaved=stream == "interleaved")
            subprocess.run(["cat", dump], stdout=subprocess.DEVNULL, check=True)
            wc, te = [], []
            for _ in range(runs):
                wc.append(best_time(["wc", "-l", dump], os.devnull, 1, samples))
                te.append(best_time([os.path.join(build, "tlmexport"), dump], os.devnull, 1, samples))
            out[stream] = {"size": size, "wc_s": statistics.median(wc),
                           "tlmexport_s": statistics.median(te)}
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.environ.get("SATMON_BUILD", os.path.join(ROOT, "build")))
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--stream", default="one,interleaved",
                    help="comma-separated: one, interleaved (default both)")
    args = ap.parse_args()

    for prog in ("tlmexport", "tncsim", "kissdecode"):
        if not os.access(os.path.join(args.build, prog), os.X_OK):
            sys.exit(f"{os.path.join(args.build, prog)}: not built")
    streams = tuple(args.stream.split(","))
    for stream, r in run(args.build, args.mb, args.runs, streams).items():
        print(f"{stream:12s} {r['size'] / 1e6:6.1f} MB  wc -l {r['wc_s']:7.3f} s  "
              f"tlmexport {r['tlmexport_s']:7.3f} s  {r['size'] / r['tlmexport_s'] / 1e6:7.1f} MB/s  "
              f"x{r['tlmexport_s'] / r['wc_s']:.2f} wc -l's time")

if __name__ == "__main__":
    main()
