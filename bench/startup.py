#!/usr/bin/env python3
"""Start-up time: from the spawn of the program until its menu row is in the
terminal output, in an 80 x 25 pty that this script reads, with a silent KISS
TCP TNC on 127.0.0.1. The floor is the same spawn of /bin/echo printing the
menu text: what the spawn and the pty cost by themselves.

    bench/startup.py [--build DIR] [--runs 20]

Median and maximum of --runs.
"""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl  # noqa: E402


def time_one(argv, env, cwd):
    t = bl.Terminal(argv, env=env, cwd=cwd)
    try:
        return (t.wait_for(bl.MENU) - t.t_spawn) / 1e6
    finally:
        t.close()


def run(build, runs=20):
    """{"satmon": (median_ms, max_ms), "floor": (median_ms, max_ms)}"""
    out = {}
    with tempfile.TemporaryDirectory() as cwd, bl.TcpTnc() as tnc:
        # The listener takes one client at a time: a new one for each run.
        for label, argv in (("floor", ["/bin/echo", bl.MENU.decode()]),
                            ("satmon", [os.path.join(build, "satmon")])):
            ms = []
            for _ in range(runs):
                ms.append(time_one(argv, {"SATMON_COM1": tnc.device}, cwd))
                tnc.drop()
                tnc.restore()
            out[label] = (bl.median(ms), max(ms))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=bl.default_build())
    ap.add_argument("--runs", type=int, default=20)
    args = ap.parse_args()
    bl.need(os.path.join(args.build, "satmon"))
    res = run(args.build, args.runs)
    print(f"start-up, spawn until the menu row is in the terminal output, {args.runs} runs")
    for label, (med, mx) in res.items():
        print(f"  {label:7} median {med:6.2f} ms   max {mx:6.2f} ms")


if __name__ == "__main__":
    main()
