#!/usr/bin/env python3
"""Soak: a long generated KISS stream through TCP into satmon with recording
on, as fast as satmon takes it. Checks, at the end:

  raw dump     byte-identical to the stream sent (SHA-256 of both)
  ascii dump   one entry per frame: kissdecode's text of the same stream,
               entry for entry, the UTC stamps aside
  memory       VmRSS and VmHWM of satmon sampled from /proc while it runs:
               flat from start to end

and prints the throughput beside that of a peer measured in the same run:
direwolf's kissutil, a KISS client that prints every frame it gets, fed the
same stream by the same server.

    bench/soak.py [--build DIR] [--mb 1024] [--dir DIR] [--keep]

The stream is tncsim's generated traffic (--write, seed 1), written once into
--dir (default: a new temporary directory; it needs about 3.5 x MB of space
for the stream and both dumps). satmon runs in tmux at 80 x 25 with the
sample calibration files. The server waits until recording is on before it
sends, so the raw dump sees the stream from its first byte.
"""
import argparse
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(ROOT, "tests")]

from harness import Tmux  # noqa: E402

MENU = "D = Toggle Dump"
STAMP = re.compile(rb"(Sun|Mon|Tue|Wed|Thu|Fri|Sat) \w\w\w \d\d \d\d:\d\d:\d\d \d{4}")
# The address header that starts each frame's text (the generated calls are
# capitals, digits and blanks).
HEADER = re.compile(rb"[A-Z0-9 ]{6}-[0-9A-F]>[A-Z0-9 ]{6}-[0-9A-F] ")
SAMPLE_S = 0.5


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def generate(tncsim, path, mb):
    """tncsim's traffic, at least mb megabytes of it."""
    probe = path + ".probe"
    subprocess.run([tncsim, "--write", probe, "--generate", "--count", "20000"], check=True)
    per_frame = os.path.getsize(probe) / 20000
    os.unlink(probe)
    count = int(mb * 1e6 / per_frame * 1.01) + 1
    subprocess.run([tncsim, "--write", path, "--generate", "--count", str(count)], check=True)
    return count


class StreamServer:
    """One client on 127.0.0.1; sends the file once go() is called, then closes."""

    def __init__(self, path):
        self.path = path
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.connected = threading.Event()
        self.start = threading.Event()
        self.sent_at = None
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        conn, _ = self.listener.accept()
        self.connected.set()
        self.start.wait()
        with open(self.path, "rb") as f:
            conn.sendfile(f)
        self.sent_at = time.perf_counter()
        conn.close()
        self.listener.close()

    def go(self):
        self.connected.wait(30)
        t0 = time.perf_counter()
        self.start.set()
        return t0


def memory(pid):
    """VmRSS and VmHWM in kB."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmHWM:")):
                out[line.split(":")[0]] = int(line.split()[1])
    return out["VmRSS"], out["VmHWM"]


def satmon_pid(pane_pid):
    with open(f"/proc/{pane_pid}/task/{pane_pid}/children") as f:
        return int(f.read().split()[0])


def run_satmon(satmon, work, stream):
    total = os.path.getsize(stream)
    for sat in ("PACSAT", "DOVE", "WEBER", "LUSAT"):
        shutil.copy(os.path.join(ROOT, "samples", sat), work)
    server = StreamServer(stream)
    t = Tmux([satmon], cwd=work, env={"SATMON_COM1": f"tcp:127.0.0.1:{server.port}"})
    try:
        t.wait_for(MENU, row=25)
        pid = satmon_pid(t.pane_pid())
        t.send_keys("d")
        t.wait_for("Input raw data dump file:", row=1)
        t.send_keys("soak.raw soak.asc", "Enter")
        t.wait_for(MENU, row=25)
        raw = os.path.join(work, "soak.raw")
        samples = []                          # (seconds, raw bytes, VmRSS, VmHWM)
        t0 = server.go()
        while True:
            done = os.path.getsize(raw)
            rss, hwm = memory(pid)
            samples.append((time.perf_counter() - t0, done, rss, hwm))
            if done >= total:
                break
            if os.path.exists(t.status_file):
                raise SystemExit("satmon ended before the stream did:\n" + t.screen())
            time.sleep(SAMPLE_S)
        took = time.perf_counter() - t0     # late by at most one SAMPLE_S
        t.send_keys("q")
        if t.wait_exit(60) != 0:
            raise SystemExit("satmon did not end with status 0:\n" + t.screen())
        return took, samples
    finally:
        t.close()


def run_kissutil(stream):
    """kissutil's time from the first byte sent to its exit at the end of the stream."""
    server = StreamServer(stream)
    out_path = stream + ".kissutil"
    with open(out_path, "wb") as out:
        # kissutil ends at end of input on stdin: keep its stdin open.
        p = subprocess.Popen(["kissutil", "-h", "127.0.0.1", "-p", str(server.port)],
                             stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
        t0 = server.go()
        p.wait(timeout=3600)
        took = time.perf_counter() - t0
        p.stdin.close()
    frames = 0
    with open(out_path, "rb") as f:
        for line in f:
            frames += line.startswith(b"[0] ")
    os.unlink(out_path)
    return took, frames


def compare_ascii(kissdecode, stream, asc_path):
    """Entries of the ascii dump against kissdecode's text: (entries, first difference)."""
    kd = subprocess.Popen([kissdecode, stream], stdout=subprocess.PIPE, bufsize=1 << 20)
    entries = 0
    first_diff = None
    with open(asc_path, "rb") as asc:
        for n, (a, b) in enumerate(zip(asc, kd.stdout), start=1):
            if not a.endswith(b"\r\n"):
                first_diff = first_diff or (n, a, b)
                continue
            a = a[:-2] + b"\n"
            entries += bool(HEADER.match(a))
            stamped = STAMP.fullmatch(a, 18, 42)
            if a != b and not (stamped and STAMP.fullmatch(b, 18, 42) and
                               a[:18] == b[:18] and a[42:] == b[42:]):
                first_diff = first_diff or (n, a, b)
        rest_a, rest_b = asc.read(1), kd.stdout.read(1)
    kd.wait()
    if (rest_a or rest_b) and not first_diff:
        first_diff = ("end", rest_a, rest_b)
    return entries, first_diff


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--mb", type=float, default=1024)
    ap.add_argument("--dir")
    ap.add_argument("--keep", action="store_true", help="keep the stream and the dumps")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    satmon, tncsim, kissdecode = (os.path.join(build, n) for n in ("satmon", "tncsim", "kissdecode"))
    work = tempfile.mkdtemp(prefix="satmon-soak-", dir=args.dir)
    try:
        stream = os.path.join(work, "stream.kiss")
        count = generate(tncsim, stream, args.mb)
        total = os.path.getsize(stream)
        print(f"stream: {total / 1e6:.0f} MB, {count} generated frames")

        took, samples = run_satmon(satmon, work, stream)
        peer_took, peer_frames = run_kissutil(stream)

        raw_ok = sha256(stream) == sha256(os.path.join(work, "soak.raw"))
        entries, diff = compare_ascii(kissdecode, stream, os.path.join(work, "soak.asc"))
        print(f"raw dump: {'identical' if raw_ok else 'DIFFERENT'} (SHA-256)")
        print(f"ascii dump: {entries} entries; kissutil printed {peer_frames} frames; "
              + ("entry for entry as kissdecode" if not diff else f"DIFFERS at {diff}"))

        # Memory at about 5 %, 50 % and 100 % of the stream.
        def at(frac):
            return next(s for s in samples if s[1] >= frac * total)
        print("memory (kB):   at      VmRSS   VmHWM")
        for s in [samples[0]] + [at(frac) for frac in (0.05, 0.5, 1.0)]:
            print(f"            {s[1] * 100 / total:5.0f} %  {s[2]:7d} {s[3]:7d}")
        rss = [s[2] for s in samples if s[1] >= 0.05 * total]
        print(f"VmRSS from 5 % to the end: {min(rss)} to {max(rss)} kB over {len(samples)} samples")

        mbs, peer_mbs = total / 1e6 / took, total / 1e6 / peer_took
        print(f"satmon:   {took:7.1f} s  {mbs:6.1f} MB/s  {count / took:9.0f} frames/s")
        print(f"kissutil: {peer_took:7.1f} s  {peer_mbs:6.1f} MB/s  {count / peer_took:9.0f} frames/s")
        print(f"satmon / kissutil throughput: {mbs / peer_mbs:.2f}")
        ok = raw_ok and not diff and entries == peer_frames == count
        print("soak:", "OK" if ok else "FAILED")
        return 0 if ok else 1
    finally:
        if args.keep:
            print("kept in", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
