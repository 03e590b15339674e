#!/usr/bin/env python3
"""Sustained throughput: generated TLM frames (all within 299 bytes) sent as
fast as the reader takes them, over KISS TCP and over a pty as the serial
line, into satmon shown in an 80 x 25 pty with recording on, and into
direwolf's kissutil writing into the same kind of pty (the peer).

    bench/throughput.py [--build DIR] [--mb 100] [--peer-pty-frames 8000] [--link tcp,pty]
                        [--stream one,interleaved] [--runs 3] [--no-pcap]

Two streams: one satellite, and the four satellites interleaved (the source
changes on every frame). Each figure is the median of --runs runs, satmon's
and kissutil's alternating. One more TCP run, on the one-satellite stream,
has --pcap on, to set beside the run without it.

satmon's run counts only when nothing was lost: the raw dump must be
identical to the stream, and the ascii dump must hold every decoded line
(kissdecode's lines of the same stream, each line feed as CR LF; the time
stamps are masked). The time runs from the first byte offered until the raw
dump holds the whole stream and the ascii dump every line. kissutil is timed
until it has printed one line per frame. The same run gives satmon's
terminal output in bytes per second, and peak resident memory (VmHWM) of
both, before the stream starts and after it.

kissutil reads a serial line one byte per system call, so over the pty it
gets the first --peer-pty-frames frames of the stream only; the figure is
frames per second either way.

The TCP run is made once more with --pcap on (the capture beside both
dumps), counted only when the capture also holds every frame of the stream,
record for record; its peer is the TCP run without the capture.
"""
import argparse
import filecmp
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl  # noqa: E402

STAMP = re.compile(rb"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}")


def frame_ends(stream):
    """Offsets just past each frame's closing FEND: every frame of the stream
    is FEND cmd ... FEND, and no FEND is inside one."""
    fends = [m.start() for m in re.finditer(b"\xc0", stream)]
    return [at + 1 for at in fends[1::2]]


def offer(tnc, data):
    """Writes data to the TNC in a thread (the write blocks while the reader is behind)."""
    def run():
        tnc.write(data)
    th = threading.Thread(target=run, daemon=True)
    th.start()
    return th


def expected_ascii(build, stream_path):
    out = subprocess.run([os.path.join(build, "kissdecode"), stream_path], capture_output=True,
                         check=True).stdout
    return out.replace(b"\n", b"\r\n")


def masked(data):
    return STAMP.sub(b"<stamp>", data)


def pcap_frames(path):
    """The frames of a pcap capture (command byte first)."""
    with open(path, "rb") as f:
        b = f.read()
    out, at = [], 24
    while at + 16 <= len(b):
        incl = int.from_bytes(b[at + 8:at + 12], "little")
        out.append(b[at + 16:at + 16 + incl])
        at += 16 + incl
    return out


def stream_frames(stream):
    """The frames of a KISS stream as a capture holds them: unescaped, command byte first."""
    return [seg.replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb")
            for seg in stream.split(b"\xc0") if seg]


def satmon_run(build, link, stream_path, size, frames, expect, cwd, pcap=False):
    tnc = bl.TcpTnc() if link == "tcp" else bl.PtyTnc()
    raw = os.path.join(cwd, f"{link}.raw")
    asc = os.path.join(cwd, f"{link}.txt")
    cap = os.path.join(cwd, f"{link}.pcap")
    for p in (raw, asc, cap):
        if os.path.exists(p):
            os.remove(p)
    t = bl.start_satmon(build, tnc.device, cwd, args=("--pcap", cap) if pcap else ())
    try:
        bl.recording_on(t, os.path.basename(raw), os.path.basename(asc))
        rss_idle = bl.peak_rss_mb(t.pid)
        t.drain()
        out0 = t.total
        with open(stream_path, "rb") as f:
            data = f.read()
        want_cap = 24 + sum(16 + len(fr) for fr in stream_frames(data)) if pcap else 0
        t0 = time.perf_counter()
        writer = offer(tnc, data)
        end = time.monotonic() + 300
        want_ascii = len(expect)
        while (os.path.getsize(raw) < size or os.path.getsize(asc) < want_ascii or
               (pcap and os.path.getsize(cap) < want_cap)):
            if time.monotonic() > end or t.proc.poll() is not None:
                raise SystemExit(f"satmon over {link}: stream not taken in "
                                 f"(raw {os.path.getsize(raw)} of {size}, ascii {os.path.getsize(asc)} "
                                 f"of {want_ascii})")
            time.sleep(0.002)
        took = time.perf_counter() - t0
        out_bytes = t.total - out0
        writer.join()
        rss_load = bl.peak_rss_mb(t.pid)
        time.sleep(1.5)  # the receiver gives read pages back at its next look, within a second
        rss_after = bl.status_kb(t.pid, "VmRSS") / 1024.0
        cpu = bl.cpu_ticks(t.pid)
        t.stop_drain()
        raw_same = filecmp.cmp(raw, stream_path, shallow=False)
        with open(asc, "rb") as f:
            got = f.read()
        ascii_complete = masked(got) == masked(expect)
        if pcap:
            raw_same = raw_same and pcap_frames(cap) == stream_frames(data)
        return {
            "frames_s": frames / took, "mb_s": size / took / 1e6, "seconds": took,
            "term_bytes_s": out_bytes / took, "rss_idle": rss_idle, "rss_load": rss_load,
            "rss_after": rss_after, "raw_identical": raw_same, "ascii_complete": ascii_complete, "ticks": cpu,
        }
    finally:
        t.close()
        tnc.close()


def kissutil_run(link, data, frames):
    ku = bl.kissutil()
    tnc = bl.TcpTnc() if link == "tcp" else bl.PtyTnc()
    args = ["-h", "127.0.0.1", "-p", str(tnc.port)] if link == "tcp" else ["-p", tnc.device]
    t = bl.Terminal([ku] + args)
    try:
        if link == "tcp":
            tnc.wait_connected()
        else:
            time.sleep(0.5)  # kissutil opens the serial port and sets it up
        rss_idle = bl.peak_rss_mb(t.pid)
        t.drain()
        n0, out0 = t.newlines, t.total
        t0 = time.perf_counter()
        writer = offer(tnc, data)
        end = time.monotonic() + 300
        while t.newlines - n0 < frames:
            if time.monotonic() > end or t.proc.poll() is not None:
                raise SystemExit(f"kissutil over {link}: {t.newlines - n0} of {frames} lines")
            time.sleep(0.002)
        took = time.perf_counter() - t0
        out_bytes = t.total - out0
        writer.join()
        rss_load = bl.peak_rss_mb(t.pid)
        return {"frames_s": frames / took, "mb_s": len(data) / took / 1e6, "seconds": took,
                "term_bytes_s": out_bytes / took, "rss_idle": rss_idle, "rss_load": rss_load}
    finally:
        t.close()
        tnc.close()


def run(build, mb=100, peer_pty_frames=8000, links=("tcp", "pty"), streams=bl.STREAMS, runs=3,
        with_pcap=True):
    """{(stream, link): {"satmon": {...}, "kissutil": {...}, "stream": (bytes, frames)}}:
    each the median (by frames/s) of runs alternating runs of satmon and kissutil;
    ("one", "tcp+pcap"): satmon with --pcap on (raw_identical covers the capture), its
    runs alternating with runs without it ("without")."""
    out = {}
    with tempfile.TemporaryDirectory() as cwd:
        bl.write_dove_cal(cwd)
        for name in streams:
            stream_path = os.path.join(cwd, "stream.kiss")
            size, frames = bl.make_recording(stream_path, mb, interleaved=name == "interleaved")
            expect = expected_ascii(build, stream_path)
            with open(stream_path, "rb") as f:
                stream = f.read()
            ends = frame_ends(stream)
            assert len(ends) == frames, (len(ends), frames)
            for link in links:
                n = frames if link == "tcp" else min(frames, peer_pty_frames)
                peer = (lambda: kissutil_run(link, stream[:ends[n - 1]], n)) if bl.kissutil() else None
                s, k = bl.alternating(
                    runs, lambda: satmon_run(build, link, stream_path, size, frames, expect, cwd), peer)
                res = {"satmon": bl.median_of(s, "frames_s"), "stream": (size, frames)}
                # Loss in any run counts.
                res["satmon"]["raw_identical"] = all(r["raw_identical"] for r in s)
                res["satmon"]["ascii_complete"] = all(r["ascii_complete"] for r in s)
                if k:
                    res["kissutil"] = bl.median_of(k, "frames_s")
                out[(name, link)] = res
            if with_pcap and name == "one" and "tcp" in links:
                # Its own alternation with the run without, for a ratio of one span of time.
                w, wo = bl.alternating(
                    runs, lambda: satmon_run(build, "tcp", stream_path, size, frames, expect, cwd,
                                             pcap=True),
                    lambda: satmon_run(build, "tcp", stream_path, size, frames, expect, cwd))
                res = {"satmon": bl.median_of(w, "frames_s"), "without": bl.median_of(wo, "frames_s"),
                       "stream": (size, frames)}
                res["satmon"]["raw_identical"] = all(r["raw_identical"] for r in w)
                res["satmon"]["ascii_complete"] = all(r["ascii_complete"] for r in w)
                out[(name, "tcp+pcap")] = res
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=bl.default_build())
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--peer-pty-frames", type=int, default=8000)
    ap.add_argument("--link", default="tcp,pty")
    ap.add_argument("--stream", default=",".join(bl.STREAMS))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--no-pcap", action="store_true", help="no TCP run with --pcap on")
    args = ap.parse_args()
    for p in ("satmon", "kissdecode"):
        bl.need(os.path.join(args.build, p))
    res = run(args.build, args.mb, args.peer_pty_frames, args.link.split(","),
              args.stream.split(","), args.runs, not args.no_pcap)
    for (name, link), r in res.items():
        size, frames = r["stream"]
        print(f"{name} stream: {size / 1e6:.1f} MB, {frames} TLM frames; satmon recording, in an "
              f"80 x 25 pty; median of {args.runs}")
        s = r["satmon"]
        print(f"  {link:3} satmon    {s['frames_s']:10.0f} frames/s  {s['mb_s']:6.1f} MB/s  "
              f"raw dump {'identical' if s['raw_identical'] else 'DIFFERS'}, "
              f"ascii dump {'complete' if s['ascii_complete'] else 'INCOMPLETE'}; terminal "
              f"{s['term_bytes_s'] / 1e3:.1f} kB/s; peak RSS {s['rss_idle']:.2f} -> {s['rss_load']:.2f} MB, "
              f"{s['rss_after']:.2f} MB once read")
        if link == "tcp+pcap":
            print(f"  {'':3} capture on: x{s['frames_s'] / r['without']['frames_s']:.2f} of the tcp "
                  f"runs without it alternating with these "
                  f"(capture {'complete' if s['raw_identical'] else 'DIFFERS'})")
        if "kissutil" in r:
            k = r["kissutil"]
            print(f"  {link:3} kissutil  {k['frames_s']:10.0f} frames/s  {k['mb_s']:6.1f} MB/s  "
                  f"terminal {k['term_bytes_s'] / 1e3:.1f} kB/s; peak RSS {k['rss_idle']:.2f} -> "
                  f"{k['rss_load']:.2f} MB   satmon x{s['frames_s'] / k['frames_s']:.2f}")


if __name__ == "__main__":
    main()
