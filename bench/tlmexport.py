#!/usr/bin/env python3
"""Export speed of tlmexport on a large ascii dump, against cat and wc -l.

    bench/tlmexport.py [--build DIR] [--mb 100] [--runs 3] [--keep FILE]

Makes an ascii dump of about --mb megabytes: the generated passes of tncsim
(telemetry, status and other traffic of all four satellites), decoded by
kissdecode, line ends made CR LF, repeated with the stamps moved on by a
minute each round. Every round changes satellite several times, so the
calibration files are loaded far more often than in a real dump. Then times,
best of --runs each, with a warm page cache and samples/ as the calibration:
    cat FILE > /dev/null
    wc -l FILE
    tlmexport FILE > /dev/null
    tlmexport --status FILE > /dev/null
    tlmexport --output FILE.csv FILE
and prints MB/s, rows/s and each figure as a ratio to cat's.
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
    ap.add_argument("--keep", help="write the dump here and keep it")
    args = ap.parse_args()

    args.build = os.path.abspath(args.build)
    tlmexport = os.path.join(args.build, "tlmexport")
    for prog in ("tlmexport", "tncsim", "kissdecode"):
        if not os.access(os.path.join(args.build, prog), os.X_OK):
            sys.exit(f"{os.path.join(args.build, prog)}: not built")
    samples = os.path.join(ROOT, "samples")
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.abspath(args.keep or os.path.join(tmp, "bench.txt"))
        size = make_dump(args.build, dump, args.mb, tmp)
        csv = os.path.join(tmp, "bench.csv")
        subprocess.run(["cat", dump], stdout=subprocess.DEVNULL, check=True)  # warm the cache

        results = [
            ("cat > /dev/null", best_time(["cat", dump], os.devnull, args.runs, samples)),
            ("wc -l", best_time(["wc", "-l", dump], os.devnull, args.runs, samples)),
            ("tlmexport > /dev/null", best_time([tlmexport, dump], os.devnull, args.runs, samples)),
            ("tlmexport --status", best_time([tlmexport, "--status", dump], os.devnull, args.runs,
                                             samples)),
            ("tlmexport --output", best_time([tlmexport, "--output", csv, dump], os.devnull,
                                             args.runs, samples)),
        ]
        rows = sum(1 for _ in open(csv, "rb")) - 1
        print(f"dump: {size / 1e6:.1f} MB; CSV: {os.path.getsize(csv) / 1e6:.1f} MB, {rows} rows")
        base = results[0][1]
        for name, t in results:
            print(f"{name:24s} {t:7.3f} s  {size / t / 1e6:8.1f} MB/s  {rows / t / 1e6:6.2f} M rows/s"
                  f"  {base / t:6.3f} x cat")


if __name__ == "__main__":
    main()
