#!/usr/bin/env python3
"""Reception while the monitor is away, and the memory it costs.

    bench/rx_backlog.py [--build DIR] [--seconds 25]

loss:   satmon sits in the shell (key U) while a pty TNC sends numbered
        frames at 9600 bit/s (960 bytes a second) with non-blocking writes,
        as a TNC on a serial line does; bytes the kernel refuses because
        nobody drains the pty are lost. Prints refused / offered.
memory: resident memory (VmRSS) of satmon idle on a TCP TNC; with an hour of
        9600 bit/s traffic (3,456,000 bytes of frames) sent over TCP while it
        sits in the shell, so all of it waits in the receive queue; and again
        after the backlog has been read and a few seconds have passed.
Not a test: nothing is asserted."""
import argparse
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from harness import Tmux  # noqa: E402
from paced import PacedSender, frame_bytes  # noqa: E402
from tnc import PtyTnc, TcpTnc  # noqa: E402

MENU = "D = Toggle Dump, T = Tlm Decode, F = Decode File, Q = Quit"


def satmon_pid(t):
    with open(f"/proc/{t.pane_pid()}/task/{t.pane_pid()}/children") as f:
        return int(f.read().split()[0])


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def into_shell(t):
    t.send_keys("u")
    t.wait_until(lambda l: MENU not in l[24], what="monitor gone")
    t.send_keys("echo in-$((6*7))", "Enter")
    t.wait_for("in-42")


def loss(build, seconds):
    cwd = tempfile.mkdtemp(prefix="satmon-bench-")
    try:
        with PtyTnc() as tnc:
            t = Tmux([os.path.join(build, "satmon")], cwd=cwd,
                     env={"SATMON_COM1": tnc.device, "SHELL": "/bin/sh"})
            try:
                t.wait_for(MENU, row=25)
                into_shell(t)
                sender = PacedSender(tnc)
                sender.run(seconds)
                t.send_keys("exit", "Enter")
                t.wait_for(MENU, row=25)
            finally:
                t.close()
        offered = len(sender.sent) + sender.refused
        print(f"loss, {seconds} s in the shell at 960 bytes/s: {sender.refused:,} of {offered:,} bytes refused")
    finally:
        shutil.rmtree(cwd, ignore_errors=True)


def memory(build):
    hour = 960 * 3600
    data = bytearray()
    seq = 0
    while len(data) < hour:
        data += frame_bytes(seq)
        seq += 1
    cwd = tempfile.mkdtemp(prefix="satmon-bench-")
    try:
        with TcpTnc() as tnc:
            t = Tmux([os.path.join(build, "satmon")], cwd=cwd,
                     env={"SATMON_COM1": tnc.device, "SHELL": "/bin/sh"})
            try:
                t.wait_for(MENU, row=25)
                tnc.wait_connected()
                pid = satmon_pid(t)
                time.sleep(1)
                idle = rss_kb(pid)
                into_shell(t)
                tnc.conn.setblocking(True)
                # In a thread: a receiver that stops taking holds the sender.
                writer = threading.Thread(target=tnc.conn.sendall, args=(bytes(data),), daemon=True)
                writer.start()
                writer.join(5)
                time.sleep(1)
                taken = "all taken" if not writer.is_alive() else "the receiver stopped taking"
                queued = rss_kb(pid)
                t.send_keys("exit", "Enter")
                t.wait_for(f"seq {seq - 1:05d} ", timeout=120)
                time.sleep(3)  # the receiver hands pages back within a second or so
                after = rss_kb(pid)
            finally:
                t.close()
        print(f"memory: idle {idle:,} kB; an hour of 9600 bit/s queued ({len(data):,} bytes) "
              f"{queued:,} kB ({taken}); after reading it {after:,} kB")
    finally:
        shutil.rmtree(cwd, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    ap.add_argument("--seconds", type=int, default=25)
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    loss(args.build, args.seconds)
    memory(args.build)


if __name__ == "__main__":
    main()
